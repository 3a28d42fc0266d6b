// The datum forms of administrative values: conversions each way with their exact refusals, the name-or-id rule
// for databases, tables and servers, and the reader of written row objects.

#include "admin/datum_adapter/datum_adapter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/datum_adapter/lookup_meta_client.hpp"
#include "auth/metadata.hpp"
#include "base/archive/string_stream.hpp"
#include "datum/pseudo_time.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"

namespace {
namespace datum_adapter_test {

using lookup_test::basic;
using lookup_test::lookup_meta_client_t;

// The three database ids stand for three states: live, deleted but still in the map, and not in
// the map at all. The digits repeat so that expected messages can spell the ids out. Some ids
// serve twice: db_absent is also a table id no client knows, and the table ids also become server
// ids in the ServerIds test.
const uuid_u db_live = parse_uuid("11111111-1111-4111-8111-111111111111");
const uuid_u db_gone = parse_uuid("22222222-2222-4222-8222-222222222222");
const uuid_u db_absent = parse_uuid("33333333-3333-4333-8333-333333333333");
const uuid_u table_a = parse_uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const uuid_u table_b = parse_uuid("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

ql::datum_t json(const char *text) { return test_support::parse_json(text); }

// Wraps the text as a string value without parsing it, so str("5") is a string while json("5") is
// a number. The refusal tests depend on that difference.
ql::datum_t str(const char *text) { return ql::datum_t(datum_string_t(text)); }

// "dbname" live, and one deleted.
cluster_semilattice_metadata_t cluster() {
  cluster_semilattice_metadata_t metadata;
  database_semilattice_metadata_t live;
  live.name = versioned_t<name_string_t>(name_string_t::guarantee_valid("dbname"));
  metadata.databases.databases[db_live] = deletable_t<database_semilattice_metadata_t>(live);
  // The key stays in the map with no live value. Lookups of db_gone therefore find an entry and
  // report it as gone, whereas db_absent has no entry to find.
  metadata.databases.databases[db_gone] = deletable_t<database_semilattice_metadata_t>();
  return metadata;
}

// guarantee_valid takes names that keep the rule, so this helper cannot build the broken
// configuration that the ServerIds test needs; that one is read from bytes.
server_config_versioned_t named(const char *name) {
  server_config_versioned_t config;
  config.config.name = name_string_t::guarantee_valid(name);
  return config;
}

TEST(DatumAdapterTest, ToDatums) {
  // The length is passed because a bare literal would end at the zero byte. All five bytes go in,
  // and the datum is cut at the first zero, leaving "ab".
  EXPECT_EQ(str("ab"), string_to_datum(std::string("ab\0cd", 5)));
  EXPECT_EQ(str("dbname"), name_to_datum(name_string_t::guarantee_valid("dbname")));
  EXPECT_EQ(str("11111111-1111-4111-8111-111111111111"), uuid_to_datum(db_live));
  EXPECT_EQ(ql::datum_t(29015.0), port_to_datum(29015));

  // Both ids are made from the same uuid, so any difference between their text forms comes from
  // the server or proxy kind alone.
  const server_id_t server = server_id_t::from_uuid(db_live);
  const server_id_t proxy = server_id_t::from_proxy_uuid(db_live);
  EXPECT_EQ(str("11111111-1111-4111-8111-111111111111"), server_id_to_uuid_datum(server));
  EXPECT_EQ(str("proxy-11111111-1111-4111-8111-111111111111"), server_id_to_uuid_datum(proxy));

  // The argument counts microseconds: 1500000 / 1000000 gives the 1.5 seconds expected below, and
  // the time carries the UTC offset.
  const ql::datum_t time = microtime_to_datum(1500000);
  EXPECT_EQ(1.5, pseudo::time_to_epoch_time(time));
  EXPECT_EQ(str("+00:00"), time.get_field(pseudo::timezone_key));

  const name_string_t name = name_string_t::guarantee_valid("n");
  EXPECT_EQ(str("n"), name_or_uuid_to_datum(name, db_live, admin_identifier_format_t::NAME));
  EXPECT_EQ(uuid_to_datum(db_live), name_or_uuid_to_datum(name, db_live, admin_identifier_format_t::UUID));
  // Any format other than the name form shows ids.
  EXPECT_EQ(uuid_to_datum(db_live), name_or_uuid_to_datum(name, db_live, static_cast<admin_identifier_format_t>(7)));
  EXPECT_EQ(str("n"), name_or_server_id_to_datum(name, proxy, admin_identifier_format_t::NAME));
  // The id form here is that of server_id_to_uuid_datum, so a proxy keeps its "proxy-" prefix.
  // This differs from server_id_to_datum, which the ServerIds test expects to give the plain uuid.
  EXPECT_EQ(server_id_to_uuid_datum(proxy), name_or_server_id_to_datum(name, proxy, admin_identifier_format_t::UUID));
}

TEST(DatumAdapterTest, FromDatumsAndTheirRefusals) {
  // One conversion with its expected outcome. A null message means success, so a single field says
  // both whether the call succeeds and what it must report.
  struct case_t {
    const char *what;
    std::function<bool(admin_err_t *)> convert;
    const char *message;  // null: accepted
  };
  // The lambdas in the table capture these by reference, so they must be declared before it and
  // outlive the loop. Their contents carry over from case to case and are not compared there.
  std::string text;
  uuid_u id;
  server_id_t server;
  name_string_t name;
  // Ids answer a wrong type and a malformed string with the same "Expected a ..." wording. Names
  // tell the two apart: a number is "Expected a database name", while a string that breaks the
  // rule is quoted with the rule itself. The empty name falls under the second kind.
  const std::vector<case_t> cases = {
      {"string", [&](admin_err_t *e) { return datum_to_string(str("x"), &text, e); }, nullptr},
      {"string of number", [&](admin_err_t *e) { return datum_to_string(json("5"), &text, e); },
       "Expected a string; got 5"},
      {"uuid", [&](admin_err_t *e) { return datum_to_uuid(uuid_to_datum(db_live), &id, e); }, nullptr},
      {"uuid of bad text", [&](admin_err_t *e) { return datum_to_uuid(str("not-a-uuid"), &id, e); },
       "Expected a UUID; got \"not-a-uuid\""},
      {"uuid of boolean", [&](admin_err_t *e) { return datum_to_uuid(json("true"), &id, e); },
       "Expected a UUID; got true"},
      {"server id", [&](admin_err_t *e) { return datum_to_server_id(uuid_to_datum(db_live), &server, e); }, nullptr},
      {"server id of bad text", [&](admin_err_t *e) { return datum_to_server_id(str("proxy-"), &server, e); },
       "Expected a server ID; got \"proxy-\""},
      {"server id of null", [&](admin_err_t *e) { return datum_to_server_id(json("null"), &server, e); },
       "Expected a server ID; got null"},
      {"name", [&](admin_err_t *e) { return datum_to_name(str("a_1"), "database name", &name, e); }, nullptr},
      {"name of number", [&](admin_err_t *e) { return datum_to_name(json("5"), "database name", &name, e); },
       "Expected a database name; got 5"},
      {"name breaking the rule", [&](admin_err_t *e) { return datum_to_name(str("a-b"), "table name", &name, e); },
       "\"a-b\" is not a valid table name; Use A-Za-z0-9_ only"},
      {"empty name", [&](admin_err_t *e) { return datum_to_name(str(""), "table name", &name, e); },
       "\"\" is not a valid table name; Use A-Za-z0-9_ only"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // The error starts with a state other than FAILED, so finding FAILED after a refusal shows
    // that the conversion set it.
    admin_err_t error{"untouched", query_state_t::INDETERMINATE};
    const bool ok = c.convert(&error);
    EXPECT_EQ(c.message == nullptr, ok);
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, error.msg);
      EXPECT_EQ(query_state_t::FAILED, error.query_state);
    }
  }
  admin_err_t error;
  // The reverse of the earlier check on server_id_to_uuid_datum: the prefix turns into the proxy
  // flag and the remainder into the uuid. The assertion stops the test on failure, since the lines
  // below read the parsed id.
  ASSERT_TRUE(datum_to_server_id(str("proxy-11111111-1111-4111-8111-111111111111"), &server, &error));
  EXPECT_TRUE(server.is_proxy());
  EXPECT_EQ(db_live, server.get_uuid());
}

TEST(DatumAdapterTest, DatabaseIds) {
  const cluster_semilattice_metadata_t metadata = cluster();
  ql::datum_t datum;
  name_string_t name;
  ASSERT_TRUE(database_id_to_datum(db_live, admin_identifier_format_t::NAME, metadata, &datum, &name));
  EXPECT_EQ(str("dbname"), datum);
  EXPECT_EQ("dbname", name.str());
  // The name out-parameter may be null when the caller wants the datum alone.
  ASSERT_TRUE(database_id_to_datum(db_live, admin_identifier_format_t::UUID, metadata, &datum, nullptr));
  EXPECT_EQ(uuid_to_datum(db_live), datum);
  // A deleted database yields false, not a placeholder. The placeholder name appears only when a
  // table's database is looked up, as in the TableIds test.
  EXPECT_FALSE(database_id_to_datum(db_gone, admin_identifier_format_t::NAME, metadata, &datum, &name));

  struct case_t {
    ql::datum_t given;
    admin_identifier_format_t format;
    const char *message;  // null: the live database
  };
  // The format alone decides how the datum is read, with no fallback to the other form: "dbname"
  // is a good name, yet under UUID it is refused as a malformed id. Deleted and absent databases
  // get the same message, so the caller cannot tell them apart.
  const std::vector<case_t> cases = {
      {str("dbname"), admin_identifier_format_t::NAME, nullptr},
      {uuid_to_datum(db_live), admin_identifier_format_t::UUID, nullptr},
      {str("nosuch"), admin_identifier_format_t::NAME, "Database `nosuch` does not exist."},
      {str("bad-name"), admin_identifier_format_t::NAME,
       "\"bad-name\" is not a valid database name; Use A-Za-z0-9_ only"},
      {str("dbname"), admin_identifier_format_t::UUID, "Expected a UUID; got \"dbname\""},
      {uuid_to_datum(db_gone), admin_identifier_format_t::UUID,
       "There is no database with UUID `22222222-2222-4222-8222-222222222222`."},
      {uuid_to_datum(db_absent), admin_identifier_format_t::UUID,
       "There is no database with UUID `33333333-3333-4333-8333-333333333333`."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.given.trunc_print());
    // Starting from the nil id means that a match with db_live below can come only from the call.
    uuid_u id = nil_uuid();
    name_string_t found;
    admin_err_t error;
    const bool ok = datum_to_database_id(c.given, c.format, metadata, &id, &found, &error);
    EXPECT_EQ(c.message == nullptr, ok);
    if (c.message == nullptr) {
      EXPECT_EQ(db_live, id);
      EXPECT_EQ("dbname", found.str());
    } else {
      EXPECT_EQ(c.message, error.msg);
    }
  }
}

TEST(DatumAdapterTest, DatabaseMissingFromTheMapIsABrokenInvariant) {
  const cluster_semilattice_metadata_t metadata = cluster();
  // The death check runs the call in a child process and searches its error output for the failed
  // condition, so the text has to follow the condition in the checked code. The null
  // out-parameters are not reached, because the check on the map entry fails first.
  EXPECT_DEATH(database_id_to_datum(db_absent, admin_identifier_format_t::NAME, metadata, nullptr, nullptr),
               "it != metadata.databases.databases.end()");
}

TEST(DatumAdapterTest, TableIds) {
  run_in_thread_pool(
      [] {
        // Both tables exist for the client; they differ in their database, which is live for "ta"
        // and deleted for "tb". The second shows that a table can outlast its database and still
        // be described.
        lookup_meta_client_t tables({{table_a, basic("ta", db_live)}, {table_b, basic("tb", db_gone)}});
        const cluster_semilattice_metadata_t metadata = cluster();
        struct case_t {
          uuid_u table;
          admin_identifier_format_t format;
          ql::datum_t table_datum, db_datum;
          const char *db_name;
        };
        // One format governs both datums of a row, while db_name is filled with a name in either
        // format. That is why the UUID rows still expect "dbname" or the placeholder there.
        const std::vector<case_t> cases = {
            {table_a, admin_identifier_format_t::NAME, str("ta"), str("dbname"), "dbname"},
            {table_a, admin_identifier_format_t::UUID, uuid_to_datum(table_a), uuid_to_datum(db_live), "dbname"},
            // The database was deleted: the placeholder by name, the old id by UUID.
            {table_b, admin_identifier_format_t::NAME, str("tb"), str("__deleted_database__"), "__deleted_database__"},
            {table_b, admin_identifier_format_t::UUID, uuid_to_datum(table_b), uuid_to_datum(db_gone),
             "__deleted_database__"},
        };
        for (const case_t &c : cases) {
          SCOPED_TRACE(uuid_to_str(c.table));
          ql::datum_t table_datum, db_datum;
          name_string_t table_name, db_name;
          // Inside a lambda a failed ASSERT returns from the lambda only, which here ends the
          // whole test body.
          ASSERT_TRUE(table_id_to_datum(c.table, c.format, metadata, tables.client.get(), &table_datum, &table_name,
                                        &db_datum, &db_name));
          EXPECT_EQ(c.table_datum, table_datum);
          EXPECT_EQ(c.db_datum, db_datum);
          EXPECT_EQ(c.db_name, db_name.str());
        }
        // A table that is gone leaves every out-parameter as it was.
        ql::datum_t table_datum = str("before"), db_datum = str("before");
        // The outputs are given a recognisable value first, as a failed call that cleared or half
        // filled them would otherwise go unnoticed.
        name_string_t table_name = name_string_t::guarantee_valid("before"), db_name = table_name;
        // db_absent is used as a table id here; the client was given table_a and table_b alone, so
        // the lookup fails at the table before any database matters.
        EXPECT_FALSE(table_id_to_datum(db_absent, admin_identifier_format_t::NAME, metadata, tables.client.get(),
                                       &table_datum, &table_name, &db_datum, &db_name));
        EXPECT_EQ(str("before"), table_datum);
        EXPECT_EQ(str("before"), db_datum);
        EXPECT_EQ("before", table_name.str());
        EXPECT_EQ("before", db_name.str());
      },
      1);
}

TEST(DatumAdapterTest, ServerIds) {
  run_in_thread_pool(
      [] {
        server_config_map_client_t names;
        const server_id_t server = server_id_t::from_uuid(db_live);
        const server_id_t proxy = server_id_t::from_proxy_uuid(table_a);
        // Has no configuration at first, which makes the first refusal below a missing entry. It
        // is given a broken one later to reach the second kind of refusal.
        const server_id_t unknown = server_id_t::from_uuid(table_b);
        names.configs.set_key(server, named("alpha"));
        names.configs.set_key(proxy, named("beta"));
        ql::datum_t datum;
        name_string_t name;
        ASSERT_TRUE(server_id_to_datum(server, admin_identifier_format_t::NAME, &names, &datum, &name));
        EXPECT_EQ(str("alpha"), datum);
        EXPECT_EQ("alpha", name.str());
        // The UUID form of a proxy is its plain uuid.
        ASSERT_TRUE(server_id_to_datum(proxy, admin_identifier_format_t::UUID, &names, &datum, &name));
        EXPECT_EQ(uuid_to_datum(table_a), datum);
        EXPECT_EQ("beta", name.str());
        // The calls above have already written to datum, so it is reset to make an unwanted write
        // by the failing call visible.
        datum = str("before");
        EXPECT_FALSE(server_id_to_datum(unknown, admin_identifier_format_t::NAME, &names, &datum, &name));
        EXPECT_EQ(str("before"), datum);
        // A peer's configuration is read unchecked: a name that breaks the rule names no server.
        server_config_versioned_t broken;
        // The bytes are a length of 3 and then the text "a-b". The literal is split because a hex
        // escape takes in as many hex digits as follow: written as one piece, "\x03a" would be the
        // single character 0x3a and the length would be lost.
        string_read_stream_t bytes(std::string("\x03"
                                               "a-b"),
                                   0);
        // Reading succeeds because the deserializer does not apply the name rule. This is how a
        // name that guarantee_valid would not accept gets into a configuration.
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&bytes, &broken.config.name));
        // The id now has an entry, so the refusal that follows is due to the name and no longer to
        // a missing configuration.
        names.configs.set_key(unknown, broken);
        EXPECT_FALSE(server_id_to_datum(unknown, admin_identifier_format_t::NAME, &names, &datum, &name));
        EXPECT_EQ(str("before"), datum);
      },
      1);
}

TEST(DatumAdapterTest, ObjectReader) {
  // The same reader is used again after its failed init, which shows that a refused row does not
  // keep it from taking a proper one.
  datum_object_reader_t reader;
  admin_err_t error;
  EXPECT_FALSE(reader.init(str("row"), &error));
  EXPECT_EQ("Expected an object; got \"row\"", error.msg);

  // The fields are deliberately not in alphabetical order, so that the order of names in the later
  // message can be told from the order in the row.
  ASSERT_TRUE(reader.init(json(R"({"id": 1, "b": 2, "a": 3, "c": 4})"), &error));
  ql::datum_t value;
  ASSERT_TRUE(reader.get("id", &value, &error));
  EXPECT_EQ(json("1"), value);
  EXPECT_TRUE(reader.has("c"));
  EXPECT_FALSE(reader.has("missing"));
  // A missing field still counts as read.
  EXPECT_FALSE(reader.get("missing", &value, &error));
  EXPECT_EQ("Expected a field named `missing`.", error.msg);
  // has() does not count c as read.
  EXPECT_FALSE(reader.check_no_extra_keys(&error));
  // Of id, a, b and c only id has been fetched, so the other three are reported, sorted and
  // separated by spaces. The field "missing" is not listed, since the message names keys the row
  // has.
  EXPECT_EQ("Unexpected key(s): a b c", error.msg);
  EXPECT_EQ(query_state_t::FAILED, error.query_state);
  // Fetching the three remaining fields leaves nothing unread. The check then passes on the same
  // reader, so an earlier failed check does not stick.
  ASSERT_TRUE(reader.get("a", &value, &error));
  ASSERT_TRUE(reader.get("b", &value, &error));
  ASSERT_TRUE(reader.get("c", &value, &error));
  EXPECT_TRUE(reader.check_no_extra_keys(&error));

  datum_object_reader_t empty;
  // An object without fields is a valid row and has no keys left over, so the check passes with no
  // get at all.
  ASSERT_TRUE(empty.init(ql::datum_t::empty_object(), &error));
  EXPECT_TRUE(empty.check_no_extra_keys(&error));
}

}  // namespace datum_adapter_test
}  // namespace

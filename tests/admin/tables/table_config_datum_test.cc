// The table_config row: a configuration shown by name and by id, and written rows read back, with the defaults of
// new tables, the resolution of servers by id or by name (also of servers only the table still names), and every
// refusal with the prefixes of the nested fields it lies in.

#include "admin/tables/table_config_datum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/metadata.hpp"
#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_config_datum_test {

using test_support::parse_json;
using test_support::to_json;

// The UUID texts of the database, the table and the servers are repeated literally in row() and in
// the expected JSON below, so a change here has to be made there as well.
const uuid_u db_id = parse_uuid("11111111-1111-4111-8111-111111111111");
const uuid_u table_id = parse_uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
// The uuids are chosen for their order: bravo sorts before alpha, which is why rows show the first
// shard's replicas as ["bravo","alpha"] although current() lists alpha first.
const server_id_t alpha = server_id_t::from_uuid(parse_uuid("a1a1a1a1-0000-4000-8000-000000000000"));
const server_id_t bravo = server_id_t::from_uuid(parse_uuid("b2b2b2b2-0000-4000-8000-000000000000"));
const server_id_t twin = server_id_t::from_uuid(parse_uuid("c3c3c3c3-0000-4000-8000-000000000000"));
// In server id order (greater uuids first): twin, bravo, alpha. Named only in the table's configuration, so no
// longer connected: gone.
const server_id_t gone = server_id_t::from_uuid(parse_uuid("d4d4d4d4-0000-4000-8000-000000000000"));

name_string_t name(const char *n) { return name_string_t::guarantee_valid(n); }

// Holds one database, so the name "nodb" and the UUID starting with 22222222 find nothing and
// produce the refusals the tests expect.
cluster_semilattice_metadata_t metadata() {
  cluster_semilattice_metadata_t m;
  database_semilattice_metadata_t db;
  db.name = versioned_t<name_string_t>(name("dbname"));
  m.databases.databases[db_id] = deletable_t<database_semilattice_metadata_t>(db);
  return m;
}

// The table as it stands: two shards, indexes "a" and "b".
table_config_and_shards_t current() {
  table_config_and_shards_t c;
  c.config.basic.name = name("tbl");
  c.config.basic.database = db_id;
  c.config.basic.primary_key = "pk";
  table_config_t::shard_t first;
  // all_replicas lists the nonvoting replicas too; bravo stands in both sets, and the parser
  // refuses a nonvoting replica that is missing from `replicas`.
  first.all_replicas = {alpha, bravo};
  first.nonvoting_replicas = {bravo};
  first.primary_replica = alpha;
  table_config_t::shard_t second;
  // This shard lives on a server that no world_t connects, so reading it back depends on the entry
  // for gone in server_names.
  second.all_replicas = {gone};
  second.primary_replica = gone;
  c.config.shards = {first, second};
  c.config.sindexes = {{"a", sindex_definition_t()}, {"b", sindex_definition_t()}};
  // SINGLE and soft both differ from the defaults for new tables (MAJORITY and hard), so a round
  // trip that fell back on the defaults would show up as a mismatch.
  c.config.write_acks = write_acks_t::SINGLE;
  c.config.durability = write_durability_t::soft;
  // Two shards need exactly one split point between them. The row doesn't show it.
  c.shard_scheme.split_points = {store_key_t("m")};
  // The version numbers tell where a resolved name came from: alpha is 3 here and 4 among the
  // connected servers, bravo is 1 in both, and gone exists here alone.
  c.server_names.names = {{alpha, {3, name("alpha")}}, {bravo, {1, name("bravo")}}, {gone, {7, name("gone")}}};
  return c;
}

// The servers connected now: alpha (a newer version than the table knows), bravo, and two named "twin".
class world_t {
 public:
  world_t() : cluster(1) {
    // alpha is the one server tagged "default", which makes it the sole candidate when a new table
    // is placed without a `shards` field.
    add(alpha, "alpha", 4, {"default"});
    add(bravo, "bravo", 1, {});
    add(twin, "twin", 1, {});
    // The second "twin" differs from the first in its uuid alone. Looking the name up therefore
    // finds two servers and must be refused as ambiguous.
    add(server_id_t::from_uuid(parse_uuid("c3c3c3c4-0000-4000-8000-000000000000")), "twin", 1, {});
  }
  // Adding an id again replaces its entry. NewTablesTakeDefaults relies on this to take the tag
  // away from alpha.
  void add(const server_id_t &id, const char *server_name, uint64_t version, std::set<std::string> tags) {
    server_config_versioned_t config;
    config.config.name = name(server_name);
    for (const std::string &tag : tags) config.config.tags.insert(name(tag.c_str()));
    config.version = version;
    servers.configs.set_key(id, config);
  }

  // Gathers the results of one parse in a single value. When ok is false, error is the member to
  // look at; when ok is true, error is "".
  struct parsed_t {
    bool ok;
    std::string error;
    uuid_u id;
    table_config_t config;
    server_name_map_t names;
    name_string_t db_name;
  };
  // Runs the parser against a fresh metadata() and, for an existing table, a fresh current(), so
  // one parse can't influence the next. An exception from the parser passes through to the test,
  // as a failed placement does.
  parsed_t parse(const std::string &json, bool existed,
                 admin_identifier_format_t format = admin_identifier_format_t::NAME) {
    parsed_t p;
    admin_err_t error{"", query_state_t::FAILED};
    // This is not pulsed, so the parse is never interrupted.
    cond_t never;
    // For a new table the old configuration is an empty one: there are no indexes to compare with
    // and no server names to fall back on.
    p.ok = table_config_from_datum(parse_json(json), existed, metadata(), format, &servers,
                                   existed ? current() : table_config_and_shards_t(), cluster.client.get(), &never,
                                   &p.id, &p.config, &p.names, &p.db_name, &error);
    p.error = p.ok ? "" : error.msg;
    return p;
  }

  meta_client_test::cluster_t cluster;
  server_config_map_client_t servers;
};

void run(const std::function<void()> &body) { run_in_thread_pool(body, 1); }

// The current configuration's row in the name form, with one field replaced (or removed, for "").
std::string row(const std::string &field = "", const std::string &value = "") {
  // The map keeps its keys sorted, and the fields therefore come out in the alphabetical order
  // to_json uses. RowsByNameAndById compares the two as plain strings and would fail with another
  // order.
  std::map<std::string, std::string> fields = {
      {"db", R"("dbname")"},
      {"durability", R"("soft")"},
      {"id", R"("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa")"},
      {"indexes", R"(["a","b"])"},
      {"name", R"("tbl")"},
      {"primary_key", R"("pk")"},
      {"shards", R"([{"nonvoting_replicas":["bravo"],"primary_replica":"alpha","replicas":["bravo","alpha"]},)"
                 R"({"nonvoting_replicas":[],"primary_replica":"gone","replicas":["gone"]}])"},
      {"write_acks", R"("single")"},
  };
  if (!field.empty()) {
    // An empty value means removal, so a JSON empty string has to be passed as its two quote
    // characters. A field name not in the map is added: row("zz", "1") yields the full row plus
    // "zz":1.
    if (value.empty())
      fields.erase(field);
    else
      fields[field] = value;
  }
  std::string out = "{";
  // At the first field out is just "{", size 1, and gets no comma; later fields get one in front.
  for (const auto &[k, v] : fields) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return out + "}";
}

// Puts the shard under test before a valid one on gone, so the expected refusal comes from the
// first shard. The second leaves out `nonvoting_replicas`, which is optional.
std::string shards(const std::string &first) {
  return "[" + first + R"(,{"primary_replica":"gone","replicas":["gone"]}])";
}

TEST(TableConfigDatumTest, RowsByNameAndById) {
  run([] {
    const table_config_and_shards_t c = current();
    // The caller supplies the database column ready-made, while the servers are turned into names
    // through c.server_names.
    EXPECT_EQ(row(), to_json(table_config_to_datum(table_id, c.config, ql::datum_t("dbname"),
                                                   admin_identifier_format_t::NAME, c.server_names)));
    // In the id form the database and the servers become UUIDs, while the table's name and its
    // index names stay as they are.
    EXPECT_EQ(
        R"({"db":"11111111-1111-4111-8111-111111111111","durability":"soft","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",)"
        R"("indexes":["a","b"],"name":"tbl","primary_key":"pk","shards":[{"nonvoting_replicas":)"
        R"(["b2b2b2b2-0000-4000-8000-000000000000"],"primary_replica":"a1a1a1a1-0000-4000-8000-000000000000",)"
        R"("replicas":["b2b2b2b2-0000-4000-8000-000000000000","a1a1a1a1-0000-4000-8000-000000000000"]},)"
        R"({"nonvoting_replicas":[],"primary_replica":"d4d4d4d4-0000-4000-8000-000000000000",)"
        R"("replicas":["d4d4d4d4-0000-4000-8000-000000000000"]}],"write_acks":"single"})",
        to_json(table_config_to_datum(table_id, c.config, uuid_to_datum(db_id), admin_identifier_format_t::UUID,
                                      c.server_names)));
  });
}

// Formats current(), parses the result and compares, once in each identifier format, so the
// formatter and the parser are checked against each other.
TEST(TableConfigDatumTest, ShownRowReadsBackAsTheConfiguration) {
  run([] {
    world_t w;
    for (admin_identifier_format_t format : {admin_identifier_format_t::NAME, admin_identifier_format_t::UUID}) {
      const table_config_and_shards_t c = current();
      // The database column must match the format: the parser looks it up as a name in one and as
      // a UUID in the other.
      const ql::datum_t db = format == admin_identifier_format_t::NAME ? ql::datum_t("dbname") : uuid_to_datum(db_id);
      world_t::parsed_t p =
          w.parse(to_json(table_config_to_datum(table_id, c.config, db, format, c.server_names)), true, format);
      ASSERT_TRUE(p.ok) << p.error;
      EXPECT_EQ(table_id, p.id);
      // Index definitions are kept as they are, not read from the row.
      table_config_t expected_config = c.config, got = p.config;
      // The indexes are checked by count and by one name, then cleared on both sides so that the
      // remaining configuration can be compared as a whole.
      EXPECT_EQ(2u, got.sindexes.size());
      EXPECT_EQ(1u, got.sindexes.count("a"));
      expected_config.sindexes.clear();
      got.sindexes.clear();
      EXPECT_EQ(expected_config, got);
      // The database's name comes back in both formats, also when the row held its UUID.
      EXPECT_EQ("dbname", p.db_name.str());
      // Connected servers with their current versions; the one that is gone as the table named it.
      server_name_map_t expected;
      expected.names = {{alpha, {4, name("alpha")}}, {bravo, {1, name("bravo")}}, {gone, {7, name("gone")}}};
      // By name, alpha resolves to the table's own entry and keeps version 3, though the connected
      // server is at 4. By id it takes the connected server's 4. bravo is 1 either way, and gone
      // is 7 because the table's entry is all there is.
      if (format == admin_identifier_format_t::NAME)
        expected.names[alpha] = {3, name("alpha")};
      EXPECT_EQ(expected, p.names);
    }
    // The same indexes in another order.
    EXPECT_TRUE(w.parse(row("indexes", R"(["b","a"])"), true).ok);
  });
}

// Each case breaks one thing in an otherwise valid row and expects the exact message. Errors
// inside a shard carry the path to the field, for example "In `shards`: In `replicas`: ...".
TEST(TableConfigDatumTest, WrittenRowsAreRefusedWithTheFirstProblem) {
  run([] {
    world_t w;
    struct case_t {
      std::string json;
      bool existed;
      std::string error;
    };
    // A valid replica list, so that the cases using it fail on another field of the shard.
    const std::string replicas_ab = R"("replicas":["alpha","bravo"])";
    // Several cases use gone as a server that resolves but is not in `replicas`; an unknown name
    // would be refused earlier, for not existing. Unexpected keys are reported sorted: "z" before
    // "y" in the row gives "y z". For `indexes`, the wording also depends on whether the table
    // existed.
    const std::vector<case_t> cases = {
        {"5", true, "Expected an object; got 5"},
        {row("name", ""), true, "Expected a field named `name`."},
        {row("name", "3"), true, "In `name`: Expected a table name; got 3"},
        {row("db", R"("nodb")"), true, "Database `nodb` does not exist."},
        {row("id", R"("x")"), true, R"(In `id`: Expected a UUID; got "x")"},
        {row("indexes", ""), true, "Expected a field named `indexes`."},
        {row("indexes", R"(["a"])"), true,
         "The `indexes` field is read-only and can't be used to create or drop indexes."},
        {row("indexes", R"(["a","c","b"])"), true,
         "The `indexes` field is read-only and can't be used to create or drop indexes."},
        {row("indexes", R"(["a","a"])"), true, R"(In `indexes`: "a" was specified more than once.)"},
        {row("indexes", "{}"), true, "In `indexes`: Expected an array, got {}"},
        {row("indexes", R"(["a"])"), false, "The `indexes` field is read-only and can't be used to create indexes."},
        {row("primary_key", ""), true, "Expected a field named `primary_key`."},
        {row("primary_key", "1"), true, "In `primary_key`: Expected a string; got 1"},
        {row("shards", ""), true, "Expected a field named `shards`."},
        {row("shards", "[]"), true, "In `shards`: You must specify at least one shard."},
        {row("shards", "3"), true, "In `shards`: Expected an array, got 3"},
        {row("shards", "[3]"), true, "In `shards`: Expected an object; got 3"},
        {row("shards", shards(R"({"primary_replica":"alpha"})")), true,
         "In `shards`: Expected a field named `replicas`."},
        {row("shards", shards(R"({"primary_replica":"alpha","replicas":[]})")), true,
         "In `shards`: You must specify at least one replica for each shard."},
        {row("shards", shards(R"({"primary_replica":"alpha","replicas":["nobody"]})")), true,
         "In `shards`: In `replicas`: Server `nobody` does not exist or is not connected."},
        {row("shards", shards(R"({"primary_replica":"alpha","replicas":["twin"]})")), true,
         "In `shards`: In `replicas`: Server `twin` is ambiguous; there are multiple servers with that name."},
        {row("shards", shards(R"({"primary_replica":"alpha","replicas":["alpha","alpha"]})")), true,
         "In `shards`: In `replicas`: Server `alpha` is listed more than once."},
        {row("shards", shards(R"({"primary_replica":"alpha","replicas":"alpha"})")), true,
         R"(In `shards`: In `replicas`: Expected an array, got "alpha")"},
        {row("shards", shards(R"({"primary_replica":"alpha","nonvoting_replicas":["gone"],)" + replicas_ab + "}")),
         true, "In `shards`: Every server listed in the `nonvoting_replicas` field must also appear in `replicas`."},
        {row("shards", shards(R"({"primary_replica":"alpha","nonvoting_replicas":[1],)" + replicas_ab + "}")), true,
         "In `shards`: In `nonvoting_replicas`: Expected a server name; got 1"},
        {row("shards", shards("{" + replicas_ab + "}")), true,
         "In `shards`: Expected a field named `primary_replica`."},
        {row("shards", shards(R"({"primary_replica":"gone",)" + replicas_ab + "}")), true,
         "In `shards`: The server listed in the `primary_replica` field (`gone`) must also appear in `replicas`."},
        {row("shards", shards(R"({"primary_replica":"bravo","nonvoting_replicas":["bravo"],)" + replicas_ab + "}")),
         true, "In `shards`: The primary replica (`bravo`) must not be a nonvoting replica."},
        {row("shards", shards(R"({"primary_replica":"alpha","z":1,"y":2,)" + replicas_ab + "}")), true,
         "In `shards`: Unexpected key(s): y z"},
        {row("write_acks", ""), true, "Expected a field named `write_acks`."},
        {row("write_acks", R"("all")"), true, R"(In `write_acks`: Expected "single" or "majority", got: "all")"},
        {row("durability", ""), true, "Expected a field named `durability`."},
        {row("durability", "true"), true, R"(In `durability`: Expected "soft" or "hard", got: true)"},
        {row("zz", "1").replace(0, 1, R"({"extra":0,)"), true, "Unexpected key(s): extra zz"},
    };
    // One world serves all cases, since parse() changes nothing in it. The JSON is printed on
    // failure because the cases have no names.
    for (const case_t &k : cases) {
      const world_t::parsed_t p = w.parse(k.json, k.existed);
      EXPECT_FALSE(p.ok) << k.json;
      EXPECT_EQ(k.error, p.error) << k.json;
    }
  });
}

TEST(TableConfigDatumTest, ServersByIdMustBeKnown) {
  run([] {
    world_t w;
    // Takes the server as JSON text, quotes included, and uses it both as primary and as sole
    // replica. The refusals below name `replicas`, so that field is resolved before
    // `primary_replica`.
    const auto parse_with = [&](const std::string &server) {
      std::string json = row("shards", "[{\"primary_replica\":" + server + ",\"replicas\":[" + server + "]}]");
      // The 8 is the length of "dbname" with its two quotes. The id format needs the database's
      // UUID here, or the parse would stop at the database.
      json.replace(json.find(R"("dbname")"), 8, R"("11111111-1111-4111-8111-111111111111")");
      return w.parse(json, true, admin_identifier_format_t::UUID);
    };
    // A server only the table still names keeps the table's entry.
    world_t::parsed_t p = parse_with(R"("d4d4d4d4-0000-4000-8000-000000000000")");
    ASSERT_TRUE(p.ok) << p.error;
    // The name map covers the servers the new row uses, so alpha and bravo are absent although the
    // table's old configuration names them.
    server_name_map_t names;
    names.names[gone] = {7, name("gone")};
    EXPECT_EQ(names, p.names);
    EXPECT_EQ("In `shards`: In `replicas`: There is no server with UUID `e5e5e5e5-0000-4000-8000-000000000000`.",
              parse_with(R"("e5e5e5e5-0000-4000-8000-000000000000")").error);
    EXPECT_EQ("In `shards`: In `replicas`: Expected a server ID; got 3", parse_with("3").error);
    // This row still names its servers, which the id format wouldn't accept; the message shows
    // that the database is checked before the shards.
    EXPECT_EQ(
        "There is no database with UUID `22222222-2222-4222-8222-222222222222`.",
        w.parse(row("db", R"("22222222-2222-4222-8222-222222222222")"), true, admin_identifier_format_t::UUID).error);
  });
}

TEST(TableConfigDatumTest, NewTablesTakeDefaults) {
  run([] {
    world_t w;
    // The smallest row accepted for a new table. An existing table must spell out the other
    // fields, as the refusals above show.
    const char *minimal = R"({"name":"fresh","db":"dbname","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})";
    world_t::parsed_t p = w.parse(minimal, false);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ("id", p.config.basic.primary_key);
    EXPECT_EQ(write_acks_t::MAJORITY, p.config.write_acks);
    EXPECT_EQ(write_durability_t::hard, p.config.durability);
    EXPECT_TRUE(p.config.sindexes.empty());
    // One shard on the one server with the tag "default".
    ASSERT_EQ(1u, p.config.shards.size());
    EXPECT_EQ(alpha, p.config.shards[0].primary_replica);
    EXPECT_EQ(std::set<server_id_t>{alpha}, p.config.shards[0].all_replicas);
    server_name_map_t names;
    // With no old configuration to consult, the name and version 4 come from the connected server.
    names.names[alpha] = {4, name("alpha")};
    EXPECT_EQ(names, p.names);

    // No server to place it on: the placement's refusal, not a wrong format.
    w.add(alpha, "alpha", 5, {});
    // This refusal arrives as an exception and not as a false result, so parse() doesn't return.
    // The test catches it by hand to compare the message, and ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
      w.parse(minimal, false);
      ADD_FAILURE() << "placed without servers";
    } catch (const admin_op_exc_t &e) {
      EXPECT_STREQ(
          "Unable to automatically generate configuration for new table: Could not find any servers with "
          "server tag `default`.",
          e.what());
    }
  });
}

}  // namespace table_config_datum_test
}  // namespace

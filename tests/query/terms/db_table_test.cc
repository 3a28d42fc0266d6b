// Tests of the DB, TABLE, GET and GET_ALL terms through the query path: their compile checks, the name rule of
// their arguments, the lookups through the cluster interface with that interface's errors passed on unchanged, the
// honest error of a server without one, the default database of every query, which is only looked up when something
// reads it, the read mode a table carries into its reads, and the rows that GET and GET_ALL select.
#include "query/terms/db_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/thread_pool.hpp"
#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/cluster_interface.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/eval_test_util.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"

namespace {
namespace db_table_test {

using namespace test_support;

const char *const got_database =
    R"js(["Query result must be of type DATUM, GROUPED_DATA, or STREAM (got DATABASE)."])js";

TEST(DbTermTest, CompiledCheckedAndLookedUp) {
  fake_cluster_t cluster;
  cluster.dbs["test"] = generate_uuid();
  cluster.dbs["_"] = generate_uuid();
  cluster.dbs["7"] = generate_uuid();
  cluster.errors["twice"] = {"Database `twice` is ambiguous; there are multiple databases with that name.",
                             query_state_t::FAILED};
  cluster.errors["lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  const std::vector<case_t> cases = {
      // A database is found, and is no answer a client can be given.
      {R"js([1, [14, ["test"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["_"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["7"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      // The interface's failures, raised against the term with their message unchanged.
      {R"js([1, [14, ["nowhere"]]])js",
       {"RUNTIME_ERROR", R"js(["Database `nowhere` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [2, [1, [14, ["twice"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Database `twice` is ambiguous; there are multiple databases with that name."])js",
        "OP_FAILED", "[1]"}},
      {R"js([1, [14, ["lost"]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      // Names that break the rule are refused against the argument, before any lookup.
      {R"js([1, [14, [""]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, ["a-b"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `a-b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, ["caf\u00e9"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `café` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, [5]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[0]"}},
      // A database is not a name.
      {R"js([1, [14, [[14, ["test"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type DATUM but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC", "[0]"}},
      // Exactly one argument and no optional ones, checked when the query is compiled.
      {R"js([1, [14, []]])js", {"COMPILE_ERROR", R"js(["Expected 1 argument but found 0."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["a", "b"]]])js",
       {"COMPILE_ERROR", R"js(["Expected 1 argument but found 2."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["test"], {"read_mode": "single"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `read_mode`."])js", "QUERY_LOGIC", "[\"read_mode\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // One lookup for each query that reached the interface, with the name as given.
  EXPECT_EQ((std::vector<std::string>{"test", "_", "7", "nowhere", "twice", "lost", "test"}), cluster.looked_up);
}

TEST(DbTermTest, TheValueHoldsTheInterfacesHandle) {
  fake_cluster_t cluster;
  const uuid_u id = generate_uuid();
  cluster.dbs["Abc_9"] = id;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, R"js([14, ["Abc_9"]])js", [&](const ql::term_t &root, std::unique_ptr<ql::val_t> value) {
      // The term's answer depends on the cluster, never on the query alone.
      EXPECT_EQ(ql::deterministic_t::no, root.is_deterministic());
      const counted_t<const ql::db_t> db = value->as_db();
      EXPECT_EQ(id, db->id);
      EXPECT_EQ("Abc_9", db->name.str());
    });
  });
}

TEST(DbTermTest, DefaultDatabaseIsReadOnlyWhenAsked) {
  fake_cluster_t cluster;
  cluster.dbs["test"] = generate_uuid();
  // Every query is given r.db("test") as its "db" option; it compiles, and nothing looks it up unless read.
  const std::vector<case_t> plain = {
      {R"js([1, [2, [1, 2, 3]], {}])js", {"SUCCESS_ATOM", "[[1,2,3]]", "", ""}},
      {R"js([1, 1])js", {"SUCCESS_ATOM", "[1]", "", ""}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, plain); });
  EXPECT_TRUE(cluster.looked_up.empty());

  // A server without table administration yet: plain queries run, and DB says honestly that it cannot answer.
  std::vector<case_t> without = plain;
  without.push_back(
      {R"js([1, [14, ["test"]]])js",
       {"RUNTIME_ERROR", R"js(["Databases are not available on this server yet."])js", "OP_FAILED", "[]"}});
  // The name is still checked first.
  without.push_back(
      {R"js([1, [14, ["a b"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `a b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}});
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, without); });
}

TEST(TableTermTest, FoundCheckedAndReadInItsMode) {
  rows_cluster_t cluster;
  cluster.errors["test.twice"] = {"Table `test.twice` is ambiguous; there are multiple tables with that name.",
                                  query_state_t::FAILED};
  cluster.errors["test.lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  const char *const all_rows = R"js([{"id":1,"v":"r1"},{"id":2,"v":"r2"},{"id":3,"v":"r3"}])js";
  const char *const unknown_mode =
      R"js(["Read mode `%s` unrecognized (options are \"majority\", \"single\", and \"outdated\")."])js";
  const std::vector<case_t> cases = {
      // The query's default database, or the one given; each table read whole.
      {R"js([1, [15, ["rows"]]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, [[14, ["test"]], "rows"]]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, [[14, ["other"]], "rows"]]])js", {"SUCCESS_ATOM", rows_atom("[]"), "", ""}},
      {R"js([1, [15, ["rows"]], {"db": [14, ["other"]]}])js", {"SUCCESS_ATOM", rows_atom("[]"), "", ""}},
      // Every read mode; the debugging one too, though the message does not list it.
      {R"js([1, [15, ["rows"], {"read_mode": "majority"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, ["rows"], {"read_mode": "single"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, ["rows"], {"read_mode": "outdated"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, ["rows"], {"read_mode": "_debug_direct"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      // The query's own read mode for a table without one, and the table's own over it.
      {R"js([1, [15, ["rows"]], {"read_mode": "outdated"}])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, ["rows"], {"read_mode": "majority"}], {"read_mode": "outdated"}])js",
       {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      // Identifier formats are handed to the interface.
      {R"js([1, [15, ["rows"], {"identifier_format": "uuid"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      {R"js([1, [15, ["rows"], {"identifier_format": "name"}]])js", {"SUCCESS_ATOM", rows_atom(all_rows), "", ""}},
      // Refused options, against the term, before any lookup.
      {R"js([1, [15, ["rows"], {"use_outdated": false}]])js",
       {"RUNTIME_ERROR",
        R"js(["The `use_outdated` optarg is no longer supported.  Use the `read_mode` optarg instead."])js",
        "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, ["rows"], {"read_mode": "Majority"}]])js",
       {"RUNTIME_ERROR", strprintf(unknown_mode, "Majority"), "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, ["rows"]], {"read_mode": "all"}])js",
       {"RUNTIME_ERROR", strprintf(unknown_mode, "all"), "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, ["rows"], {"identifier_format": "UUID"}]])js",
       {"RUNTIME_ERROR", R"js(["Identifier format `UUID` unrecognized (options are \"name\" and \"uuid\")."])js",
        "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, ["rows"], {"read_mode": 1}]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[\"read_mode\"]"}},
      // Table names follow the naming rule, checked against the argument.
      {R"js([1, [15, ["a.b"]]])js",
       {"RUNTIME_ERROR", R"js(["Table name `a.b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [15, [[14, ["test"]], ""]]])js",
       {"RUNTIME_ERROR", R"js(["Table name `` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[1]"}},
      // The interface's failures, against the term, their messages unchanged.
      {R"js([1, [15, ["none"]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.none` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [15, [[14, ["other"]], "twice"]]])js",
       {"RUNTIME_ERROR", R"js(["Table `other.twice` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [15, ["twice"]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.twice` is ambiguous; there are multiple tables with that name."])js",
        "OP_FAILED", "[]"}},
      {R"js([1, [15, ["lost"]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      {R"js([1, [15, [[14, ["nowhere"]], "rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Database `nowhere` does not exist."])js", "OP_FAILED", "[0]"}},
      // The database argument must be a database.
      {R"js([1, [15, [[15, ["rows"]], "rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type DATABASE but found TABLE:\ntable(\"rows\")"])js", "QUERY_LOGIC",
        "[0]"}},
      {R"js([1, [15, ["test", "rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type DATABASE but found DATUM:\n\"test\""])js", "QUERY_LOGIC", "[0]"}},
      // One or two arguments and only its own options, when compiled.
      {R"js([1, [15, []]])js",
       {"COMPILE_ERROR", R"js(["Expected between 1 and 2 arguments but found 0."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, [[14, ["test"]], "rows", "x"]]])js",
       {"COMPILE_ERROR", R"js(["Expected between 1 and 2 arguments but found 3."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [15, ["rows"], {"index": "id"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `index`."])js", "QUERY_LOGIC", "[\"index\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // The reads of test.rows, each in the mode of its query.
  std::vector<read_mode_t> modes;
  for (const auto &read : cluster.rows->index_reads) {
    EXPECT_EQ("id", read.index_name);
    EXPECT_EQ("test.rows", read.table_name);
    modes.push_back(read.read_mode);
  }
  EXPECT_EQ((std::vector<read_mode_t>{read_mode_t::SINGLE, read_mode_t::SINGLE, read_mode_t::MAJORITY,
                                      read_mode_t::SINGLE, read_mode_t::OUTDATED, read_mode_t::DEBUG_DIRECT,
                                      read_mode_t::OUTDATED, read_mode_t::MAJORITY, read_mode_t::SINGLE,
                                      read_mode_t::SINGLE}),
            modes);
  // Lookups of the queries that reached the interface, with the identifier format where one was given.
  const std::vector<std::string> tables_looked_up = [&] {
    std::vector<std::string> out;
    for (const std::string &entry : cluster.looked_up) {
      if (entry.find('.') != std::string::npos) out.push_back(entry);
    }
    return out;
  }();
  EXPECT_EQ((std::vector<std::string>{"test.rows", "test.rows", "other.rows", "other.rows", "test.rows", "test.rows",
                                      "test.rows", "test.rows", "test.rows", "test.rows", "test.rows uuid",
                                      "test.rows name", "test.none", "other.twice", "test.twice", "test.lost", "test.rows"}),
            tables_looked_up);
}

TEST(TableTermTest, TheValueHoldsTheTableOfTheInterface) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, R"js([15, [[14, ["test"]], "rows"], {"read_mode": "outdated"}])js",
              [&](const ql::term_t &root, std::unique_ptr<ql::val_t> value) {
                EXPECT_EQ(ql::deterministic_t::no, root.is_deterministic());
                const counted_t<ql::table_t> table = value->as_table();
                EXPECT_EQ(cluster.rows->get_table_id(), table->get_table_id());
                EXPECT_EQ(cluster.dbs.at("test"), table->db->id);
                EXPECT_EQ("rows", table->name);
                EXPECT_EQ("test.rows", table->display_name());
                EXPECT_EQ(read_mode_t::OUTDATED, table->read_mode);
              });
  });
}

TEST(TableTermTest, WithoutAnInterfaceTheErrorIsHonest) {
  const std::vector<case_t> cases = {
      // The default database is looked up first, and says so, at the position of the query's own option.
      {R"js([1, [15, ["rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Databases are not available on this server yet."])js", "OP_FAILED", "[]"}},
      {R"js([1, [16, [[15, ["rows"]], 1]]])js",
       {"RUNTIME_ERROR", R"js(["Databases are not available on this server yet."])js", "OP_FAILED", "[]"}},
      {R"js([1, [16, [[15, [[14, ["test"]], "rows"]], 1]]])js",
       {"RUNTIME_ERROR", R"js(["Databases are not available on this server yet."])js", "OP_FAILED", "[0,0]"}},
  };
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(GetTermTest, OneRowByPrimaryKeyReadWhenNeeded) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {R"js([1, [16, [[15, ["rows"]], 2]]])js", {"SUCCESS_ATOM", R"js([{"id":2,"v":"r2"}])js", "", ""}},
      // No such row: null.
      {R"js([1, [16, [[15, ["rows"]], 9]]])js", {"SUCCESS_ATOM", "[null]", "", ""}},
      {R"js([1, [16, [[15, ["rows"]], "2"]]])js", {"SUCCESS_ATOM", "[null]", "", ""}},
      // The table is evaluated first (it might be grouped data), then the key.
      {R"js([1, [16, [[15, ["none"]], [12, ["no key"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.none` does not exist."])js", "OP_FAILED", "[0]"}},
      {R"js([1, [16, [[15, ["rows"]], [12, ["no key"]]]]])js", {"RUNTIME_ERROR", R"js(["no key"])js", "USER", "[1]"}},
      {R"js([1, [16, [[14, ["test"]], 1]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC",
        "[0]"}},
      {R"js([1, [16, [[15, ["rows"]]]]])js",
       {"COMPILE_ERROR", R"js(["Expected 2 arguments but found 1."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [16, [[15, ["rows"]], 1], {"index": "id"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `index`."])js", "QUERY_LOGIC", "[\"index\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(3u, cluster.rows->point_reads.size());
  EXPECT_TRUE(cluster.rows->index_reads.empty());
}

TEST(GetTermTest, NothingIsReadUntilTheRowIsUsed) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, R"js([16, [[15, [[14, ["test"]], "rows"]], 1]])js",
              [&](const ql::term_t &, std::unique_ptr<ql::val_t> selection) {
                EXPECT_TRUE(cluster.rows->point_reads.empty());
                EXPECT_EQ(R"js({"id":1,"v":"r1"})js", to_json(selection->as_datum()));
                EXPECT_EQ(R"js({"id":1,"v":"r1"})js", to_json(selection->as_datum()));
                EXPECT_EQ(1u, cluster.rows->point_reads.size());
              });
  });
}

TEST(GetAllTermTest, RowsOfTheKeysAsOftenAsGiven) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {R"js([1, [78, [[15, ["rows"]], 1, 1, 2]]])js",
       {"SUCCESS_ATOM", rows_atom(R"js([{"id":1,"v":"r1"},{"id":1,"v":"r1"},{"id":2,"v":"r2"}])js"), "", ""}},
      {R"js([1, [78, [[15, ["rows"]], 3, 9]]])js", {"SUCCESS_ATOM", rows_atom(R"js([{"id":3,"v":"r3"}])js"), "", ""}},
      // Only the table: nothing.
      {R"js([1, [78, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", rows_atom("[]"), "", ""}},
      // The primary key named as the index is the primary index.
      {R"js([1, [78, [[15, ["rows"]], 2], {"index": "id"}]])js",
       {"SUCCESS_ATOM", rows_atom(R"js([{"id":2,"v":"r2"}])js"), "", ""}},
      // A secondary index (this table's hold nothing), read in the table's mode.
      {R"js([1, [78, [[15, ["rows"], {"read_mode": "majority"}], "r1"], {"index": "v"}]])js",
       {"SUCCESS_ATOM", rows_atom("[]"), "", ""}},
      // Refused keys, against the key, whatever the index.
      {R"js([1, [78, [[15, ["rows"]], 1, null]]])js",
       {"RUNTIME_ERROR", R"js(["Keys cannot be NULL."])js", "NON_EXISTENCE", "[2]"}},
      {R"js([1, [78, [[15, ["rows"]], {"$quql_type$": "GEOMETRY", "type": "Point", "coordinates": [2, [0, 0]]}],
                  {"index": "id"}]])js",
       {"RUNTIME_ERROR",
        R"js(["Cannot use a geospatial index with `get_all`. Use `get_intersecting` instead."])js",
        "QUERY_LOGIC", "[1]"}},
      {R"js([1, [78, [[15, ["rows"]], 1], {"index": 5}]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[\"index\"]"}},
      {R"js([1, [78, [[14, ["test"]], 1]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC",
        "[0]"}},
      {R"js([1, [78, []]])js",
       {"COMPILE_ERROR", R"js(["Expected 1 or more arguments but found 0."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [78, [[15, ["rows"]], 1], {"read_mode": "single"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `read_mode`."])js", "QUERY_LOGIC",
        "[\"read_mode\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // The five reads that got as far as the table, on the index asked for.
  ASSERT_EQ(5u, cluster.rows->index_reads.size());
  EXPECT_EQ("id", cluster.rows->index_reads[3].index_name);
  EXPECT_EQ("v", cluster.rows->index_reads[4].index_name);
  EXPECT_EQ(read_mode_t::MAJORITY, cluster.rows->index_reads[4].read_mode);
  EXPECT_EQ(read_mode_t::SINGLE, cluster.rows->index_reads[0].read_mode);
  EXPECT_TRUE(cluster.rows->point_reads.empty());
}

}  // namespace db_table_test
}  // namespace

// Tests of CONFIG, STATUS and GRANT through the query path: the system-table row each selects and what reading it
// gives, the scope a grant goes to (everything, a database by its id, a table by its database's id and its own), the
// user name and permissions passed on, and the interface's errors and permission refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/db_admin.hpp"

namespace {
namespace config_grant_test {

using namespace test_support;

// Term 174 takes a database or a table, while term 175 takes only a table: given the database
// `test`, 175 fails with a type error at argument 0, as 174 does for a bare string. Both the
// answers and the calls that reach the cluster are checked.
TEST(ConfigStatusTermTest, TheRowOfTheSystemTable) {
  rows_cluster_t cluster;
  // The database's id is a UUID held by the cluster, so the expected row has to be formatted at
  // run time. As a named local the string also outlives `cases`, which is given its `c_str()`.
  const std::string test_row =
      strprintf(R"js([{"id":"%s","name":"test"}])js", uuid_to_str(cluster.dbs.at("test")).c_str());
  const std::vector<case_t> cases = {
      {R"js([1, [174, [[14, ["test"]]]]])js", {"SUCCESS_ATOM", test_row.c_str(), "", ""}},
      {R"js([1, [174, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([{"id":"test.rows","table":"rows"}])js", "", ""}},
      {R"js([1, [175, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([{"id":"test.rows","table":"rows"}])js", "", ""}},
      {R"js([1, [175, [[14, ["test"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [174, ["test"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATUM:\n\"test\""])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [174, []]])js", {"COMPILE_ERROR", R"js(["Expected 1 argument but found 0."])js", "QUERY_LOGIC", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Six queries leave three calls, in query order: the two type errors and the wrong argument
  // count fail before the cluster is asked. The list also tells config from status on `rows`,
  // since both give the same row.
  EXPECT_EQ((std::vector<std::string>{"db_config test", "table_config test.rows", "table_status test.rows"}), cluster.calls_holding({"_config", "_status"}));

  rows_cluster_t refusing;
  // Set before the queries run; the names match the first word of the calls recorded above.
  refusing.refused = {"db_config", "table_config", "table_status"};
  const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";
  // A refusal is reported against the whole term, with backtrace `[]`, not against argument 0 as
  // the type errors are.
  const std::vector<case_t> refusals = {
      {R"js([1, [174, [[14, ["test"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [174, [[15, ["rows"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [175, [[15, ["rows"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&refusing, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, refusals); });
}

// With two arguments the grant is global; with three the first one is the scope, which moves the
// user name to position 1. That is why the number given as a name fails at `[1]` and the empty
// name without a scope at `[0]`.
TEST(GrantTermTest, ToTheScopeGiven) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {R"js([1, [188, ["eve", {"read": true}]]])js", {"SUCCESS_ATOM", R"js([{"granted":1}])js", "", ""}},
      {R"js([1, [188, [[14, ["test"]], "eve", {"write": false}]]])js",
       {"SUCCESS_ATOM", R"js([{"granted":1}])js", "", ""}},
      {R"js([1, [188, [[15, ["rows"]], "eve", {"read": null}]]])js",
       {"SUCCESS_ATOM", R"js([{"granted":1}])js", "", ""}},
      {R"js([1, [188, ["admin", {"read": true}]]])js",
       {"RUNTIME_ERROR", R"js(["The permissions of the user `admin` can't be modified."])js", "OP_FAILED", "[]"}},
      // An empty user name is the query's mistake, against the name.
      {R"js([1, [188, ["", {"read": true}]]])js",
       {"RUNTIME_ERROR", R"js(["Empty username"])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [188, [[14, ["test"]], 5, {}]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[1]"}},
      // The scope is read first.
      {R"js([1, [188, [[15, ["none"]], "", {}]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.none` does not exist."])js", "OP_FAILED", "[0]"}},
      {R"js([1, [188, ["eve"]]])js",
       {"COMPILE_ERROR", R"js(["Expected between 2 and 3 arguments but found 1."])js", "QUERY_LOGIC", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Four of the eight queries get as far as a call. The `admin` grant is among them although its
  // answer is an error, so it is turned down only once the call is made, while an empty name stops
  // earlier. The permissions arrive as written, `false` and `null` included.
  EXPECT_EQ((std::vector<std::string>{R"(grant_global eve {"read":true})", R"(grant_database test eve {"write":false})",
                                      R"(grant_table test test.rows eve {"read":null})",
                                      R"(grant_global admin {"read":true})"}),
            cluster.calls_holding({"grant_"}));

  rows_cluster_t refusing;
  // The query below names no scope, so `grant_global` is the call it makes.
  refusing.refused = {"grant_global"};
  const std::vector<case_t> refusals = {
      {R"js([1, [188, ["eve", {"read": true}]]])js",
       {"RUNTIME_ERROR", R"js(["User `bob` does not have the required `config` permission."])js", "PERMISSION_ERROR",
        "[]"}},
  };
  on_connection(&refusing, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, refusals); });
}

}  // namespace config_grant_test
}  // namespace

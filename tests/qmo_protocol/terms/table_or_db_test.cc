// Tests of WAIT and REBALANCE through the query path: the target they act on (a table, or every table of a
// database, never the query's default database unasked), the readiness WAIT waits for, its time limit as the client
// sees it against an interruption of the query, and the interface's errors and permission refusals.
#include "qmo_protocol/terms/table_or_db.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concurrency/interruptor.hpp"
#include "qmo_protocol/terms/cluster_test_util.hpp"

namespace {

using namespace test_support;

// The table other.rows never becomes ready here, so a wait on it, or on its database, can only end
// by its time limit. The limit of 0 keeps those two cases from delaying the test.
TEST(WaitTermTest, TablesAndDatabasesWaitedOn) {
  rows_cluster_t cluster;
  cluster.unready = {"other.rows"};
  cluster.errors["test.lost"] = {"Table `test.lost` does not exist.", query_state_t::FAILED};
  // The two adjacent literals join into one message. It repeats the state as the client wrote it,
  // and the case using it shows that names are matched by exact case: READY_FOR_READS is refused
  // although ready_for_reads is accepted.
  const char *const unknown =
      R"js(["Unknown table readiness state: 'READY_FOR_READS', must be one of 'ready_for_outdated_reads', )js"
      R"js('ready_for_reads', 'ready_for_writes', or 'all_replicas_ready'"])js";
  // A wait without wait_for or timeout is valid, so the first case covers the defaults. Bad option
  // values fail at run time with the option's name as backtrace, whereas an unknown option is
  // already a compile error.
  const std::vector<case_t> cases = {
      {R"js([1, [177, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([{"ready":1}])js", "", ""}},
      {R"js([1, [177, [[14, ["test"]]], {"wait_for": "ready_for_outdated_reads"}]])js",
       {"SUCCESS_ATOM", R"js([{"ready":1}])js", "", ""}},
      {R"js([1, [177, [[15, ["rows"]]], {"wait_for": "ready_for_reads"}]])js",
       {"SUCCESS_ATOM", R"js([{"ready":1}])js", "", ""}},
      {R"js([1, [177, [[15, ["rows"]]], {"wait_for": "ready_for_writes", "timeout": 30}]])js",
       {"SUCCESS_ATOM", R"js([{"ready":1}])js", "", ""}},
      // A time limit that runs out is the term's failure.
      {R"js([1, [177, [[15, [[14, ["other"]], "rows"]]], {"timeout": 0}]])js",
       {"RUNTIME_ERROR", R"js(["Timed out while waiting for tables."])js", "OP_FAILED", "[]"}},
      {R"js([1, [177, [[14, ["other"]]], {"timeout": 0}]])js",
       {"RUNTIME_ERROR", R"js(["Timed out while waiting for tables."])js", "OP_FAILED", "[]"}},
      {R"js([1, [177, [[15, ["rows"]]], {"timeout": 0.5}]])js",
       {"RUNTIME_ERROR", R"js(["Number not an integer: 0.5"])js", "QUERY_LOGIC", "[\"timeout\"]"}},
      {R"js([1, [177, [[15, ["rows"]]], {"wait_for": "READY_FOR_READS"}]])js",
       {"RUNTIME_ERROR", unknown, "QUERY_LOGIC", "[\"wait_for\"]"}},
      // Never the query's default database unasked.
      {R"js([1, [177, []]])js",
       {"RUNTIME_ERROR", R"js(["`wait` can only be called on a table or database."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [177, ["rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATUM:\n\"rows\""])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [177, [[15, ["rows"]]], {"index": "x"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `index`."])js", "QUERY_LOGIC", "[\"index\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // The trailing number is the readiness passed on: 1 to 3 for outdated reads, reads and writes,
  // and 4 when the query names none, so the default is the strictest state. The two waits that
  // time out are listed because they reached the cluster; the queries with a bad option or target
  // left no call.
  EXPECT_EQ((std::vector<std::string>{"table_wait test.rows 4", "db_wait test 1", "table_wait test.rows 2",
                                      "table_wait test.rows 3", "table_wait other.rows 4", "db_wait other 4"}),
            [&] {
              // Only calls with _wait in their text are compared, so anything else the cluster
              // records while resolving a query does not matter here.
              std::vector<std::string> out;
              for (const std::string &call : cluster.calls) {
                if (call.find("_wait") != std::string::npos) out.push_back(call);
              }
              return out;
            }());
}

// This bypasses the query cache and evaluates the term directly, because the test needs to hand in
// its own interruptor and see the exception itself instead of a response.
TEST(WaitTermTest, AnInterruptedQueryIsNoTimeOut) {
  rows_cluster_t cluster;
  // With the table unready the wait cannot succeed at once, which would hide the interruption.
  cluster.unready = {"test.rows"};
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    // The text is the bare term, without the outer array that the cached queries have. The
    // database is written out because the environment below gets empty global options. The limit
    // of 60 is far too long to run out first.
    const test_support::compiled_query_t query(R"js([177, [[15, [[14, ["test"]], "rows"]]], {"timeout": 60}])js");
    // Stops this lambda before the root is dereferenced below if the query did not compile.
    ASSERT_TRUE(query.root.has()) << query.error.message;
    cond_t interrupted;
    // Pulsed before evaluation starts, so the test neither sleeps nor needs a second coroutine.
    interrupted.pulse();
    // The environment is given the address of the condition, which therefore has to be declared
    // first and outlive it.
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interrupted,
                  ql::portable_env_t(global_optargs_t(), auth::user_context_t()), nullptr);
    ql::eval_scope_t scope(&env, ql::var_scope_t());
    // The exception type is the point: a term that took the interruption for its own time limit
    // would throw its timeout failure instead, and this check would fail.
    EXPECT_THROW(query.root->eval(&scope), interrupted_exc_t);
  });
}

TEST(RebalanceTermTest, TablesAndDatabasesRebalanced) {
  rows_cluster_t cluster;
  // Here the key is the call followed by its target, so the error hits only the rebalance of the
  // database other.
  cluster.errors["db_rebalance other"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  // The table case must count 1 and the database case 2, so the answer adds up the tables acted
  // on. Unlike a wait, a rebalance takes no timeout and rejects it when compiling.
  const std::vector<case_t> cases = {
      {R"js([1, [179, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([{"rebalanced":1}])js", "", ""}},
      {R"js([1, [179, [[14, ["test"]]]]])js", {"SUCCESS_ATOM", R"js([{"rebalanced":2}])js", "", ""}},
      {R"js([1, [179, [[14, ["other"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      {R"js([1, [179, []]])js",
       {"RUNTIME_ERROR", R"js(["`rebalance` can only be called on a table or database."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [179, [[15, ["rows"]]], {"timeout": 1}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `timeout`."])js", "QUERY_LOGIC", "[\"timeout\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });

  // A second cluster keeps the refusals apart from the cases above. Both calls are refused, since
  // a table and a database take separate paths to the interface.
  rows_cluster_t refusing;
  refusing.refused = {"table_rebalance", "db_rebalance"};
  const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";
  const std::vector<case_t> refusals = {
      {R"js([1, [179, [[15, ["rows"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [179, [[14, ["test"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&refusing, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, refusals); });
}

}  // namespace

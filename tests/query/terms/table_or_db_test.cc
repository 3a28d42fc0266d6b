// Tests of WAIT and REBALANCE through the query path: the target they act on (a table, or every table of a
// database, never the query's default database unasked, which is not even looked up), the readiness WAIT waits for, its
// time limit as the client sees it against an interruption of the query, and the interface's errors and permission
// refusals.
#include "query/terms/table_or_db.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "query/terms/cluster_test_util.hpp"

namespace {
namespace table_or_db_test {

using namespace test_support;

// Each case is a query's JSON and the answer expected: type, data, error kind and error position,
// the last two empty on success. In the queries 177 is wait, 15 names a table and 14 a database; a
// table named without a database is looked for in test. Position [] is the term itself, [0] its
// first argument and ["timeout"] that option, so a refusal must also point at the part that caused
// it.
TEST(WaitTermTest, TablesAndDatabasesWaitedOn) {
  rows_cluster_t cluster;
  // One unready table serves both time-outs below: other.rows waited on by itself, and as part of
  // the database other. test.rows stays ready, so its waits succeed under whatever valid limit
  // they are given.
  cluster.unready = {"other.rows"};
  // State names are matched with their case: READY_FOR_READS is refused although ready_for_reads
  // is accepted. The message is a single JSON string, written as two adjacent literals that the
  // language joins.
  const char *const unknown =
      R"js(["Unknown table readiness state: 'READY_FOR_READS', must be one of 'ready_for_outdated_reads', )js"
      R"js('ready_for_reads', 'ready_for_writes', or 'all_replicas_ready'"])js";
  // The limits are tried at their edges: 0 runs out on an unready table, -1 and 0.5 are refused
  // with the option as position, and 9007199254740992 (2 to the power 53) still ends in success.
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
      // A negative limit is refused; one too far off for the timer's clock waits as if unlimited.
      {R"js([1, [177, [[15, ["rows"]]], {"timeout": -1}]])js",
       {"RUNTIME_ERROR", R"js(["The `timeout` of `wait` must not be negative (got -1)."])js", "QUERY_LOGIC",
        "[\"timeout\"]"}},
      {R"js([1, [177, [[15, ["rows"]]], {"timeout": 9007199254740992}]])js",
       {"SUCCESS_ATOM", R"js([{"ready":1}])js", "", ""}},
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
  // The number ending each call is the readiness asked for: ready_for_outdated_reads gives 1,
  // ready_for_reads 2, ready_for_writes 3, and leaving out wait_for gives 4. Thirteen queries
  // leave seven calls, in the order they were sent. The other six must be refused before a wait
  // begins, so a check made too late would show here as an extra entry.
  EXPECT_EQ((std::vector<std::string>{"table_wait test.rows 4", "db_wait test 1", "table_wait test.rows 2",
                                      "table_wait test.rows 3", "table_wait other.rows 4", "db_wait other 4",
                                      "table_wait test.rows 4"}),
            cluster.calls_holding({"_wait"}));
}

// Without a target each term is refused with its own message before anything is looked up, so a query's default
// database that does not exist changes nothing.
TEST(TableOrDbTermTest, NoTargetIsRefusedBeforeTheDefaultDatabaseIsLookedUp) {
  rows_cluster_t cluster;
  std::vector<case_t> cases;
  // Two rounds of the same three terms: first with no default database, then with the query-wide
  // option db set to one that does not exist. A term that resolved the default first would
  // complain about nowhere in the second round instead of giving its own message.
  for (const char *missing : {"", R"js(, {"db": [14, ["nowhere"]]})js"}) {
    // The copy into a std::string is what lets the lines below join it to literals with +, which
    // two character pointers do not allow.
    const std::string defaults = missing;
    cases.push_back(
        {"[1, [177, []]" + defaults + "]",
         {"RUNTIME_ERROR", R"js(["`wait` can only be called on a table or database."])js", "QUERY_LOGIC", "[]"}});
    // Shards and replicas are given and valid, so the missing target is the one thing left to
    // refuse.
    cases.push_back({R"js([1, [176, [], {"shards": 1, "replicas": 1}])js" + defaults + "]",
                     {"RUNTIME_ERROR", R"js(["`reconfigure` can only be called on a table or database."])js",
                      "QUERY_LOGIC", "[]"}});
    cases.push_back(
        {"[1, [179, []]" + defaults + "]",
         {"RUNTIME_ERROR", R"js(["`rebalance` can only be called on a table or database."])js", "QUERY_LOGIC", "[]"}});
  }
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // This shows that none of the three operations was started. That the default database was not
  // looked up shows in the answers instead, which are the same in both rounds.
  EXPECT_TRUE(cluster.calls_holding({"wait", "reconfigure", "rebalance"}).empty());
}

// A wait can be ended by its own timer or by the query's interruptor, and the term has to tell the
// two apart. Here the table never becomes ready and the limit is far away, so the interruption is
// the only thing that can end the wait, and it must come out as interrupted_exc_t and not as the
// time-out error.
TEST(WaitTermTest, AnInterruptedQueryIsNoTimeOut) {
  rows_cluster_t cluster;
  cluster.unready = {"test.rows"};
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    // The term is compiled directly instead of being sent through the query cache, so it stands
    // without the outer [1, ...] of the other queries. Evaluating it here lets the test supply its
    // own interruptor and see the exception itself.
    const test_support::compiled_query_t query(R"js([177, [[15, [[14, ["test"]], "rows"]]], {"timeout": 60}])js");
    // Without a compiled root the eval call below would go through an empty pointer. ASSERT_TRUE
    // returns from the enclosing function, which here is the lambda.
    ASSERT_TRUE(query.root.has()) << query.error.message;
    // Pulsed before evaluation starts, so the outcome does not depend on timing and the test does
    // not sit out the 60 seconds. The environment keeps using the condition through a pointer, so
    // interrupted has to be declared before env and outlive it.
    cond_t interrupted;
    interrupted.pulse();
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interrupted,
                  ql::portable_env_t(global_optargs_t(), auth::user_context_t()), nullptr);
    ql::eval_scope_t scope(&env, ql::var_scope_t());
    EXPECT_THROW(query.root->eval(&scope), interrupted_exc_t);
  });
}

// A table answers 1 and the database test answers 2, so a term that called the wrong operation
// would be noticed. The option timeout, which wait accepts, is unknown to rebalance and fails at
// compile time.
TEST(RebalanceTermTest, TablesAndDatabasesRebalanced) {
  rows_cluster_t cluster;
  // The error is filed under the text of the call it should hit, so only the rebalance of other
  // fails. Its state has to survive the trip to the client: INDETERMINATE becomes
  // OP_INDETERMINATE, not the OP_FAILED that a time-out gives.
  cluster.errors["db_rebalance other"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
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

  // The refusals need a cluster of their own, because they are set by operation name for whatever
  // target is given and would also have stopped the successful cases above.
  rows_cluster_t refusing;
  refusing.refused = {"table_rebalance", "db_rebalance"};
  const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";
  const std::vector<case_t> refusals = {
      {R"js([1, [179, [[15, ["rows"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [179, [[14, ["test"]]]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&refusing, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, refusals); });
}

// A repair needs neither shards nor replicas, while an ordinary reconfiguration gives both. In the
// queries 2 builds an array, so [2, ["b"]] is the list holding b. With dry_run the count answered
// is 0.
TEST(ReconfigureTermTest, ParametersReadAndPassedOn) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      {R"js([1, [176, [[15, ["rows"]]], {"shards": 2, "replicas": 3}]])js",
       {"SUCCESS_ATOM", R"js([{"reconfigured":1}])js", "", ""}},
      {R"js([1, [176, [[14, ["test"]]], {"shards": 1, "replicas": {"a": 2, "b": 0}, "primary_replica_tag": "a",
                                         "nonvoting_replica_tags": [2, ["b"]], "dry_run": true}]])js",
       {"SUCCESS_ATOM", R"js([{"reconfigured":0}])js", "", ""}},
      // A null repair is no repair.
      {R"js([1, [176, [[15, ["rows"]]], {"shards": 1, "replicas": 1, "emergency_repair": null}]])js",
       {"SUCCESS_ATOM", R"js([{"reconfigured":1}])js", "", ""}},
      {R"js([1, [176, [[15, ["rows"]]], {"emergency_repair": "unsafe_rollback"}]])js",
       {"SUCCESS_ATOM", R"js([{"repaired":1}])js", "", ""}},
      {R"js([1, [176, [[15, ["rows"]]], {"emergency_repair": "_debug_recommit", "dry_run": true}]])js",
       {"SUCCESS_ATOM", R"js([{"repaired":0}])js", "", ""}},
      {R"js([1, [176, [[15, ["rows"]]], {"emergency_repair": "unsafe_rollback_or_erase"}]])js",
       {"SUCCESS_ATOM", R"js([{"repaired":1}])js", "", ""}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // A plain number of replicas is filed under the tag default, which also becomes the primary: 3
  // turns into default:3. An object is passed tag by tag, and a count of 0 is kept, as in b:0. The
  // number after a repair's table is its mode: _debug_recommit 0, unsafe_rollback 1,
  // unsafe_rollback_or_erase 2. A trailing dry marks a dry run.
  EXPECT_EQ((std::vector<std::string>{
                "table_reconfigure test.rows shards=2 replicas=default:3, nonvoting= primary=default",
                "db_reconfigure test shards=1 replicas=a:2,b:0, nonvoting=b, primary=a dry",
                "table_reconfigure test.rows shards=1 replicas=default:1, nonvoting= primary=default",
                "table_emergency_repair test.rows 1", "table_emergency_repair test.rows 0 dry",
                "table_emergency_repair test.rows 2"}),
            cluster.calls_holding({"reconfigure", "emergency"}));
}

// Each refusal changes one thing in an otherwise acceptable set of options. An option counts as
// given even when it holds nothing: an empty nonvoting_replica_tags is refused beside a numeric
// replicas and beside a repair. For replicas, -1 and 4294967296 (2 to the power 32) fall just
// outside the two ends of an unsigned 32-bit integer and get the same message.
TEST(ReconfigureTermTest, RefusedOptions) {
  rows_cluster_t cluster;
  const char *const repair_mixed = R"js(["In emergency repair mode, you can't specify shards, replicas, etc."])js";
  // The vector must hold exactly two strings, the message first and the position second, because
  // the loop below reads them by index.
  typedef std::pair<const char *, std::vector<std::string>> refusal_t;
  // The options of a reconfiguration of test.rows, the message and error and position expected.
  const std::vector<refusal_t> refusals = {
      {R"js({"replicas": 1})js", {R"js(["Missing required argument `shards`."])js", "[]"}},
      {R"js({"shards": 1})js", {R"js(["Missing required argument `replicas`."])js", "[]"}},
      {R"js({"shards": 0, "replicas": 1})js",
       {R"js(["Every table must have at least one shard."])js", "[\"shards\"]"}},
      {R"js({"shards": -1, "replicas": 1})js",
       {R"js(["Every table must have at least one shard."])js", "[\"shards\"]"}},
      {R"js({"shards": 1.5, "replicas": 1})js", {R"js(["Number not an integer: 1.5"])js", "[\"shards\"]"}},
      {R"js({"shards": 1, "replicas": -1})js", {R"js(["Integer too large: -1"])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": 4294967296})js",
       {R"js(["Integer too large: 4294967296"])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a": 1}})js",
       {R"js(["`primary_replica_tag` must be specified when `replicas` is an OBJECT."])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a": -1}, "primary_replica_tag": "a"})js",
       {R"js(["Can't have a negative number of replicas"])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a": 1.5}, "primary_replica_tag": "a"})js",
       {R"js(["Number not an integer: 1.5"])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a": "x"}, "primary_replica_tag": "a"})js",
       {R"js(["Expected type NUMBER but found STRING."])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a-b": 1}, "primary_replica_tag": "a"})js",
       {R"js(["Server tag name `a-b` invalid (Use A-Za-z0-9_ only)."])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": 1, "primary_replica_tag": "a"})js",
       {R"js(["`replicas` must be an OBJECT if `primary_replica_tag` is specified."])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": 1, "nonvoting_replica_tags": [2, []]})js",
       {R"js(["`replicas` must be an OBJECT if `nonvoting_replica_tags` is specified."])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": "x"})js",
       {R"js(["Expected type OBJECT or NUMBER but found STRING:\n\"x\""])js", "[\"replicas\"]"}},
      {R"js({"shards": 1, "replicas": {"a": 1}, "primary_replica_tag": "a", "nonvoting_replica_tags": "a"})js",
       {R"js(["Expected type ARRAY but found STRING:\n\"a\""])js", "[\"nonvoting_replica_tags\"]"}},
      {R"js({"shards": 1, "replicas": {"a": 1}, "primary_replica_tag": "a", "nonvoting_replica_tags": [2, [5]]})js",
       {R"js(["Expected type STRING but found NUMBER:\n5"])js", "[\"nonvoting_replica_tags\"]"}},
      {R"js({"shards": 1, "replicas": {"a": 1}, "primary_replica_tag": "a b"})js",
       {R"js(["Server tag name `a b` invalid (Use A-Za-z0-9_ only)."])js", "[\"primary_replica_tag\"]"}},
      {R"js({"emergency_repair": "rollback"})js",
       {R"js(["`emergency_repair` should be \"unsafe_rollback\" or \"unsafe_rollback_or_erase\""])js",
        "[\"emergency_repair\"]"}},
      {R"js({"emergency_repair": "unsafe_rollback", "shards": 1})js", {repair_mixed, "[]"}},
      {R"js({"emergency_repair": "unsafe_rollback", "nonvoting_replica_tags": [2, []]})js", {repair_mixed, "[]"}},
  };
  std::vector<case_t> cases;
  std::vector<std::string> queries;
  // Every query text is built before the first c_str() is taken, so no growth of the vector can
  // move a string whose pointer is in use.
  queries.reserve(refusals.size());
  for (const auto &[options, expected] : refusals) {
    queries.push_back(strprintf(R"js([1, [176, [[15, ["rows"]]], %s]])js", options));
  }
  for (size_t i = 0; i < refusals.size(); ++i) {
    // The index ties a query to its refusal, so both vectors must keep the same order and length.
    // The error kind is fixed because every refusal in the table is a QUERY_LOGIC error.
    cases.push_back({queries[i].c_str(),
                     {"RUNTIME_ERROR", refusals[i].second[0], "QUERY_LOGIC", refusals[i].second[1]}});
  }
  // These last two cases have another target, a whole database and none at all, so they cannot
  // come from the table above, whose queries all act on test.rows.
  cases.push_back({R"js([1, [176, [[14, ["test"]]], {"emergency_repair": "unsafe_rollback"}]])js",
                   {"RUNTIME_ERROR",
                    R"js(["Can't emergency repair an entire database at once; instead you should run `reconfigure()` )js"
                    R"js(on each table individually."])js",
                    "QUERY_LOGIC", "[]"}});
  cases.push_back({R"js([1, [176, []], {"shards": 1, "replicas": 1}])js",
                   {"RUNTIME_ERROR", R"js(["`reconfigure` can only be called on a table or database."])js",
                    "QUERY_LOGIC", "[]"}});
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Nothing reached the interface.
  EXPECT_TRUE(cluster.calls_holding({"reconfigure", "emergency"}).empty());
}

}  // namespace table_or_db_test
}  // namespace

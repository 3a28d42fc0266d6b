// Tests of the CHANGES term through the query path: what each subscription is asked for (the table's name, the
// initial rows, the notes, the queue size, the squash, what is watched and through which transformations), one
// feed for each table read of a union, a selected row followed by its key, the checks of the options and of the
// transformations made before anything is subscribed to, the refusals of what cannot be followed, and the answer of
// a server whose tables have no changefeeds yet.
#include "query/terms/changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/index_table_test_util.hpp"

namespace {
namespace changes_test {

using namespace test_support;

const char *const table = R"js([15, ["t"]])js";
// function(x) { return x; }, function(x) { return r.random(); }
const char *const identity = R"js([69, [[2, [1]], [10, [1]]]])js";
const char *const random_fn = R"js([69, [[2, [1]], [151, []]]])js";

std::string term(int type, const std::string &args, const std::string &optargs = "") {
  return "[" + std::to_string(type) + ", [" + args + "]" + (optargs.empty() ? "" : ", " + optargs) + "]";
}
std::string changes(const std::string &source, const std::string &optargs = "") { return term(152, source, optargs); }

struct feeds_cluster_t : public index_cluster_t {
  feeds_cluster_t() : index_cluster_t({R"js({"id": 1, "g": "b"})js", R"js({"id": 2, "g": "a"})js"}) {
    t->feeds = true;
  }
};

const char *const feed_of_t = R"js([{"feed":"test.t"}])js";
const std::string whole_table = "range - (r.minval,r.maxval) ";

TEST(ChangesTermTest, WhatEachSubscriptionAsksFor) {
  feeds_cluster_t cluster;
  const std::vector<case_t> cases = {
      sequence_case(changes(table), feed_of_t),
      sequence_case(changes(table, R"js({"squash": true, "include_states": 1, "include_types": "y"})js"), feed_of_t),
      sequence_case(changes(table, R"js({"squash": 0, "include_offsets": true, "include_initial": null})js"),
                    feed_of_t),
      sequence_case(changes(table, R"js({"squash": 2.5, "changefeed_queue_size": 1, "include_initial": true})js"),
                    feed_of_t),
      // The query's own options count too.
      sequence_case(changes(table), feed_of_t, R"js({"changefeed_queue_size": 7})js"),
      // Deterministic transformations are followed; a range of an index.
      sequence_case(changes(term(38, std::string(table) + ", " + identity)), feed_of_t),
      sequence_case(changes(term(39, std::string(table) + ", true")), feed_of_t),
      sequence_case(changes(term(182, std::string(table) + R"js(, "a", "c")js", R"js({"index": "g"})js")), feed_of_t),
      // A selected row: followed by its key, the initial rows an empty stream.
      sequence_case(changes(term(16, std::string(table) + ", 2"), R"js({"include_initial": true})js"), feed_of_t),
      // The first entry of an index: a limit of one on it.
      sequence_case(changes(term(147, table, R"js({"index": "g"})js")), feed_of_t),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  const std::string defaults = "test.t initial=0 offsets=0 states=0 types=0 queue=100000 squash=false ";
  EXPECT_EQ((std::vector<std::string>{
                defaults + whole_table + "0",
                "test.t initial=0 offsets=0 states=1 types=1 queue=100000 squash=true " + whole_table + "0",
                "test.t initial=0 offsets=1 states=0 types=0 queue=100000 squash=0 " + whole_table + "0",
                "test.t initial=1 offsets=0 states=0 types=0 queue=1 squash=2.5 " + whole_table + "0",
                "test.t initial=0 offsets=0 states=0 types=0 queue=7 squash=false " + whole_table + "0",
                defaults + whole_table + "1",
                defaults + whole_table + "1",
                defaults + R"js(range g ["a","c") 0)js",
                "test.t initial=1 offsets=0 states=0 types=0 queue=100000 squash=false point 2",
                defaults + "limit 1 range g (r.minval,r.maxval) 0",
            }),
            cluster.t->subscriptions);
}

TEST(ChangesTermTest, AUnionOfReadsIsOneStreamOfTheirFeeds) {
  feeds_cluster_t cluster;
  std::vector<std::string> batches;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    answer_t a = answer_query(cache, start_query(changes(term(44, std::string(table) + ", " +
                                                                  term(182, std::string(table) + ", 1, 2")))));
    batches.push_back(a.data);
    for (int i = 0; i < 8 && a.type == "SUCCESS_PARTIAL"; ++i) {
      a = continue_query(cache);
      if (a.data != "[]") batches.push_back(a.data);
    }
    EXPECT_EQ("SUCCESS_SEQUENCE", a.type);
  });
  EXPECT_EQ((std::vector<std::string>{R"js([{"feed":"test.t"}])js", R"js([{"feed":"test.t"}])js"}), batches);
  const std::string defaults = "test.t initial=0 offsets=0 states=0 types=0 queue=100000 squash=false ";
  EXPECT_EQ((std::vector<std::string>{defaults + whole_table + "0", defaults + "range - [1,2) 0"}),
            cluster.t->subscriptions);
}

TEST(ChangesTermTest, RefusedBeforeAnythingIsSubscribed) {
  feeds_cluster_t cluster;
  const std::vector<case_t> cases = {
      runtime_error_case(changes(table, R"js({"squash": -1})js"),
                         "Expected BOOL or a positive NUMBER but found a negative NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(table, R"js({"squash": "a"})js"), "Expected BOOL or NUMBER but found STRING.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(table, R"js({"squash": null})js"), "Expected BOOL or NUMBER but found NULL.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(table, R"js({"changefeed_queue_size": 0})js"),
                         "Illegal changefeed queue size `0`.  (Must be >= 1.)", "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(table, R"js({"changefeed_queue_size": 1.5})js"), "Number not an integer: 1.5",
                         "QUERY_LOGIC", R"js(["changefeed_queue_size"])js"),
      // Transformations that cannot be followed; a function that is not deterministic is refused at itself.
      runtime_error_case(changes(term(39, std::string(table) + ", " + random_fn)),
                         "Cannot call `changes` after a non-deterministic function.", "QUERY_LOGIC", "[0,1,1]"),
      runtime_error_case(changes(term(40, std::string(table) + ", " + identity)),
                         "Cannot call `changes` after `concat_map`.", "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(term(72, table)), "Cannot call `changes` after `zip`.", "QUERY_LOGIC", "[]"),
      // Streams that are no table read.
      runtime_error_case(changes("[2, [1, 2]]"), "Cannot call `changes` on an eager stream.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(changes("[173, []]"), "Cannot call `changes` on an eager stream.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(changes("5"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      runtime_error_case(changes(identity), "Expected type SELECTION but found FUNCTION:\nVALUE FUNCTION",
                         "QUERY_LOGIC", "[0]"),
      runtime_error_case(changes(R"js([14, ["test"]])js"), "Expected type SELECTION but found DATABASE:\ndb(\"test\")",
                         "QUERY_LOGIC", "[0]"),
      // A union whose second read cannot be followed.
      runtime_error_case(changes(term(44, std::string(table) + ", " + term(39, std::string(table) + ", " + random_fn))),
                         "Cannot call `changes` after a non-deterministic function.", "QUERY_LOGIC", "[0,1,1,1]"),
      compile_error_case(changes(table, R"js({"include": true})js"), "Unrecognized optional argument `include`.",
                         R"js(["include"])js"),
      compile_error_case(term(152, ""), "Expected 1 argument but found 0.", "[]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Only the union's first read was subscribed to before its second was refused.
  EXPECT_EQ((std::vector<std::string>{"test.t initial=0 offsets=0 states=0 types=0 queue=100000 squash=false " +
                                      whole_table + "0"}),
            cluster.t->subscriptions);
}

TEST(ChangesTermTest, TablesWithoutChangefeedsSaySo) {
  index_cluster_t cluster({R"js({"id": 1})js"});
  const char *const unavailable = "Changefeeds are not available on this server yet.";
  const std::vector<case_t> cases = {
      runtime_error_case(changes(table), unavailable, "OP_FAILED", "[]"),
      runtime_error_case(changes(term(16, std::string(table) + ", 1")), unavailable, "OP_FAILED", "[]"),
      runtime_error_case(changes(term(44, std::string(table) + ", " + table)), unavailable, "OP_FAILED", "[]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(3u, cluster.t->subscriptions.size());
}

}  // namespace changes_test
}  // namespace

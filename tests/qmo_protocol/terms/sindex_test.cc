// Tests of the index drop and rename terms through the query path: the index names they pass to the cluster
// interface, the primary key's name refused, what they answer, and the interface's errors and permission refusals.
#include "qmo_protocol/terms/sindex.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qmo_protocol/terms/cluster_test_util.hpp"

namespace {

using namespace test_support;

// The cases share one cluster and run in order, so each starts from the indexes the earlier ones
// left. From a, b, c: dropping a leaves b, c; renaming b to d leaves c, d; the overwriting rename
// of c onto d leaves d alone. Moving a case changes the answers of those after it.
TEST(SindexTermsTest, DroppedAndRenamed) {
  rows_cluster_t cluster;
  cluster.indexes["test.rows"] = {"a", "b", "c"};
  // The key is table and index name joined by a dot. This error takes the place of the answer that
  // the index does not exist, and its INDETERMINATE state must reach the client as
  // OP_INDETERMINATE, not OP_FAILED.
  cluster.errors["test.rows.lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  const char *const conflict = R"js(["Index name conflict: `id` is the name of the primary key."])js";
  // Each case pairs a query with its response type, body, error type and backtrace. A backtrace of
  // [1] blames the second argument, a quoted name blames that optional argument, and [] blames the
  // term itself.
  const std::vector<case_t> cases = {
      {R"js([1, [76, [[15, ["rows"]], "a"]]])js", {"SUCCESS_ATOM", R"js([{"dropped":1}])js", "", ""}},
      {R"js([1, [76, [[15, ["rows"]], "a"]]])js",
       {"RUNTIME_ERROR", R"js(["Index `a` does not exist on table `test.rows`."])js", "OP_FAILED", "[]"}},
      {R"js([1, [76, [[15, ["rows"]], "lost"]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      // Index names are any strings to the terms; the interface decides.
      {R"js([1, [76, [[15, ["rows"]], "no such"]]])js",
       {"RUNTIME_ERROR", R"js(["Index `no such` does not exist on table `test.rows`."])js", "OP_FAILED", "[]"}},
      {R"js([1, [76, [[15, ["rows"]], 5]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[1]"}},
      {R"js([1, [156, [[15, ["rows"]], "b", "d"]]])js", {"SUCCESS_ATOM", R"js([{"renamed":1}])js", "", ""}},
      // To its own name: nothing renamed.
      {R"js([1, [156, [[15, ["rows"]], "c", "c"]]])js", {"SUCCESS_ATOM", R"js([{"renamed":0}])js", "", ""}},
      {R"js([1, [156, [[15, ["rows"]], "c", "d"]]])js",
       {"RUNTIME_ERROR", R"js(["Index `c` does not exist or index `d` already exists on table `test.rows`."])js",
        "OP_FAILED", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "c", "d"], {"overwrite": true}]])js",
       {"SUCCESS_ATOM", R"js([{"renamed":1}])js", "", ""}},
      // The primary key's name, from or to, against the term; the old name first.
      {R"js([1, [156, [[15, ["rows"]], "id", "e"]]])js", {"RUNTIME_ERROR", conflict, "QUERY_LOGIC", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "d", "id"]]])js", {"RUNTIME_ERROR", conflict, "QUERY_LOGIC", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "id", "id"]]])js", {"RUNTIME_ERROR", conflict, "QUERY_LOGIC", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "d"]]])js",
       {"COMPILE_ERROR", R"js(["Expected 3 arguments but found 2."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [76, [[15, ["rows"]], "d"], {"overwrite": true}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `overwrite`."])js", "QUERY_LOGIC",
        "[\"overwrite\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Only d is left, which shows that the failed and refused queries in between changed nothing.
  EXPECT_EQ((std::set<std::string>{"d"}), cluster.indexes["test.rows"]);
  // A failed drop still appears here, so a is listed twice. The queries naming id, the one with a
  // number for a name and the two that do not compile are absent: they must be turned down before
  // the cluster is called.
  EXPECT_EQ((std::vector<std::string>{"sindex_drop test.rows a", "sindex_drop test.rows a",
                                      "sindex_drop test.rows lost", "sindex_drop test.rows no such",
                                      "sindex_rename test.rows b d", "sindex_rename test.rows c c",
                                      "sindex_rename test.rows c d", "sindex_rename test.rows c d overwrite"}),
            cluster.calls_holding({"sindex_"}));
}

TEST(SindexTermsTest, PermissionRefusals) {
  rows_cluster_t cluster;
  // The index exists, so a refusal cannot be mistaken for the failure of a missing index.
  cluster.indexes["test.rows"] = {"a"};
  cluster.refused = {"sindex_drop", "sindex_rename"};
  const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";
  const std::vector<case_t> cases = {
      {R"js([1, [76, [[15, ["rows"]], "a"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "a", "b"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // A refused drop or rename must leave the index in place under its old name.
  EXPECT_EQ((std::set<std::string>{"a"}), cluster.indexes["test.rows"]);
}

}  // namespace

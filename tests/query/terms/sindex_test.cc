// Tests of the index create, drop and rename terms through the query path: the index names and definitions they pass
// to the cluster interface, the primary key's name refused, what they answer, and the interface's errors and
// permission refusals.
#include "query/terms/sindex.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"

namespace {
namespace sindex_test {

using namespace test_support;

// The function of an index as the fake cluster records it.
constexpr const char *IDENTITY_SOURCE = "function(var1) { return var1; }";

TEST(SindexTermsTest, Created) {
  rows_cluster_t cluster;
  cluster.add_indexes("test.rows", {"taken"});
  cluster.errors["test.rows.lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  // r.table("rows").index_create(name, function(x) { return x; }, optargs)
  const auto create = [](const char *name, const char *optargs = "") {
    return strprintf(R"js([1, [75, [[15, ["rows"]], "%s", [69, [[2, [1]], [10, [1]]]]]%s]])js", name, optargs);
  };
  const char *const created = R"js([{"created":1}])js";
  const std::vector<case_t> cases = {
      {create("a"), {"SUCCESS_ATOM", created, "", ""}},
      {create("m", R"js(, {"multi": true})js"), {"SUCCESS_ATOM", created, "", ""}},
      {create("g", R"js(, {"geo": true})js"), {"SUCCESS_ATOM", created, "", ""}},
      // Truthiness: only false and null are false.
      {create("mg", R"js(, {"multi": 0, "geo": "no"})js"), {"SUCCESS_ATOM", created, "", ""}},
      {create("none", R"js(, {"multi": false, "geo": null})js"), {"SUCCESS_ATOM", created, "", ""}},
      {create("taken"),
       {"RUNTIME_ERROR", R"js(["Index `taken` already exists on table `test.rows`."])js", "OP_FAILED", "[]"}},
      {create("lost"), {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      {create("id"),
       {"RUNTIME_ERROR", R"js(["Index name conflict: `id` is the name of the primary key."])js", "QUERY_LOGIC",
        "[]"}},
      // A function that can't be proved deterministic, against the function (which is where its body is).
      {R"js([1, [75, [[15, ["rows"]], "r", [69, [[2, [1]], [151, []]]]]]])js",
       {"RUNTIME_ERROR",
        R"js(["Could not prove function deterministic.  Index functions must be deterministic."])js", "QUERY_LOGIC",
        "[2,1]"}},
      // A value that is neither a function nor a blob is refused as a function.
      {R"js([1, [75, [[15, ["rows"]], "s", "x"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type FUNCTION but found DATUM:\n\"x\""])js", "QUERY_LOGIC", "[2]"}},
      {R"js([1, [75, [[15, ["rows"]], 5, [69, [[2, [1]], [10, [1]]]]]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[1]"}},
      {R"js([1, [75, [[15, ["rows"]]]]])js",
       {"COMPILE_ERROR", R"js(["Expected between 2 and 3 arguments but found 1."])js", "QUERY_LOGIC", "[]"}},
      {create("o", R"js(, {"overwrite": true})js"),
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `overwrite`."])js", "QUERY_LOGIC",
        "[\"overwrite\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  const std::string identity = IDENTITY_SOURCE;
  EXPECT_EQ((std::vector<std::string>{"sindex_create test.rows a v6 single regular " + identity,
                                      "sindex_create test.rows m v6 multi regular " + identity,
                                      "sindex_create test.rows g v6 single geo " + identity,
                                      "sindex_create test.rows mg v6 multi geo " + identity,
                                      "sindex_create test.rows none v6 single regular " + identity,
                                      "sindex_create test.rows taken v6 single regular " + identity,
                                      "sindex_create test.rows lost v6 single regular " + identity}),
            cluster.calls_holding({"sindex_"}));
  EXPECT_EQ((std::set<std::string>{"a", "g", "m", "mg", "none", "taken"}), cluster.index_names("test.rows"));
}

// Without a function the index is of each document's field named like the index, and its query text shows the
// function the server made. The function's body is a bracket term, which must be there to compile it.
TEST(SindexTermsTest, CreatedByTheFieldNamedLikeTheIndex) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    const answer_t created = answer_query(cache, R"js([1, [75, [[15, ["rows"]], "f"]]])js");
    EXPECT_EQ(R"js([{"created":1}])js", created.data);
    const answer_t status = answer_query(cache, R"js([1, [139, [[15, ["rows"]], "f"]]])js");
    ASSERT_EQ("SUCCESS_ATOM", status.type) << status.data;
    EXPECT_EQ(R"js("indexCreate('f', function(_var19) { return _var19(\"f\"); })")js",
              to_json(parse_json(status.data).get(0).get(0).get_field("query")));
    EXPECT_EQ((std::vector<std::string>{
                  R"js(sindex_create test.rows f v6 single regular function(_var19) { return _var19("f"); })js"}),
              cluster.calls_holding({"sindex_create"}));
  });
}

TEST(SindexTermsTest, DroppedAndRenamed) {
  rows_cluster_t cluster;
  cluster.add_indexes("test.rows", {"a", "b", "c"});
  cluster.errors["test.rows.lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  const char *const conflict = R"js(["Index name conflict: `id` is the name of the primary key."])js";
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
  EXPECT_EQ((std::set<std::string>{"d"}), cluster.index_names("test.rows"));
  EXPECT_EQ((std::vector<std::string>{"sindex_drop test.rows a", "sindex_drop test.rows a",
                                      "sindex_drop test.rows lost", "sindex_drop test.rows no such",
                                      "sindex_rename test.rows b d", "sindex_rename test.rows c c",
                                      "sindex_rename test.rows c d", "sindex_rename test.rows c d overwrite"}),
            cluster.calls_holding({"sindex_"}));
}

TEST(SindexTermsTest, PermissionRefusals) {
  rows_cluster_t cluster;
  cluster.add_indexes("test.rows", {"a"});
  cluster.refused = {"sindex_create", "sindex_drop", "sindex_rename"};
  const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";
  const std::vector<case_t> cases = {
      {R"js([1, [75, [[15, ["rows"]], "b", [69, [[2, [1]], [10, [1]]]]]]])js",
       {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [76, [[15, ["rows"]], "a"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [156, [[15, ["rows"]], "a", "b"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ((std::set<std::string>{"a"}), cluster.index_names("test.rows"));
}

}  // namespace sindex_test
}  // namespace

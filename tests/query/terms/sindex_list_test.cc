// Tests of the index list, status and wait terms through the query path: what they answer of the indexes the
// cluster lists, the names asked for and not found, the listings index wait makes until the indexes are ready, and
// that the query's array size limit does not bound them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"
#include "query/terms/sindex.hpp"
#include "query/terms/sindex_blob.hpp"

namespace {
namespace sindex_list_test {

using namespace test_support;

// "test.rows" with the ready single index "a", the multi index "m" built to a quarter, the geo index "g" whose
// build has no denominator yet, and the multi geo index "mg" of an older function, ready but outdated.
struct indexed_cluster_t : public rows_cluster_t {
  indexed_cluster_t() {
    add_indexes("test.rows", {"a", "m", "g", "mg"});
    index_map_t &rows = indexes["test.rows"];
    rows["m"].first.multi = sindex_multi_bool_t::MULTI;
    rows["m"].second = unready(1, 4);
    rows["g"].first.geo = sindex_geo_bool_t::GEO;
    rows["g"].second = unready(3, 0);
    rows["mg"].first.multi = sindex_multi_bool_t::MULTI;
    rows["mg"].first.geo = sindex_geo_bool_t::GEO;
    rows["mg"].first.func_version = quql_version_t::v2_0;
    rows["mg"].second.outdated = true;
  }
  static sindex_status_t unready(double numerator, double denominator) {
    sindex_status_t status;
    status.progress_numerator = numerator;
    status.progress_denominator = denominator;
    return status;
  }
};

// The "function" of an index's status, as the driver's wire form writes binary data.
std::string function_json(const sindex_definition_t &definition) {
  return to_json(ql::datum_t::binary(datum_string_t(ql::index_definition_to_blob(definition))));
}

// A status object as the answer writes it, its keys in order: `fields` are those from "geo" to "progress".
std::string status_json(const fake_cluster_t::index_map_t &indexes, const std::string &name, const char *fields,
                        const char *options, bool ready) {
  return R"js({"function":)js" + function_json(indexes.at(name).first) + "," + fields +
         R"js(,"query":"indexCreate(')js" + name + "', function(_var2) { return _var2; }" + options + R"js()","ready":)js" +
         (ready ? "true" : "false") + "}";
}

// The status objects of the fixture's indexes.
struct statuses_t {
  explicit statuses_t(indexed_cluster_t *cluster) {
    const fake_cluster_t::index_map_t &rows = cluster->indexes["test.rows"];
    a = status_json(rows, "a", R"js("geo":false,"index":"a","multi":false,"outdated":false)js", "", true);
    m = status_json(rows, "m", R"js("geo":false,"index":"m","multi":true,"outdated":false,"progress":0.25)js",
                    ", {multi: true}", false);
    m_ready = status_json(rows, "m", R"js("geo":false,"index":"m","multi":true,"outdated":false)js", ", {multi: true}",
                          true);
    g = status_json(rows, "g", R"js("geo":true,"index":"g","multi":false,"outdated":false,"progress":3)js",
                    ", {geo: true}", false);
    mg = status_json(rows, "mg", R"js("geo":true,"index":"mg","multi":true,"outdated":true)js",
                     ", {multi: true, geo: true}", true);
  }
  // m once it is built.
  std::string a, m, m_ready, g, mg;
};

TEST(SindexListTest, ListAndStatus) {
  indexed_cluster_t cluster;
  const statuses_t s(&cluster);
  const char *const not_found = R"js(["Index `yy` was not found on table `test.rows`."])js";
  const std::vector<case_t> cases = {
      {R"js([1, [77, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([["a","g","m","mg"]])js", "", ""}},
      // Not bounded by the query's array size limit.
      {R"js([1, [77, [[15, ["rows"]]]], {"array_limit": 1}])js",
       {"SUCCESS_ATOM", R"js([["a","g","m","mg"]])js", "", ""}},
      {R"js([1, [77, [[15, [[14, ["other"]], "rows"]]]]])js", {"SUCCESS_ATOM", "[[]]", "", ""}},
      {R"js([1, [139, [[15, ["rows"]]]]])js",
       {"SUCCESS_ATOM", "[[" + s.a + "," + s.g + "," + s.m + "," + s.mg + "]]", "", ""}},
      {R"js([1, [139, [[15, ["rows"]]]], {"array_limit": 1}])js",
       {"SUCCESS_ATOM", "[[" + s.a + "," + s.g + "," + s.m + "," + s.mg + "]]", "", ""}},
      // In the order of the names, whatever the order asked; a name asked twice reported once.
      {R"js([1, [139, [[15, ["rows"]], "mg", "m", "mg"]]])js", {"SUCCESS_ATOM", "[[" + s.m + "," + s.mg + "]]", "", ""}},
      {R"js([1, [139, [[15, ["rows"]], "g"]]])js", {"SUCCESS_ATOM", "[[" + s.g + "]]", "", ""}},
      // The smallest name not found, although the others are there.
      {R"js([1, [139, [[15, ["rows"]], "zz", "a", "yy"]]])js", {"RUNTIME_ERROR", not_found, "OP_FAILED", "[]"}},
      {R"js([1, [139, [[15, [[14, ["other"]], "rows"]]]]])js", {"SUCCESS_ATOM", "[[]]", "", ""}},
      {R"js([1, [139, [[15, ["rows"]], "a", 5]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[2]"}},
      {R"js([1, [139, ["rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATUM:\n\"rows\""])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [77, [[15, ["rows"]], "a"]]])js",
       {"COMPILE_ERROR", R"js(["Expected 1 argument but found 2."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [139, []]])js",
       {"COMPILE_ERROR", R"js(["Expected 1 or more arguments but found 0."])js", "QUERY_LOGIC", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(SindexListTest, TheListingsErrors) {
  rows_cluster_t cluster;
  cluster.errors["sindex_list test.rows"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  cluster.errors["sindex_list other.rows"] = {"The table is not available.", query_state_t::FAILED};
  const std::vector<case_t> cases = {
      {R"js([1, [77, [[15, ["rows"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      {R"js([1, [139, [[15, ["rows"]], "a"]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      {R"js([1, [140, [[15, [[14, ["other"]], "rows"]]]]])js",
       {"RUNTIME_ERROR", R"js(["The table is not available."])js", "OP_FAILED", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(SindexListTest, WaitListsUntilTheIndexesAskedForAreReady) {
  indexed_cluster_t cluster;
  // "m" is ready at the third listing of the table, "g" never while it is waited for.
  cluster.polls_until_ready["test.rows.m"] = 3;
  const statuses_t s(&cluster);
  const auto listings = [&] { return cluster.calls_holding({"sindex_list"}).size(); };

  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    expect_answers(cache, {{R"js([1, [140, [[15, ["rows"]], "mg", "a"]]])js",
                            {"SUCCESS_ATOM", "[[" + s.a + "," + s.mg + "]]", "", ""}}});
    EXPECT_EQ(1u, listings());
    expect_answers(cache, {{R"js([1, [140, [[15, ["rows"]], "m"]], {"array_limit": 1}])js",
                            {"SUCCESS_ATOM", "[[" + s.m_ready + "]]", "", ""}}});
    EXPECT_EQ(3u, listings());
    expect_answers(cache, {{R"js([1, [140, [[15, ["rows"]], "a", "zz"]]])js",
                            {"RUNTIME_ERROR", R"js(["Index `zz` was not found on table `test.rows`."])js",
                             "OP_FAILED", "[]"}}});
    EXPECT_EQ(4u, listings());
  });
}

// An index that is not built keeps index wait listing until the query is interrupted, which ends its wait at once.
TEST(SindexListTest, WaitEndsWhenTheQueryIsInterrupted) {
  indexed_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    const compiled_query_t query(R"js([140, [[15, [[14, ["test"]], "rows"]], "m"]])js");
    ASSERT_TRUE(query.root.has()) << query.error.message;
    cond_t interruptor;
    cluster.pulsed_by_listing = &interruptor;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interruptor,
                  ql::portable_env_t(global_optargs_t(), auth::user_context_t()), nullptr);
    ql::eval_scope_t scope(&env, ql::var_scope_t());
    EXPECT_THROW(query.root->eval(&scope), interrupted_exc_t);
  });
  EXPECT_EQ(1u, cluster.calls_holding({"sindex_list"}).size());
}

}  // namespace sindex_list_test
}  // namespace

// A read's transform list built from its wire form and run in order, and the walk of per-group transforms over
// the groups of a map.

#include "query/transform.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/sanity_check_util.hpp"
#include "query/shard_wire_test_util.hpp"
#include "query/transform_test_util.hpp"

namespace {
namespace transform_test {

using ql::datum_t;
using test_support::describe;
using test_support::term_func_t;
using test_support::ungrouped;

// The transform objects of the given transforms, after each has travelled in its byte form.
std::vector<std::unique_ptr<ql::op_t>> received(const std::vector<ql::transform_spec_t> &specs) {
  std::vector<std::unique_ptr<ql::op_t>> ops;
  for (const ql::transform_spec_t &spec : specs) {
    ql::transform_spec_t back;
    EXPECT_EQ(archive_result_t::SUCCESS, shard_wire_test::read_back(shard_wire_test::bytes_of(spec), &back));
    EXPECT_EQ(spec.index(), back.index());
    ops.push_back(ql::new_transform_op(back));
  }
  return ops;
}

void run(const std::vector<std::unique_ptr<ql::op_t>> &ops, ql::env_t *env, ql::group_map_t *groups,
         const ql::sindex_val_t &sindex) {
  for (const std::unique_ptr<ql::op_t> &op : ops) op->apply(env, groups, sindex);
}

TEST(Transform, AListOfEveryKindRunsInOrder) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  // The functions' queries stay alive until the transforms have been built from what travelled.
  const term_func_t identity("[69,[[2,[1]],[10,[1]]]]");
  const term_func_t twice("[69,[[2,[1]],[2,[[10,[1]],[10,[1]]]]]]");
  const term_func_t join_row("[69,[[2,[1]],[3,[],{\"left\":[3,[],{\"a\":[10,[1]]}],\"right\":{\"b\":0}}]]]");
  const std::vector<ql::transform_spec_t> specs = {
      ql::filter_wire_func_t(ql::wire_func_t(identity.func), std::nullopt),
      ql::group_wire_func_t({identity.func}, false, false),
      ql::concatmap_wire_func_t(ql::wire_func_t(twice.func)),
      ql::distinct_wire_func_t(false),
      ql::map_wire_func_t(ql::wire_func_t(join_row.func)),
      ql::zip_wire_func_t(),
  };
  const std::vector<std::unique_ptr<ql::op_t>> ops = received(specs);
  // Filtered, grouped, each row doubled, the repeats dropped, made a join's row and zipped.
  ql::group_map_t groups = ungrouped("[2,false,1,2,null]");
  run(ops, env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("1: [{\"a\":1,\"b\":0}]; 2: [{\"a\":2,\"b\":0}]", describe(groups));

  // Distinct keeps its last value for the rest of the read.
  groups = ungrouped("[2,3]");
  run(ops, env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("3: [{\"a\":3,\"b\":0}]", describe(groups));
}

TEST(Transform, TheOptionsOfTheWireFormReachTheTransform) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const ql::wire_func_t field_a(test_support::field_of("a"));
  const term_func_t yes_query("[69,[[2,[]],true]]");
  const ql::wire_func_t yes(yes_query.func);
  const struct {
    ql::transform_spec_t spec;
    const char *rows;
    std::vector<datum_t> index_values;
    std::string result;
  } cases[] = {
      {ql::filter_wire_func_t(field_a, std::nullopt), "[{\"b\":1},{\"a\":true}]", {}, "-: [{\"a\":true}]"},
      {ql::filter_wire_func_t(field_a, yes), "[{\"b\":1},{\"a\":false}]", {}, "-: [{\"b\":1}]"},
      {ql::distinct_wire_func_t(true), "[{\"i\":1},{\"i\":2}]", {datum_t(4.0), datum_t(4.0)}, "-: [4]"},
      {ql::group_wire_func_t({test_support::field_of("a")}, true, false), "[{\"a\":1}]", {datum_t("x")},
       "[1,\"x\"]: [{\"a\":1}]"},
      {ql::group_wire_func_t({test_support::field_of("a")}, false, true), "[{\"a\":[1,2]}]", {},
       "1: [{\"a\":[1,2]}]; 2: [{\"a\":[1,2]}]"},
  };
  for (const auto &c : cases) {
    const std::unique_ptr<ql::op_t> op = ql::new_transform_op(c.spec);
    ql::group_map_t groups = ungrouped(c.rows);
    op->apply(env.get(), &groups, test_support::sindex_values(c.index_values));
    EXPECT_EQ(c.result, describe(groups)) << c.rows;
  }
}

TEST(Transform, AWireFunctionWithoutAFunctionIsABrokenInvariant) {
  test_support::expect_sanity_failure([] { ql::new_transform_op(ql::map_wire_func_t()); }, "func.has()");
  test_support::expect_sanity_failure([] { ql::new_transform_op(ql::concatmap_wire_func_t()); }, "func.has()");
  test_support::expect_sanity_failure([] { ql::new_transform_op(ql::filter_wire_func_t()); }, "func.has()");
}

// A group that a per-group transform empties leaves the map; the walk goes on with the group after it.
TEST(Transform, EmptiedGroupsLeaveTheMap) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const std::unique_ptr<ql::op_t> filter =
      ql::new_transform_op(ql::filter_wire_func_t(ql::wire_func_t(test_support::field_of("a")), std::nullopt));
  ql::group_map_t groups = test_support::grouped({{"-", "[{\"a\":false}]"},
                                                  {"1", "[{\"a\":true},{\"a\":false}]"},
                                                  {"2", "[{\"a\":null}]"},
                                                  {"3", "[{\"a\":null}]"},
                                                  {"4", "[{\"a\":1}]"}});
  filter->apply(env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("1: [{\"a\":true}]; 4: [{\"a\":1}]", describe(groups));
  filter->apply(env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("1: [{\"a\":true}]; 4: [{\"a\":1}]", describe(groups));
  ql::group_map_t none;
  filter->apply(env.get(), &none, test_support::no_sindex());
  EXPECT_TRUE(none.empty());
}

// The last group a transform emptied is kept once, with its node and its rows' room, for whoever takes it next.
TEST(Transform, TheLastEmptiedGroupIsKeptOnceForTheNextGroup) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const std::unique_ptr<ql::op_t> filter =
      ql::new_transform_op(ql::filter_wire_func_t(ql::wire_func_t(test_support::field_of("a")), std::nullopt));
  ql::take_emptied_group();
  ql::group_map_t groups = test_support::grouped({{"2", "[{\"a\":false},{\"a\":null}]"}, {"4", "[{\"a\":1}]"}});
  filter->apply(env.get(), &groups, test_support::no_sindex());
  EXPECT_EQ("4: [{\"a\":1}]", describe(groups));
  ql::group_map_t::node_type kept = ql::take_emptied_group();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(ql::datum_t(2.0), kept.key());
  EXPECT_TRUE(kept.mapped().empty());
  EXPECT_GE(kept.mapped().capacity(), 2u);
  EXPECT_TRUE(ql::take_emptied_group().empty());
}

}  // namespace transform_test
}  // namespace

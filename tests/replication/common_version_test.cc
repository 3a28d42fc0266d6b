// Common versions of two versions through a branch history: on one branch, across births, over origins that differ
// by part, towards the end of a branch, and histories that are incomplete or cannot be walked.

#include "replication/common_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replication/test_branches.hpp"

namespace {
namespace common_version_test {

using branch_test::branch;
using branch_test::v;

// The key "m" belongs to the right half alone: the bound is open here and closed in the next line,
// so the halves meet with neither gap nor overlap.
const region_t left_half(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m")));
const region_t right_half(key_range_t(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t()));

// The birth timestamp is passed apart from the origin because the two may differ: D below is born
// at 10 although its parents stand at 4 and 8.
branch_birth_certificate_t born(uint64_t initial, const region_map_t<version_t> &origin) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{initial};
  c.origin = origin;
  return c;
}

region_map_t<version_t> everywhere(const version_t &version) {
  return region_map_t<version_t>(region_t::universe(), version);
}

// Starts from a map that covers the whole region and overwrites the right half, so no key is left
// without a version.
region_map_t<version_t> halves(const version_t &left, const version_t &right) {
  region_map_t<version_t> m = everywhere(left);
  m.update(right_half, right);
  return m;
}

// B born from nothing at 0; C born at 7 from (B, 7); D born at 10 from (B, 4) on the left and (C, 8) on the right.
branch_history_t history() {
  branch_history_t h;
  h.branches[branch(0xb)] = born(0, everywhere(version_t::zero()));
  h.branches[branch(0xc)] = born(7, everywhere(v(0xb, 7)));
  h.branches[branch(0xd)] = born(10, halves(v(0xb, 4), v(0xc, 8)));
  return h;
}

TEST(CommonVersionTest, Walks) {
  const branch_history_t h = history();
  struct {
    std::string what;
    version_t a, b;
    region_map_t<version_t> expected;
  } cases[] = {
      {"one branch: the earlier timestamp", v(0xb, 5), v(0xb, 9), everywhere(v(0xb, 5))},
      {"a child against its parent after the birth", v(0xc, 12), v(0xb, 9), everywhere(v(0xb, 7))},
      {"a child against its parent before the birth", v(0xc, 12), v(0xb, 3), everywhere(v(0xb, 3))},
      {"the parent first", v(0xb, 3), v(0xc, 12), everywhere(v(0xb, 3))},
      {"a child at its birth point against the parent there", v(0xc, 7), v(0xb, 7), everywhere(v(0xb, 7))},
      {"against the zero version", v(0xc, 7), version_t::zero(), everywhere(version_t::zero())},
      {"an origin that differs by part", v(0xd, 11), v(0xc, 20), halves(v(0xb, 4), v(0xc, 8))},
  };
  // In the last case the left half of D leads to (B, 4) and C leads to (B, 7), so the earlier, 4,
  // is common. On the right D leads to (C, 8), which is already on the branch of (C, 20), so the
  // answer there stays on C.
  for (const auto &c : cases) EXPECT_EQ(version_find_common(h, c.a, c.b, region_t::universe()), c.expected) << c.what;
}

TEST(CommonVersionTest, OnBranch) {
  const branch_history_t h = history();
  EXPECT_EQ(version_find_branch_common(h, v(0xc, 12), branch(0xb), region_t::universe()), everywhere(v(0xb, 7)));
  EXPECT_EQ(version_find_branch_common(h, v(0xc, 12), branch(0xc), region_t::universe()), everywhere(v(0xc, 12)));
  // C itself descends from B up to 7, so the left half, which never passed through C, still shares
  // (B, 4) with it.
  EXPECT_EQ(version_find_branch_common(h, v(0xd, 11), branch(0xc), region_t::universe()), halves(v(0xb, 4), v(0xc, 8)));
  EXPECT_EQ(version_find_branch_common(h, v(0xc, 12), nil_uuid(), region_t::universe()), everywhere(version_t::zero()));
  // Over part of the table only.
  region_map_t<version_t> left(left_half, v(0xb, 4));
  // The expected map covers the left half only, so an answer for the whole region would not
  // compare equal.
  EXPECT_EQ(version_find_branch_common(h, v(0xd, 11), branch(0xc), left_half), left);
}

TEST(CommonVersionTest, HistoriesThatCannotBeWalked) {
  branch_history_t missing_parent = history();
  missing_parent.branches.erase(branch(0xb));
  branch_history_t half_origin = history();
  // The lookup below asks for the whole region, and the right half of this branch has no parent to
  // go on to.
  half_origin.branches[branch(0xe)] = born(12, region_map_t<version_t>(left_half, v(0xc, 9)));
  branch_history_t own_ancestor = history();
  // Each step back from this branch arrives at the branch again, so the walk has to end with the
  // error instead of running forever. The next history does the same in two steps, from 0xe to 0xf
  // and back.
  own_ancestor.branches[branch(0xe)] = born(12, everywhere(v(0xe, 3)));
  branch_history_t ancestor_loop = history();
  ancestor_loop.branches[branch(0xe)] = born(12, everywhere(v(0xf, 3)));
  ancestor_loop.branches[branch(0xf)] = born(14, everywhere(v(0xe, 5)));
  struct {
    std::string what;
    branch_history_t h;
    version_t a;
  } cases[] = {
      {"a parent the history lacks", missing_parent, v(0xc, 12)},
      {"a branch the history lacks", history(), v(0xa, 1)},
      {"an origin that covers half the region", half_origin, v(0xe, 13)},
      {"a branch born from itself", own_ancestor, v(0xe, 13)},
      {"two branches born from each other", ancestor_loop, v(0xe, 13)},
  };
  for (const auto &c : cases) {
    EXPECT_THROW(version_find_branch_common(c.h, c.a, branch(0xb), region_t::universe()), missing_branch_exc_t)
        << c.what;
  }
}

}  // namespace common_version_test
}  // namespace

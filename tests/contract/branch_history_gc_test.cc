// Branch-history walks: copying a branch with the ancestors a table lacks (and the line logged for one the source
// lacks), and keeping the ancestors of a live branch over a region, with one history and with two.

#include "contract/branch_history_gc.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "replication/test_branches.hpp"
#include "support/captured_log.hpp"

namespace {
namespace branch_history_gc_test {

using branch_test::branch;
using branch_test::v;

const region_t left_third(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("h")));
const region_t middle_third(key_range_t(key_range_t::closed, store_key_t("h"), key_range_t::open, store_key_t("p")));
const region_t right_third(key_range_t(key_range_t::closed, store_key_t("p"), key_range_t::none, store_key_t()));

// Born at 1 from the given versions over the left, middle and right thirds of the table.
branch_birth_certificate_t born(const version_t &left, const version_t &middle, const version_t &right) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{1};
  c.origin = region_map_t<version_t>(region_t::universe(), left);
  c.origin.update(middle_third, middle);
  c.origin.update(right_third, right);
  return c;
}

branch_birth_certificate_t born_from(const version_t &parent) { return born(parent, parent, parent); }

branch_history_t history_of(const std::vector<uint8_t> &ids, const branch_history_t &from) {
  branch_history_t h;
  for (uint8_t id : ids) h.branches[branch(id)] = from.branches.at(branch(id));
  return h;
}

std::set<branch_id_t> keys(const branch_history_t &h) {
  std::set<branch_id_t> out;
  for (const auto &entry : h.branches) out.insert(entry.first);
  return out;
}

// 0x10 from 0x20; 0x20 from 0x30 on the left and middle, from 0x40 on the right; 0x30 and 0x40 from 0x50; 0x50 from
// nothing.
branch_history_t family() {
  branch_history_t h;
  h.branches[branch(0x10)] = born_from(v(0x20, 4));
  h.branches[branch(0x20)] = born(v(0x30, 3), v(0x30, 3), v(0x40, 3));
  h.branches[branch(0x30)] = born_from(v(0x50, 2));
  h.branches[branch(0x40)] = born_from(v(0x50, 2));
  h.branches[branch(0x50)] = born_from(version_t::zero());
  return h;
}

TEST(BranchHistoryGcTest, CopyBranchHistory) {
  const branch_history_t all = family();
  struct {
    std::string what;
    uint8_t root;
    std::vector<uint8_t> source;
    std::vector<uint8_t> in_state;
    std::vector<uint8_t> already_out;
    bool ignore_missing;
    std::vector<uint8_t> expected_out;
    std::vector<uint8_t> logged;
  } cases[] = {
      {"a root the state holds copies nothing", 0x10, {0x10, 0x20}, {0x10}, {}, false, {}, {}},
      {"a root already copied copies nothing more", 0x10, {0x10, 0x20}, {}, {0x10}, false, {0x10}, {}},
      {"the walk stops at branches the state holds",
       0x10,
       {0x10, 0x20, 0x30, 0x40, 0x50},
       {0x30, 0x40},
       {},
       false,
       {0x10, 0x20},
       {}},
      {"the walk ends at an origin of zero versions", 0x30, {0x30, 0x50}, {}, {}, false, {0x30, 0x50}, {}},
      {"an ancestor the source lacks is logged and the other lines are followed",
       0x10,
       {0x10, 0x20, 0x40, 0x50},
       {},
       {},
       false,
       {0x10, 0x20, 0x40, 0x50},
       {0x30}},
      {"after an emergency repair a gap is not logged",
       0x10,
       {0x10, 0x20, 0x40, 0x50},
       {},
       {},
       true,
       {0x10, 0x20, 0x40, 0x50},
       {}},
  };
  for (const auto &c : cases) {
    table_raft_state_t state;
    state.branch_history = history_of(c.in_state, all);
    branch_history_t out = history_of(c.already_out, all);
    test_support::captured_log_t log;
    copy_branch_history_for_branch(branch(c.root), history_of(c.source, all), state, c.ignore_missing, &out);
    EXPECT_EQ(out, history_of(c.expected_out, all)) << c.what;
    ASSERT_EQ(log.lines.size(), c.logged.size()) << c.what;
    for (size_t i = 0; i < c.logged.size(); ++i) {
      EXPECT_EQ(log.lines[i].first, log_level_error);
      EXPECT_EQ(log.lines[i].second,
                "Ignoring missing branch `" + uuid_to_str(branch(c.logged[i])) +
                    "`. This probably means that there is a bug in Quillmoor. Please report this at "
                    "https://quillmoor.org/issues")
          << c.what;
    }
  }
}

TEST(BranchHistoryGcTest, KeepAncestorsLive) {
  branch_history_t h = family();
  // 0x60 names 0x70 over the left and right thirds, apart, and 0x10 in the middle; 0x70 comes from 0x80 on the
  // left and 0x90 on the right. 0xa0 comes from 0x20 on the left and from 0xb0, which comes from 0x20, elsewhere:
  // 0x20 is walked over the left third only, so 0x40 is not reached.
  h.branches[branch(0x60)] = born(v(0x70, 5), v(0x10, 5), v(0x70, 5));
  h.branches[branch(0x70)] = born(v(0x80, 1), v(0x80, 1), v(0x90, 1));
  h.branches[branch(0x80)] = born_from(version_t::zero());
  h.branches[branch(0x90)] = born_from(version_t::zero());
  h.branches[branch(0xa0)] = born(v(0x20, 1), v(0xb0, 1), v(0xb0, 1));
  h.branches[branch(0xb0)] = born_from(v(0x20, 1));
  const std::set<branch_id_t> everything = keys(h);
  struct {
    std::string what;
    uint8_t root;
    region_t region;
    std::vector<uint8_t> kept;
  } cases[] = {
      {"a whole line of descent", 0x10, region_t::universe(), {0x10, 0x20, 0x30, 0x40, 0x50}},
      {"only the ancestors over the region", 0x10, left_third, {0x10, 0x20, 0x30, 0x50}},
      {"a parent named over two separate parts is walked over both",
       0x60,
       region_t::universe(),
       {0x60, 0x70, 0x80, 0x90, 0x10, 0x20, 0x30, 0x50}},
      {"a branch reached again after it was walked is not walked again",
       0xa0,
       region_t::universe(),
       {0xa0, 0x20, 0xb0, 0x30, 0x50}},
  };
  for (const auto &c : cases) {
    std::set<branch_id_t> candidates = everything;
    candidates.insert(branch(0xee));
    keep_ancestors_live(branch(c.root), c.region, h, &candidates);
    std::set<branch_id_t> expected = everything;
    expected.insert(branch(0xee));
    for (uint8_t id : c.kept) expected.erase(branch(id));
    EXPECT_EQ(candidates, expected) << c.what;
  }
}

TEST(BranchHistoryGcTest, KeepAncestorsLiveOverTwoHistories) {
  const branch_history_t local = family();
  struct {
    std::string what;
    std::vector<uint8_t> in_table;
    std::vector<uint8_t> kept;
  } cases[] = {
      {"below a branch the table records, only what it records too", {0x10, 0x20, 0x40}, {0x10, 0x20, 0x40}},
      {"a root the table records keeps no local-only parent", {0x10}, {0x10}},
      {"below branches the table does not record, the local line", {0x30, 0x40, 0x50}, {0x10, 0x20, 0x30, 0x40, 0x50}},
      {"an empty table history", {}, {0x10, 0x20, 0x30, 0x40, 0x50}},
  };
  for (const auto &c : cases) {
    std::set<branch_id_t> candidates = keys(local);
    keep_ancestors_live(branch(0x10), region_t::universe(), local, history_of(c.in_table, local), &candidates);
    std::set<branch_id_t> expected = keys(local);
    for (uint8_t id : c.kept) expected.erase(branch(id));
    EXPECT_EQ(candidates, expected) << c.what;
  }
}

}  // namespace branch_history_gc_test
}  // namespace

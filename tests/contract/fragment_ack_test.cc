// One acknowledgement cut into fragments over a contract's region: where its version changes and, for voters, where
// the version it shares with the table's current branch changes; histories taken from the table and from the ack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_calc_values.hpp"
#include "contract/coordinator/calculate_contracts.hpp"
#include "contract/cpu_sharding.hpp"
#include "replication/test_branches.hpp"
#include "support/captured_log.hpp"

namespace {
namespace fragment_ack_test {

using branch_test::branch;
using branch_test::v;
using contract_calc_test::st;

// Runs fragment_ack over one CPU shard with a fixed table map and a fixed pair of ack versions,
// varying which histories are supplied and whether common timestamps are wanted. The region
// helpers take string bounds, where a bound without characters means unlimited on that side, and
// the right bound is otherwise exclusive. The expected maps are built from hand-made fragments,
// and each case compares the whole returned map, then the number of log lines the call produced.
// The branch histories are split into separate halves so that a case can withhold one branch from
// the table, from the ack, or from both.
key_range_t keys(const char *left, const char *right) {
  if (*left == '\0' && *right == '\0')
    return key_range_t::universe();
  if (*right == '\0')
    return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t());
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

region_t part(const char *left, const char *right) {
  const region_t shard = get_cpu_shard_region(2);
  return region_t(shard.beg, shard.end, keys(left, right));
}

// An argument left as nullopt leaves its field unset, so a fragment without a common timestamp
// differs from one whose timestamp is 0. The state is the one the loop gives its ack.
ack_fragment_t fragment(std::optional<version_t> raw, std::optional<uint64_t> canonical) {
  ack_fragment_t f;
  f.state = st::secondary_need_primary;
  f.raw_version = raw;
  if (canonical.has_value())
    f.canonical_timestamp = state_timestamp_t{*canonical};
  return f;
}

TEST(FragmentAckTest, Fragments) {
  // X from nothing; Y born at 5 from (X, 5).
  const branch_id_t X = branch(0x10), Y = branch(0x20);
  branch_history_t both;
  both.branches[X] = contract_calc_test::born_from(version_t::zero(), 0);
  both.branches[Y] = contract_calc_test::born_from(version_t(X, {5}), 5);
  branch_history_t only_x;
  only_x.branches[X] = both.branches[X];
  branch_history_t only_y;
  only_y.branches[Y] = both.branches[Y];

  // The table is on X below "h" and on Y from it; the ack has (X, 9) below "m" and (Y, 7) from it.
  region_map_t<branch_id_t> current(region_t::universe(), X);
  current.update(region_t(keys("h", "")), Y);
  const region_t whole = part("", "");
  region_map_t<version_t> version(whole, v(0x10, 9));
  version.update(part("m", ""), v(0x20, 7));

  // The first part's fragment fills the whole region before the updates run, so the parts must
  // cover the region between them: a gap would silently carry the first fragment.
  auto map_of = [&](const std::vector<std::pair<region_t, ack_fragment_t>> &parts) {
    region_map_t<ack_fragment_t> m(whole, parts.front().second);
    for (const auto &p : parts) m.update(p.first, p.second);
    return m;
  };
  // Between "h" and "m" the table is on Y while the ack is at (X, 9). Y left X at 5, so they share
  // only min(9, 5) = 5. In the outer parts both are on the same branch, and the ack's own
  // timestamps 9 and 7 stand.
  const auto canonical = map_of({{part("", "h"), fragment(v(0x10, 9), 9)},
                                 {part("h", "m"), fragment(v(0x10, 9), 5)},
                                 {part("m", ""), fragment(v(0x20, 7), 7)}});
  // Without Y's birth record the link back to X cannot be followed, so the middle part falls to 0.
  // From "m" on, table and ack both name Y, and 7 needs no lookup. That is why just one line is
  // logged.
  const auto unknown_y = map_of({{part("", "h"), fragment(v(0x10, 9), 9)},
                                 {part("h", "m"), fragment(v(0x10, 9), 0)},
                                 {part("m", ""), fragment(v(0x20, 7), 7)}});
  struct {
    std::string what;
    bool has_version;
    branch_history_t table_history, ack_history;
    bool use_canonical;
    region_map_t<ack_fragment_t> expected;
    size_t lines_logged;
  } cases[] = {
      {"no version: one fragment", false, both, {}, true, map_of({{whole, fragment(std::nullopt, std::nullopt)}}), 0},
      {"not a voter: cut where the version changes",
       true,
       both,
       {},
       false,
       map_of(
           {{part("", "m"), fragment(v(0x10, 9), std::nullopt)}, {part("m", ""), fragment(v(0x20, 7), std::nullopt)}}),
       0},
      {"a voter: cut where the common version changes too", true, both, {}, true, canonical, 0},
      {"a branch the table lacks comes from the ack", true, only_x, only_y, true, canonical, 0},
      {"a branch neither holds counts as 0 where it is needed", true, only_x, {}, true, unknown_y, 1},
  };
  for (const auto &c : cases) {
    contract_ack_t ack(st::secondary_need_primary);
    if (c.has_version)
      ack.version = version;
    ack.branch_history = c.ack_history;
    // Made anew in each pass, before the call, so that the count covers that case alone.
    test_support::captured_log_t log;
    EXPECT_EQ(fragment_ack(whole, ack, current, c.table_history, c.use_canonical), c.expected) << c.what;
    EXPECT_EQ(log.lines.size(), c.lines_logged) << c.what;
  }
}

}  // namespace fragment_ack_test
}  // namespace

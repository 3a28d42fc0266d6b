// The resolution of the vector clocks of releases 1.14 and 1.15: the largest counter total wins, ties go to the
// first value in stamp order, and the 1.16 timestamp follows the total; clocks that break the invariants stop.

#include "persist/migrate/migrate_v1_14.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace migrate_v1_14_test {

using metadata_v1_14::vclock_stamp_t;
using metadata_v1_14::vclock_t;

uuid_u server(uint8_t b) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = b;
  return u;
}

vclock_stamp_t stamp(const std::vector<std::pair<uint8_t, int32_t>> &entries) {
  vclock_stamp_t out;
  for (const auto &[b, counter] : entries) out[server(b)] = counter;
  return out;
}

TEST(ResolveVclockTest, LargestTotalThenFirstInStampOrder) {
  struct case_t {
    const char *what;
    std::vector<std::pair<vclock_stamp_t, std::string>> values;
    std::string winner;
    int64_t total;
  };
  const std::vector<case_t> cases = {
      {"one value", {{stamp({{1, 3}}), "a"}}, "a", 3},
      {"an empty stamp sums to 0", {{stamp({}), "a"}}, "a", 0},
      {"the larger total", {{stamp({{1, 1}}), "a"}, {stamp({{2, 1}, {3, 1}}), "b"}}, "b", 2},
      // Stamps order entry by entry: {1: 2} comes before {2: 2}, so it wins the tie.
      {"a tie goes to the first stamp", {{stamp({{2, 2}}), "later"}, {stamp({{1, 2}}), "first"}}, "first", 2},
      // A stamp that is a prefix of another comes first.
      {"a prefix comes first", {{stamp({{1, 1}, {2, 0}}), "longer"}, {stamp({{1, 1}}), "prefix"}}, "prefix", 1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    vclock_t<std::string> clock;
    for (const auto &[s, v] : c.values) clock.values.emplace(s, v);
    int64_t total = -7;
    EXPECT_EQ(c.winner, resolve_vclock(clock, &total));
    EXPECT_EQ(c.total, total);
    const versioned_t<std::string> versioned =
        vclock_to_versioned<std::string, std::string>(clock, [](const std::string &s) { return s + "!"; });
    EXPECT_EQ(c.winner + "!", versioned.get_ref());
    EXPECT_EQ(INT64_MIN + 1 + c.total, versioned.get_timestamp());
    EXPECT_FALSE(versioned.get_tiebreaker().is_nil());
  }
}

TEST(ResolveVclockTest, BrokenClocksStop) {
  EXPECT_TRUE(test_support::stops_with([] { resolve_vclock(vclock_t<std::string>()); },
                                       "Guarantee failed: [!vclock.values.empty()] "));
  vclock_t<std::string> negative;
  negative.values.emplace(stamp({{1, 3}, {2, -5}}), "a");
  EXPECT_TRUE(test_support::stops_with([&] { resolve_vclock(negative); }, "Guarantee failed: [total >= 0] "));
}

TEST(ResolveVclockTest, AuthKeyKeepsItsBytes) {
  vclock_t<metadata_v1_14::auth_key_t> clock;
  clock.values.emplace(stamp({{1, 4}}), metadata_v1_14::auth_key_t{std::string("k\0ey", 4)});
  const metadata_v1_16::auth_semilattice_metadata_t out = migrate_auth_v1_14_to_v1_16(clock);
  EXPECT_EQ(std::string("k\0ey", 4), out.auth_key.get_ref().key);
  EXPECT_EQ(INT64_MIN + 5, out.auth_key.get_timestamp());
}

}  // namespace migrate_v1_14_test
}  // namespace

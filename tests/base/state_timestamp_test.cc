// State timestamps: the step to the next write, the end-of-branch timestamp, counting the writes between two
// timestamps (and refusing to count backwards), and the byte form.

#include "base/state_timestamp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"

namespace {
namespace state_timestamp_test {

constexpr state_timestamp_t ts(uint64_t n) { return state_timestamp_t{n}; }

TEST(StateTimestampTest, NextAndMax) {
  EXPECT_EQ(state_timestamp_t::zero().next(), ts(1));
  EXPECT_EQ(ts(41).next(), ts(42));
  EXPECT_EQ(ts(UINT64_MAX - 1).next(), state_timestamp_t::max());
  EXPECT_EQ(state_timestamp_t::max().num, UINT64_MAX);
  // Compared as unsigned counters: the top bit does not make a timestamp earlier.
  for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(1) << 63, UINT64_MAX - 1}) {
    EXPECT_LT(ts(n), state_timestamp_t::max()) << n;
    EXPECT_GT(ts(n).next(), ts(n)) << n;
  }
}

TEST(StateTimestampTest, CountSince) {
  struct case_t {
    uint64_t later, since, count;
  };
  const std::vector<case_t> cases = {
      {0, 0, 0}, {7, 7, 0}, {12, 7, 5}, {UINT64_MAX, 0, UINT64_MAX}, {uint64_t(1) << 63, (uint64_t(1) << 63) - 1, 1},
  };
  for (const case_t &c : cases) EXPECT_EQ(ts(c.later).count_since(ts(c.since)), c.count) << c.later << " " << c.since;
}

TEST(StateTimestampDeathTest, CountSinceALaterTimestampStops) {
  EXPECT_DEATH(ts(7).count_since(ts(8)), "Guarantee failed: \\[\\*this >= since\\]");
  EXPECT_DEATH(ts(0).count_since(state_timestamp_t::max()), "Guarantee failed: \\[\\*this >= since\\]");
}

TEST(StateTimestampTest, EightBytesLittleEndian) {
  const state_timestamp_t t = ts(0x0102030405060708);
  EXPECT_EQ(archive_test::serialized(t), archive_test::le64(0x0102030405060708));
  state_timestamp_t back;
  EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(archive_test::le64(0x0102030405060708), &back),
            archive_result_t::SUCCESS);
  EXPECT_EQ(back, t);
  EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(std::string(7, '\0'), &back), archive_result_t::SOCK_EOF);
}

}  // namespace state_timestamp_test
}  // namespace

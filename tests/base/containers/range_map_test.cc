// Range maps: updates that split the zones they cut and merge equal neighbours, visits clipped to an interval, and
// the byte form with its refusal of edges that do not ascend.

#include "base/containers/range_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/expect_stop.hpp"
#include "support/little_endian.hpp"

namespace {
namespace range_map_test {

using archive_test::read_as;
using archive_test::serialized;
using test_support::le32;

typedef range_map_t<int32_t, int32_t> map_t;
// Each triple is left edge, right edge, value. The right edge is exclusive, so neighbouring zones
// share a number.
typedef std::vector<std::tuple<int32_t, int32_t, int32_t>> zones_t;

// Records what a visit reports, in visiting order, so one comparison checks the edges, the values
// and how the zones are divided.
zones_t zones_of(const map_t &map, int32_t left, int32_t right) {
  zones_t out;
  map.visit(left, right, [&](const int32_t &l, const int32_t &r, const int32_t &v) { out.emplace_back(l, r, v); });
  return out;
}

TEST(RangeMapTest, UpdatesSplitAndMerge) {
  struct update_t {
    int32_t left, right, add;
  };
  struct case_t {
    const char *name;
    std::vector<update_t> updates;
    zones_t zones;
  };
  // Each case starts from one zone, 0 to 10, holding 0. In "two overlapping", adding 1 over 2 to 6
  // and then over 4 to 8 reaches the stretch 4 to 6 twice, hence the 2 there. In "merged with the
  // zone on the left only", the last update turns 2 to 4 into 1, which joins 0 to 2, while 4 to 5
  // still holds 0 and keeps 5 to 6 apart.
  const case_t cases[] = {
      {"nothing", {}, {{0, 10, 0}}},
      {"the middle", {{2, 5, 1}}, {{0, 2, 0}, {2, 5, 1}, {5, 10, 0}}},
      {"the left end", {{0, 3, 1}}, {{0, 3, 1}, {3, 10, 0}}},
      {"the right end", {{7, 10, 1}}, {{0, 7, 0}, {7, 10, 1}}},
      {"back to equal values: all merged", {{2, 5, 1}, {2, 5, -1}}, {{0, 10, 0}}},
      {"two overlapping", {{2, 6, 1}, {4, 8, 1}}, {{0, 2, 0}, {2, 4, 1}, {4, 6, 2}, {6, 8, 1}, {8, 10, 0}}},
      {"merged with the zone on the left only",
       {{0, 2, 1}, {5, 6, 1}, {2, 4, 1}},
       {{0, 4, 1}, {4, 5, 0}, {5, 6, 1}, {6, 10, 0}}},
      {"an empty interval changes nothing", {{4, 4, 7}}, {{0, 10, 0}}},
      {"a zone that ends where the update ends", {{0, 5, 1}, {3, 5, 1}}, {{0, 3, 1}, {3, 5, 2}, {5, 10, 0}}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    map_t map(0, 10, 0);
    // The callback changes the value in place and sees neither edges nor neighbours; splitting
    // before it and merging after it are up to the map.
    for (const update_t &u : c.updates) map.update(u.left, u.right, [&](int32_t *v) { *v += u.add; });
    EXPECT_EQ(c.zones, zones_of(map, 0, 10));
  }
}

TEST(RangeMapTest, VisitsAreClippedAndUpdatesStayInside) {
  map_t map(0, 10, 0);
  map.update(2, 5, [](int32_t *v) { *v = 1; });
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separators of macro arguments.
  EXPECT_EQ((zones_t{{1, 2, 0}, {2, 5, 1}, {5, 6, 0}}), zones_of(map, 1, 6));
  EXPECT_EQ((zones_t{{3, 4, 1}}), zones_of(map, 3, 4));
  EXPECT_EQ(zones_t{}, zones_of(map, 4, 4));
  EXPECT_EQ(0, map.left_edge());
  EXPECT_EQ(10, map.right_edge());
  // Equal edges are allowed and give a map without zones. Visiting 0 to 10 reaches past both of
  // its edges and reports nothing, whereas an update past an edge, as below, stops the process.
  EXPECT_EQ(zones_t{}, zones_of(map_t(3, 3, 9), 0, 10));
  EXPECT_TRUE(test_support::stops_with([] { map_t(0, 10, 0).update(5, 11, [](int32_t *) {}); },
                                       "Updating a range map outside it."));
  EXPECT_TRUE(test_support::stops_with([] { map_t(5, 4, 0); }, "A range map's right edge lies below its left edge."));
}

TEST(RangeMapTest, Bytes) {
  map_t map(-1, 10, 0);
  map.update(2, 5, [](int32_t *v) { *v = 7; });
  // The byte form is the left edge, a variable-length count, then a right edge and a value for
  // each zone. A zone's left edge isn't stored, since it is the right edge of the zone before.
  // Three zones make 4 + 1 + 3 * 8 = 29 bytes.
  const std::string bytes = le32(-1) + "\x03" + le32(2) + le32(0) + le32(5) + le32(7) + le32(10) + le32(0);
  EXPECT_EQ(bytes, serialized(map));
  map_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(bytes, &back));
  EXPECT_EQ(map, back);
  // Cuts at 0 to 28 bytes cover an end inside the left edge, before the count, and inside or
  // between the zones. Each must be reported as short input, not as a range error.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<cluster_version_t::CLUSTER>(bytes.substr(0, cut), &back)) << cut;

  struct case_t {
    const char *name;
    std::string bytes;
    archive_result_t expected;
  };
  // The zero count is added as a char because a string literal holding just a null byte would
  // append nothing. Counts carry seven bits a byte, lowest first: 80 80 80 80 10 is 2^32, one too
  // many, while ff ff ff ff 0f is 2^32 - 1, which passes the range check and then finds no zones
  // to read.
  const case_t cases[] = {
      {"no zones", le32(4) + '\0', archive_result_t::SUCCESS},
      {"a zone ending at the left edge", le32(4) + "\x01" + le32(4) + le32(0), archive_result_t::RANGE_ERROR},
      {"a zone ending below the left edge", le32(4) + "\x01" + le32(3) + le32(0), archive_result_t::RANGE_ERROR},
      {"edges out of order", le32(0) + "\x02" + le32(5) + le32(0) + le32(3) + le32(0), archive_result_t::RANGE_ERROR},
      {"a count above 32 bits", le32(0) + "\x80\x80\x80\x80\x10", archive_result_t::RANGE_ERROR},
      // A large count with nothing behind it fails as short, without making room for the zones first.
      {"a large count, no zones", le32(0) + "\xff\xff\xff\xff\x0f", archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    map_t out;
    EXPECT_EQ(c.expected, read_as<cluster_version_t::CLUSTER>(c.bytes, &out));
  }
}

}  // namespace range_map_test
}  // namespace

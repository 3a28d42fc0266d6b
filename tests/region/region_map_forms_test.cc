// The byte form and debug text of region maps: bytes laid out by hand for maps of several key and hash steps, the
// round trip, and the reader's answers to cut-short, failing and malformed input (edges that do not tile a region).

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "region/region_map.hpp"

namespace {
namespace region_map_forms_test {

using archive_test::le64;
using archive_test::serialized;

constexpr cluster_version_t current = cluster_version_t::CLUSTER;

// A value with a text of its own, so that the map's debug text shows where each value goes.
struct tag_t {
  uint64_t n = 0;
  bool operator==(const tag_t &other) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const tag_t &t) {
  serialize<W>(wm, t.n);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, tag_t *t) {
  return deserialize<W>(s, &t->n);
}

void debug_print(printf_buffer_t *buf, const tag_t &t) { buf->appendf("t%llu", static_cast<unsigned long long>(t.n)); }

using map_t = region_map_t<tag_t>;

key_range_t range(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

key_range_t from(const std::string &left) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t());
}

// A bounded right bound (or the left edge): flag 0, the length, the bytes.
std::string bound(const std::string &key) { return std::string(1, '\0') + std::string(1, char(key.size())) + key; }
const std::string unbounded = std::string("\x01\x00", 2);

std::string value(uint64_t n) { return le64(n); }

// Keys ["a", +inf) over hashes [0, 2^63): ["a", "m") holds 1 below 2^62 and 2 above, ["m", +inf) holds 3.
map_t two_key_steps() {
  map_t m(region_t(from("a")), tag_t{3});
  m.update(region_t(0, uint64_t(1) << 62, range("a", "m")), tag_t{1});
  m.update(region_t(uint64_t(1) << 62, HASH_REGION_HASH_SIZE, range("a", "m")), tag_t{2});
  return m;
}

std::string two_key_steps_bytes() {
  return bound("a") + "\x02" + bound("m") + le64(0) + "\x02" + le64(uint64_t(1) << 62) + value(1) +
         le64(HASH_REGION_HASH_SIZE) + value(2) + unbounded + le64(0) + "\x01" + le64(HASH_REGION_HASH_SIZE) +
         value(3) + le64(0) + le64(HASH_REGION_HASH_SIZE);
}

archive_result_t read(const std::string &bytes, map_t *out) { return archive_test::read_as<current>(bytes, out); }

TEST(RegionMapFormsTest, LaidOutAsLeftEdgeKeyStepsAndHashRange) {
  const map_t m = two_key_steps();
  EXPECT_EQ(serialized(m), two_key_steps_bytes());

  // One key step with one hash step.
  const map_t one(region_t(uint64_t(5), uint64_t(9), range("b", "c")), tag_t{7});
  EXPECT_EQ(serialized(one),
            bound("b") + "\x01" + bound("c") + le64(5) + "\x01" + le64(9) + value(7) + le64(5) + le64(9));

  // The empty map: its left edge, no key steps, its hash range.
  EXPECT_EQ(serialized(map_t()), bound("") + std::string(1, '\0') + le64(0) + le64(0));

  for (const map_t &original : {m, one, map_t()}) {
    for (cluster_version_t v : {cluster_version_t::v1_14, cluster_version_t::v2_1, cluster_version_t::v2_3}) {
      map_t back(region_t::universe(), tag_t{99});
      archive_test::scripted_read_stream_t s({serialized(original)});
      ASSERT_EQ(deserialize_for_version(v, &s, &back), archive_result_t::SUCCESS);
      EXPECT_EQ(back, original);
      EXPECT_EQ(back.get_domain(), original.get_domain());
    }
  }
}

TEST(RegionMapFormsTest, CutShortOrFailingStreams) {
  const std::string bytes = two_key_steps_bytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    map_t back;
    EXPECT_EQ(read(bytes.substr(0, n), &back), archive_result_t::SOCK_EOF) << n;
    EXPECT_EQ(back, map_t()) << n;
    archive_test::failing_read_stream_t failing(bytes.substr(0, n));
    EXPECT_EQ(deserialize<current>(&failing, &back), archive_result_t::SOCK_ERROR) << n;
  }
}

TEST(RegionMapFormsTest, EdgesThatDoNotTileARegionAreRangeErrors) {
  const std::string full = le64(0) + le64(HASH_REGION_HASH_SIZE);
  // One key step ["a", "m") with one hash step of value 1, from the pieces given.
  auto one_step = [&](const std::string &left, const std::string &right, const std::string &hash_steps,
                      const std::string &hash_range) { return left + "\x01" + right + hash_steps + hash_range; };
  const std::string good_hash = le64(0) + "\x01" + le64(HASH_REGION_HASH_SIZE) + value(1);
  struct case_t {
    const char *what;
    std::string bytes;
  };
  const std::vector<case_t> cases = {
      {"left edge flag 2", std::string("\x02\x01") + "a" + "\x01" + bound("m") + good_hash + full},
      {"right edge flag 2", one_step(bound("a"), std::string("\x02\x01") + "m", good_hash, full)},
      {"unbounded left edge", one_step(unbounded, bound("m"), good_hash, full)},
      {"right edge at the left edge", one_step(bound("m"), bound("m"), good_hash, full)},
      {"right edge below the left edge", one_step(bound("m"), bound("a"), good_hash, full)},
      {"key step after an unbounded one", bound("a") + "\x02" + unbounded + good_hash + bound("z") + good_hash + full},
      {"key steps out of order", bound("a") + "\x02" + bound("m") + good_hash + bound("c") + good_hash + full},
      {"no hash steps", one_step(bound("a"), bound("m"), le64(0) + std::string(1, '\0'), full)},
      {"hash steps out of order",
       one_step(bound("a"), bound("m"), le64(0) + "\x02" + le64(100) + value(1) + le64(50) + value(2), full)},
      {"empty hash step", one_step(bound("a"), bound("m"), le64(7) + "\x01" + le64(7) + value(1), le64(7) + le64(7))},
      {"hash steps begin off the hash range",
       one_step(bound("a"), bound("m"), le64(1) + "\x01" + le64(HASH_REGION_HASH_SIZE) + value(1), full)},
      {"hash steps end short of the hash range",
       one_step(bound("a"), bound("m"), le64(0) + "\x01" + le64(100) + value(1), full)},
      {"hash range beyond the hash space",
       one_step(bound("a"), bound("m"), le64(0) + "\x01" + le64(HASH_REGION_HASH_SIZE + 1) + value(1),
                le64(0) + le64(HASH_REGION_HASH_SIZE + 1))},
      {"key step count of 2^32", bound("a") + std::string("\x80\x80\x80\x80\x10", 5) + good_hash + full},
      {"hash step count of 2^32",
       one_step(bound("a"), bound("m"), le64(0) + std::string("\x80\x80\x80\x80\x10", 5) + value(1), full)},
  };
  for (const case_t &c : cases) {
    map_t back(region_t::universe(), tag_t{1});
    EXPECT_EQ(read(c.bytes, &back), archive_result_t::RANGE_ERROR) << c.what;
    EXPECT_EQ(back, map_t()) << c.what;
  }
  // The same pieces put together soundly read back.
  map_t back;
  ASSERT_EQ(read(one_step(bound("a"), bound("m"), good_hash, full), &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back, map_t(region_t(range("a", "m")), tag_t{1}));
}

TEST(RegionMapFormsTest, DebugText) {
  printf_buffer_t buf;
  debug_print(&buf, two_key_steps());
  EXPECT_STREQ(buf.c_str(),
               "| \"a\" {| \"0\" {t1} \"4611686018427387904\" {t2} \"9223372036854775808\" |} \"m\" "
               "{| \"0\" {t3} \"9223372036854775808\" |} +inf |");
  printf_buffer_t empty;
  debug_print(&empty, map_t());
  EXPECT_STREQ(empty.c_str(), "| \"\" |");
}

}  // namespace region_map_forms_test
}  // namespace

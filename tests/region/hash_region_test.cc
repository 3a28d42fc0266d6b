// Regions: the key hash, construction and emptiness, order, key membership, overlap and intersection, the join of
// regions into one rectangle, and the archive and debug forms.

#include "region/hash_region.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/random.hpp"
#include "support/expect_stop.hpp"

// Failure messages show regions in their debug form.
void PrintTo(const region_t &r, std::ostream *os) {
  // GoogleTest finds PrintTo through the namespaces of its argument, so this overload stands
  // outside the anonymous namespace that holds the tests.
  printf_buffer_t buf;
  debug_print(&buf, r);
  *os << buf.c_str();
}

namespace {
namespace hash_region_test {

store_key_t k(const std::string &s) { return store_key_t(s); }

// [left, right).
key_range_t range(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, k(left), key_range_t::open, k(right));
}

// [left, +inf).
key_range_t from(const std::string &left) {
  // With a right bound of kind none there is no right key, so the empty key passed beside it is
  // only a filler.
  return key_range_t(key_range_t::closed, k(left), key_range_t::none, store_key_t());
}

// CPU shard n over a key range.
region_t shard(int n, const key_range_t &keys) {
  // Shard 7 ends at the size of the hash space rather than at eight widths, so the shards 0 to 7
  // reach the end whatever the division leaves over. Each other shard ends where the next one
  // begins.
  return region_t(n * CPU_SHARD_WIDTH, n == 7 ? HASH_REGION_HASH_SIZE : (n + 1) * CPU_SHARD_WIDTH, keys);
}

std::string le64(uint64_t v) {
  std::string s;
  // Low byte first, whatever the byte order of the machine: 0x0102 gives 02 01 and then six zero
  // bytes.
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One expected value is checked through three entry points, raw bytes, a store key and a key in
// block layout, because they must agree on the shard a key belongs to. The cases include both
// extremes of length, and a zero byte that a string-terminated hash would miss.
TEST(HashRegionTest, KeyHashValues) {
  struct case_t {
    std::string key;
    uint64_t hash;
  };
  const std::vector<case_t> cases = {
      {"", 0x47A59E381FB2DC06ULL},
      {"abc", 0x1D846E482D2D9FBCULL},
      {"a", 0x6DFA347078712A5DULL},
      {std::string(1, '\0'), 0x00AE9CD058712A5DULL},
      {std::string(MAX_KEY_SIZE, '\xFF'), 0x4DFC9268E17AE4F8ULL},
  };
  for (const case_t &c : cases) {
    // The length is passed explicitly, so the key made of one zero byte is hashed as one byte and
    // not as the empty key.
    EXPECT_EQ(c.hash, hash_region_hasher(reinterpret_cast<const uint8_t *>(c.key.data()), c.key.size())) << c.key;
    const store_key_t key(c.key);
    EXPECT_EQ(c.hash, hash_store_key(key)) << c.key;
    // The same key laid out as in a node block: the size byte is not hashed.
    std::string block(1, static_cast<char>(c.key.size()));
    block += c.key;
    EXPECT_EQ(c.hash, hash_btree_key(reinterpret_cast<const btree_key_t *>(block.data()))) << c.key;
  }

  // The top bit is always clear, and the hash depends on the byte order.
  std::set<uint64_t> seen;
  // Random keys of 1 to 16 bytes repeat now and then. About 125 of the 2000 have a single byte,
  // and with 256 possible values some 26 of those are repeats. The bound of 1900 distinct hashes
  // below leaves room for that.
  for (int i = 0; i < 2000; ++i) {
    uint8_t bytes[16];
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(randint(256));
    const uint64_t h = hash_region_hasher(bytes, 1 + randint(16));
    EXPECT_LT(h, HASH_REGION_HASH_SIZE);
    seen.insert(h);
  }
  EXPECT_GT(seen.size(), 1900u);
  EXPECT_NE(hash_store_key(k("ab")), hash_store_key(k("ba")));
}

// The constructor with only a key range takes the whole hash space, while the default one gives
// the empty region with both hash bounds at 0.
TEST(HashRegionTest, ConstructionAndEmptiness) {
  const region_t whole(range("a", "m"));
  EXPECT_EQ(0u, whole.beg);
  EXPECT_EQ(HASH_REGION_HASH_SIZE, whole.end);
  EXPECT_EQ(range("a", "m"), whole.inner);
  EXPECT_FALSE(region_is_empty(whole));

  const region_t empty;
  EXPECT_EQ(0u, empty.beg);
  EXPECT_EQ(0u, empty.end);
  EXPECT_TRUE(empty.inner.is_empty());
  EXPECT_TRUE(region_is_empty(empty));

  // The fields are changed after construction because the constructors stop on an empty part.
  // Either part being empty is enough: first the hashes become [5, 5) with keys left, then the
  // keys become ["a", "a") with hash 5 left.
  region_t r(5, 6, range("a", "b"));
  EXPECT_FALSE(region_is_empty(r));
  r.end = 5;
  EXPECT_TRUE(region_is_empty(r));  // no hash values
  r = region_t(5, 6, range("a", "b"));
  r.inner.right = key_range_t::right_bound_t(k("a"));
  EXPECT_TRUE(region_is_empty(r));  // no keys

  const region_t universe = region_t::universe();
  EXPECT_EQ(region_t(0, HASH_REGION_HASH_SIZE, key_range_t::universe()), universe);
}

TEST(HashRegionTest, ConstructorsRefuseEmptyParts) {
  struct case_t {
    // A plain function pointer, so the lambdas below can capture nothing and each builds its
    // region itself.
    void (*body)();
    const char *text;
  };
  // The expected text tells which check stopped the constructor: the first two cases have an empty
  // key range, the last two a hash range that is empty (2, 2) or reversed (3, 2).
  const std::vector<case_t> cases = {
      {[] { region_t r(range("a", "a")); }, "Guarantee failed: [!region_is_empty(inner)] "},
      {[] { region_t r(1, 2, range("b", "b")); }, "Guarantee failed: [!region_is_empty(inner)] "},
      {[] { region_t r(2, 2, range("a", "b")); }, "Guarantee failed: [beg < end] "},
      {[] { region_t r(3, 2, range("a", "b")); }, "Guarantee failed: [beg < end] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.text));
  }
}

// At equal hash bounds the left key decides, then the right bound, with an unbounded one after
// every bounded one: ["a", "b"), ["a", "c"), ["a", +inf), ["b", "c").
TEST(HashRegionTest, OrderIsHashBeginThenEndThenKeys) {
  // Listed in ascending order.
  const std::vector<region_t> ordered = {
      region_t(),
      region_t(0, 10, range("b", "c")),
      region_t(0, 20, range("a", "b")),
      region_t(0, 20, range("a", "c")),
      region_t(0, 20, from("a")),
      region_t(0, 20, range("b", "c")),
      region_t(1, 2, range("a", "b")),
  };
  // Every pair is compared both ways round, and each region with itself, so the order is shown to
  // be strict and to agree with equality.
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(i < j, ordered[i] < ordered[j]) << i << " " << j;
      EXPECT_EQ(i == j, ordered[i] == ordered[j]) << i << " " << j;
    }
  }
}

TEST(HashRegionTest, ContainsKeyNeedsTheHashAndTheKey) {
  const store_key_t key = k("abc");
  // The hash of "abc" is 0x1D846E482D2D9FBC by the table above, far from both ends of the hash
  // space, so h - 1 and h + 2 below stay within it.
  const uint64_t h = hash_store_key(key);
  EXPECT_TRUE(region_contains_key(region_t(range("a", "b")), key));
  // One hash value and the keys from "abc" up to "abd" still hold the key, since both left ends
  // are included.
  EXPECT_TRUE(region_contains_key(region_t(h, h + 1, range("abc", "abd")), key));
  EXPECT_FALSE(region_contains_key(region_t(h + 1, h + 2, range("a", "b")), key));
  EXPECT_FALSE(region_contains_key(region_t(h - 1, h, range("a", "b")), key));  // end is excluded
  EXPECT_FALSE(region_contains_key(region_t(range("abd", "b")), key));
  EXPECT_FALSE(region_contains_key(region_t(range("a", "abc")), key));
  // The empty region does not hold even the smallest key, the empty one.
  EXPECT_FALSE(region_contains_key(region_t(), store_key_t()));

  // Every key is in exactly one of the CPU shards of a range that holds it.
  for (const char *name : {"", "a", "abc", "zzz", "\xFF\xFF"}) {
    int holders = 0;
    // Each answer adds 0 or 1. A sum of 0 would mean a gap between the shards, and a sum above 1
    // an overlap.
    for (int n = 0; n < 8; ++n) holders += region_contains_key(shard(n, key_range_t::universe()), k(name));
    EXPECT_EQ(1, holders) << name;
  }
}

TEST(HashRegionTest, OverlapIntersectionAndSuperset) {
  const region_t a(0, 100, range("a", "m"));
  const region_t b(50, 200, from("f"));
  EXPECT_TRUE(regions_overlap(a, b));
  // Each side takes the later begin and the earlier end: hashes max(0, 50) to min(100, 200), keys
  // "f" to "m", as the unbounded end of b yields to the bounded one of a.
  EXPECT_EQ(region_t(50, 100, range("f", "m")), region_intersection(a, b));
  EXPECT_EQ(region_intersection(a, b), region_intersection(b, a));

  struct disjoint_t {
    region_t x, y;
  };
  const std::vector<disjoint_t> disjoint = {
      {region_t(0, 50, range("a", "m")), region_t(50, 60, range("a", "m"))},  // touching hash ranges
      {region_t(0, 50, range("a", "m")), region_t(0, 50, from("m"))},         // touching key ranges
      {region_t(0, 50, range("a", "m")), region_t()},
  };
  for (const disjoint_t &d : disjoint) {
    EXPECT_FALSE(regions_overlap(d.x, d.y));
    // Disjoint regions must give exactly the default region. Bounds left over from the
    // computation, such as hashes [50, 50) in the first case, would be empty too but would not
    // compare equal to it.
    EXPECT_EQ(region_t(), region_intersection(d.x, d.y));
    EXPECT_TRUE(region_is_empty(region_intersection(d.y, d.x)));
  }

  // Bounds may coincide, and the empty region lies within any other. The refusals further down
  // each exceed a on one side only: 101 is past its hash end of 100, and "n" is past its key end
  // of "m".
  EXPECT_TRUE(region_is_superset(a, region_t(10, 20, range("b", "c"))));
  EXPECT_TRUE(region_is_superset(a, a));
  EXPECT_TRUE(region_is_superset(a, region_t()));
  EXPECT_TRUE(region_is_superset(region_t::universe(), b));
  EXPECT_FALSE(region_is_superset(a, b));
  EXPECT_FALSE(region_is_superset(a, region_t(10, 101, range("b", "c"))));
  EXPECT_FALSE(region_is_superset(a, region_t(10, 20, range("b", "n"))));
  EXPECT_FALSE(region_is_superset(region_t(), a));
}

// Splits `whole` into a grid at the given hash and key cuts, in a shuffled order.
std::vector<region_t> split(const region_t &whole, const std::vector<uint64_t> &hash_cuts,
                            const std::vector<std::string> &key_cuts) {
  // The cuts must ascend and lie strictly inside the region, because a cut on an edge or a
  // repeated one would make an empty piece, which the region constructor refuses.
  std::vector<uint64_t> hashes = {whole.beg};
  hashes.insert(hashes.end(), hash_cuts.begin(), hash_cuts.end());
  hashes.push_back(whole.end);
  std::vector<key_range_t> keys;
  store_key_t left = whole.inner.left;
  for (const std::string &cut : key_cuts) {
    keys.push_back(key_range_t(key_range_t::closed, left, key_range_t::open, k(cut)));
    left = k(cut);
  }
  // The last key range is put together field by field so that it takes over the right bound of the
  // whole as it is, bounded or not.
  key_range_t last;
  last.left = left;
  last.right = whole.inner.right;
  keys.push_back(last);

  std::vector<region_t> pieces;
  for (size_t i = 0; i + 1 < hashes.size(); ++i) {
    for (const key_range_t &kr : keys) pieces.push_back(region_t(hashes[i], hashes[i + 1], kr));
  }
  // The shuffle is fixed, so a failure repeats. With 12 pieces numbered 0 to 11, reversing and
  // then rotating by 4 gives 7, 6, down to 0, then 11, 10, 9, 8, so neither the first nor the last
  // piece is at its old place. A single piece stays put.
  std::reverse(pieces.begin(), pieces.end());
  std::rotate(pieces.begin(), pieces.begin() + pieces.size() / 3, pieces.end());
  return pieces;
}

TEST(HashRegionTest, JoinOfAnExactTilingGivesTheRectangle) {
  struct case_t {
    region_t whole;
    std::vector<uint64_t> hash_cuts;
    std::vector<std::string> key_cuts;
  };
  // The cases cut nothing, hashes only, keys only, and both. The fourth has 3 hash cuts and 2 key
  // cuts, so 4 times 3 pieces. The last one leaves slivers one hash wide at both ends of the hash
  // space, and a key range that starts at the longest key of 0xFF bytes.
  const std::vector<case_t> cases = {
      {region_t(range("a", "z")), {}, {}},
      {region_t(range("a", "z")), {CPU_SHARD_WIDTH, 2 * CPU_SHARD_WIDTH}, {}},
      {region_t(10, 90, range("b", "y")), {}, {"c", "d", "m"}},
      {region_t(10, 90, from("b")), {20, 21, 50}, {"c", "m"}},
      {region_t::universe(), {1, HASH_REGION_HASH_SIZE - 1}, {"a", std::string(MAX_KEY_SIZE, '\xFF')}},
  };
  for (const case_t &c : cases) {
    const std::vector<region_t> pieces = split(c.whole, c.hash_cuts, c.key_cuts);
    region_t out;
    EXPECT_EQ(REGION_JOIN_OK, region_join(pieces, &out)) << pieces.size();
    EXPECT_EQ(c.whole, out);
  }

  // The eight CPU shards of one key range join into the region that the constructor without hash
  // bounds builds.
  std::vector<region_t> shards;
  for (int n = 0; n < 8; ++n) shards.push_back(shard(n, range("k", "q")));
  region_t out;
  EXPECT_EQ(REGION_JOIN_OK, region_join(shards, &out));
  EXPECT_EQ(region_t(range("k", "q")), out);
}

TEST(HashRegionTest, JoinFindsOverlapsAndGaps) {
  const key_range_t keys = range("k", "q");
  struct case_t {
    std::vector<region_t> regions;
    region_join_result_t expected;
  };
  // Overlaps and gaps are tried along the hashes and along the keys. Hashes [0, 10) and [5, 20)
  // share [5, 10), and keys up to "m" and from "l" share ["l", "m"), while keys up to "m" and from
  // "n" leave ["m", "n") uncovered.
  const std::vector<case_t> cases = {
      {{shard(3, keys), shard(3, keys)}, REGION_JOIN_OVERLAP},
      {{shard(0, keys), shard(2, keys)}, REGION_JOIN_GAP},
      {{region_t(0, 10, range("a", "m")), region_t(5, 20, range("a", "m"))}, REGION_JOIN_OVERLAP},
      {{region_t(0, 10, range("a", "m")), region_t(0, 10, range("l", "z"))}, REGION_JOIN_OVERLAP},
      {{region_t(0, 10, range("a", "m")), region_t(0, 10, range("n", "z"))}, REGION_JOIN_GAP},
      // An L shape: its bounding rectangle has a hole.
      {{region_t(0, 10, range("a", "m")), region_t(0, 10, range("m", "z")), region_t(10, 20, range("a", "m"))},
       REGION_JOIN_GAP},
      // The last region covers a cell that an earlier one took.
      {{region_t(0, 10, range("a", "m")), region_t(10, 20, range("a", "z")), region_t(0, 20, from("m"))},
       REGION_JOIN_OVERLAP},
  };
  for (const case_t &c : cases) {
    // The output starts as a region that occurs in none of the inputs, so any write by a failed
    // join would show.
    region_t out(range("x", "y"));
    EXPECT_EQ(c.expected, region_join(c.regions, &out));
    EXPECT_EQ(region_t(range("x", "y")), out);  // untouched
  }
}

TEST(HashRegionTest, JoinOfNothingOrOfEmptyRegionsIsTheEmptyRegion) {
  // Built with one hash value and then emptied through its fields, as the constructor would stop
  // on [3, 3). The next one keeps its hash and loses its keys instead.
  region_t empty_hash(3, 4, range("a", "b"));
  empty_hash.end = 3;
  region_t empty_keys(3, 4, range("a", "b"));
  empty_keys.inner.right.key() = k("a");
  const std::vector<std::vector<region_t>> inputs = {
      {}, {region_t()}, {region_t(), region_t()}, {empty_hash}, {empty_keys, empty_keys},
  };
  for (const std::vector<region_t> &regions : inputs) {
    region_t out(range("x", "y"));
    EXPECT_EQ(REGION_JOIN_OK, region_join(regions, &out));
    // The result is the default region, not the bounds of the inputs: hashes [3, 3) or [3, 4) with
    // no keys must not come through.
    EXPECT_EQ(region_t(), out);
  }

  // Beside real regions, an empty one covers nothing, but its bounds still cut the grid: inside the rectangle they
  // add nothing, outside it they open a gap.
  region_t inside(0, 10, range("a", "b"));
  // Its bounds are now hashes 0 and 10 and the key "a", all of them already edges of the rectangle
  // joined below.
  inside.inner.right.key() = k("a");
  region_t out;
  EXPECT_EQ(REGION_JOIN_OK, region_join({region_t(0, 10, range("a", "m")), inside, region_t(0, 10, from("m"))}, &out));
  EXPECT_EQ(region_t(0, 10, from("a")), out);
  // The hash bounds of the default region are both 0, which is an edge of the rectangle already.
  // The gap therefore comes from its key bounds, which stretch the grid beyond the keys that the
  // two real regions cover.
  EXPECT_EQ(REGION_JOIN_GAP,
            region_join({region_t(0, 10, range("a", "m")), region_t(), region_t(0, 10, from("m"))}, &out));
}

TEST(HashRegionTest, SerializedFormAndRoundTrips) {
  const region_t r(0x0102030405060708ULL, HASH_REGION_HASH_SIZE, range("ab", "c"));
  // Two hash bounds of 8 bytes, then 6 bytes of keys: length 2 and "ab" for the left key, flag 0
  // for a bounded right end, length 1 and "c". The literal is split because a hex escape would
  // swallow the letters after it, and its length is given because it holds a zero byte.
  const std::string expected = le64(0x0102030405060708ULL) + le64(HASH_REGION_HASH_SIZE) +
                               std::string(
                                   "\x02"
                                   "ab"
                                   "\x00"
                                   "\x01"
                                   "c",
                                   6);
  EXPECT_EQ(expected, archive_test::serialized(r));

  for (const region_t &value : {r, region_t(), region_t::universe(), region_t(7, 8, from("zz"))}) {
    const std::string bytes = archive_test::serialized(value);
    // The same bytes must read back alike under each of these version numbers, as the form does
    // not depend on the version.
    for (int v = 2; v <= 8; ++v) {
      buffer_read_stream_t s(bytes.data(), bytes.size());
      region_t out(range("x", "y"));
      ASSERT_EQ(archive_result_t::SUCCESS, deserialize_for_version(static_cast<cluster_version_t>(v), &s, &out));
      EXPECT_EQ(value, out);
      // The reader must stop exactly at the end of the region, or whatever follows it in a stream
      // would be misread.
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), s.tell());
    }
  }
}

TEST(HashRegionTest, ReadRefusesBadHashRangesAndShortInput) {
  // Drops the two hash bounds of 8 bytes each and keeps the key part, so that the cases can put
  // other hash bounds before it.
  const std::string keys = archive_test::serialized(region_t(range("a", "b"))).substr(16);
  // Left key "b" and a bounded right end at "a", 5 bytes with the zero flag among them.
  const std::string inverted = std::string(
      "\x01"
      "b"
      "\x00\x01"
      "a",
      5);
  struct case_t {
    std::string bytes;
    archive_result_t expected;
  };
  // Equal hash bounds are refused at 5 but accepted at 0, where they are the form of the empty
  // region. A key length above the maximum is a range error even with no bytes after it, so the
  // length is checked before the key is read; otherwise the answer would be an end of input.
  const std::vector<case_t> cases = {
      {le64(5) + le64(5) + keys, archive_result_t::RANGE_ERROR},
      {le64(6) + le64(5) + keys, archive_result_t::RANGE_ERROR},
      {le64(1) + le64(0) + keys, archive_result_t::RANGE_ERROR},
      {le64(0) + le64(0) + keys, archive_result_t::SUCCESS},
      {le64(5) + le64(6) + keys, archive_result_t::SUCCESS},
      {le64(5), archive_result_t::SOCK_EOF},
      {le64(5) + le64(6).substr(0, 7), archive_result_t::SOCK_EOF},
      {le64(5) + le64(6) + keys.substr(0, keys.size() - 1), archive_result_t::SOCK_EOF},
      {le64(5) + le64(6) + std::string(1, static_cast<char>(MAX_KEY_SIZE + 1)), archive_result_t::RANGE_ERROR},
      // Keys whose bounded right end lies below the left key, under a hash range and under the empty one.
      {le64(5) + le64(6) + inverted, archive_result_t::RANGE_ERROR},
      {le64(0) + le64(0) + inverted, archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    buffer_read_stream_t s(c.bytes.data(), c.bytes.size());
    region_t out;
    EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&s, &out)) << c.bytes.size();
  }
}

TEST(HashRegionTest, DebugText) {
  printf_buffer_t buf;
  // The hash bounds appear in hexadecimal without padding and the keys in quotes, with +inf for an
  // unbounded right end. Both regions go into one buffer, as each call appends.
  debug_print(&buf, region_t(0x10, 0xff, range("a", "b")));
  buf.appendf(" ");
  debug_print(&buf, region_t(0, HASH_REGION_HASH_SIZE, from("a")));
  EXPECT_STREQ(
      "hash_region_t{beg: 0x10, end: 0xff, inner: [\"a\", \"b\")} "
      "hash_region_t{beg: 0x0, end: 0x8000000000000000, inner: [\"a\", +inf)}",
      buf.c_str());
}

}  // namespace hash_region_test
}  // namespace

// Key ranges: building them from bound kinds, the order of right ends, overlap, intersection, containment and text.

#include "btree/nodes/key_range.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/vector_stream.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace key_range_test {

using bound_t = key_range_t::bound_t;
using right_bound_t = key_range_t::right_bound_t;

// The key must fit in 250 bytes, since the string constructor of store_key_t stops the process on
// a longer one.
store_key_t k(const std::string &s) { return store_key_t(s); }

// With n = 250 these are the bytes of the greatest key, store_key_t::max(). With n = 249 they are
// a proper prefix of it, which sorts below it.
std::string ff(size_t n) { return std::string(n, '\xFF'); }

// [left, right) with a bounded right end.
key_range_t range(const std::string &left, const std::string &right) {
  // A closed left end and an open right end are stored unchanged, so both strings appear as they
  // are in r.left and r.right. Equal strings give an empty range such as ["c", "c").
  return key_range_t(key_range_t::closed, k(left), key_range_t::open, k(right));
}

// [left, +inf).
key_range_t from(const std::string &left) {
  // The kind none ignores its key, so the empty key here only fills the parameter.
  return key_range_t(key_range_t::closed, k(left), key_range_t::none, store_key_t());
}

std::string debug_text(const key_range_t &r) {
  // The text is copied by its length rather than up to the first zero byte, so a stray zero byte
  // in the output would show up in a comparison.
  printf_buffer_t buf;
  debug_print_key_range(&buf, r);
  return std::string(buf.c_str(), buf.size());
}

// Whatever kinds it is built from, a range is held as an inclusive left key and an exclusive right
// end. An open left end and a closed right end therefore have to be replaced by the successor of
// their key, and the cases check that result.
TEST(KeyRange, BuiltFromBoundKinds) {
  struct case_t {
    bound_t left_type;
    std::string left_key;
    bound_t right_type;
    std::string right_key;
    std::string left;   // expected left key
    bool unbounded;     // expected right end
    std::string right;  // its key when bounded
  };
  // The explicit length keeps the zero byte at the end; without it the string would stop there and
  // be just "a" or "b".
  const std::string a0("a\0", 2), b0("b\0", 2);
  // The successor of "a" is "a" plus a zero byte, as no key lies between the two. "ab" followed by
  // 248 bytes 0xFF already has 250 bytes and no room for another, so its successor drops the 0xFF
  // bytes and raises the "b", giving "ac".
  const std::vector<case_t> cases = {
      {key_range_t::closed, "a", key_range_t::open, "b", "a", false, "b"},
      {key_range_t::open, "a", key_range_t::open, "b", a0, false, "b"},
      {key_range_t::closed, "a", key_range_t::closed, "b", "a", false, b0},
      {key_range_t::none, "ignored", key_range_t::open, "b", "", false, "b"},
      {key_range_t::closed, "a", key_range_t::none, "ignored", "a", true, ""},
      {key_range_t::none, "x", key_range_t::none, "y", "", true, ""},
      // The greatest key has no successor: a closed right end there is unbounded.
      {key_range_t::closed, "a", key_range_t::closed, ff(250), "a", true, ""},
      {key_range_t::open, "ab" + ff(248), key_range_t::none, "", "ac", true, ""},
      // One key closed on both sides holds exactly that key.
      {key_range_t::closed, "m", key_range_t::closed, "m", "m", false, "m" + std::string(1, '\0')},
  };
  for (const case_t &c : cases) {
    // The keys are printed in quoted form because some hold zero or 0xFF bytes that would be
    // unreadable in a failure message.
    SCOPED_TRACE(testing::Message() << c.left_type << " " << k(c.left_key).to_quoted_string() << " " << c.right_type
                                    << " " << k(c.right_key).to_quoted_string());
    const key_range_t r(c.left_type, k(c.left_key), c.right_type, k(c.right_key));
    EXPECT_EQ(c.left, r.left.as_string());
    EXPECT_EQ(c.unbounded, r.right.unbounded);
    // An unbounded right end is expected to hold the empty key, so neither an ignored key nor the
    // greatest key from a closed end may be left behind in it.
    EXPECT_EQ(c.right, r.right.key().as_string());
  }

  EXPECT_EQ(key_range_t::universe(), key_range_t(key_range_t::none, k("x"), key_range_t::none, k("y")));

  // Nothing follows the greatest key: an open left end there gives the one empty range, whatever the right side.
  for (bound_t right_type : {key_range_t::open, key_range_t::closed, key_range_t::none}) {
    // The left end would need the successor of the greatest key, which does not exist, so the
    // constructor has to give up on both sides. The right key "q" lies below the left one on
    // purpose: it must not show in the result.
    const key_range_t r(key_range_t::open, store_key_t::max(), right_type, k("q"));
    EXPECT_TRUE(r.is_empty());
    // Being empty is not enough here, as ["c", "c") is empty too. The result must equal the
    // default range, with two empty keys and a bounded right end.
    EXPECT_EQ(key_range_t(), r);
    EXPECT_EQ(0, r.left.size());
    EXPECT_FALSE(r.right.unbounded);
    EXPECT_EQ(0, r.right.key().size());
  }
}

TEST(KeyRange, StoredKeysBuildTheSameRanges) {
  // A stored key is one size byte followed by that many content bytes. The second block has size
  // 2, so its zero byte belongs to the key and does not end it.
  const uint8_t a_block[] = {1, 'a'};
  const uint8_t c_block[] = {2, 'c', 0};
  const btree_key_t *a = reinterpret_cast<const btree_key_t *>(a_block);
  const btree_key_t *c = reinterpret_cast<const btree_key_t *>(c_block);
  const store_key_t sa(a), sc(c);
  // The constructor taking stored keys must turn open and closed ends into successors exactly as
  // the one taking store_key_t does, so the two are compared for each pair of these kinds.
  for (bound_t left_type : {key_range_t::open, key_range_t::closed}) {
    for (bound_t right_type : {key_range_t::open, key_range_t::closed}) {
      EXPECT_EQ(key_range_t(left_type, sa, right_type, sc), key_range_t(left_type, a, right_type, c));
    }
  }
  // The key of the kind none is not looked at, so it may be missing.
  EXPECT_EQ(from("a"), key_range_t(key_range_t::closed, a, key_range_t::none, nullptr));
  // With none on both sides neither pointer is followed, so two null pointers give the whole key
  // space.
  EXPECT_EQ(key_range_t::universe(), key_range_t(key_range_t::none, nullptr, key_range_t::none, nullptr));
}

TEST(KeyRange, OtherBoundKindsStopTheProcess) {
  for (bool on_left : {true, false}) {
    EXPECT_TRUE(test_support::stops_with(
        [on_left] {
          // The cast makes a kind that is neither open, closed nor none. Only one end gets it at a
          // time while the other stays valid, so the left and the right end are each shown to
          // refuse it on their own.
          const bound_t bad = static_cast<bound_t>(3);
          key_range_t r(on_left ? bad : key_range_t::closed, k("a"), on_left ? key_range_t::open : bad, k("b"));
        },
        "Unreachable code: "));
  }
}

TEST(KeyRange, RightBoundOrder) {
  // In ascending order; bounds of one rank are equal.
  struct entry_t {
    right_bound_t bound;
    int rank;
  };
  // A default right end is unbounded, yet it still has a key that can be set. Both unbounded
  // entries below have rank 5, so that key must not take part in comparisons.
  right_bound_t unbounded_with_key;
  unbounded_with_key.key() = k("zz");
  // A bounded end at the greatest key has rank 4 and an unbounded one rank 5. They differ because
  // the bounded end is exclusive and leaves the greatest key out, while the unbounded one takes it
  // in.
  const std::vector<entry_t> entries = {
      {right_bound_t(k("")), 0},
      {right_bound_t(k("a")), 1},
      {right_bound_t(k(std::string("a\0", 2))), 2},
      {right_bound_t(k("b")), 3},
      {right_bound_t(store_key_t::max()), 4},
      {right_bound_t(), 5},
      {unbounded_with_key, 5},
  };
  for (const entry_t &x : entries) {
    // The seven entries give 49 ordered pairs, each entry with itself included, and all six
    // operators are checked against the ranks. An operator that disagrees with the others fails on
    // some pair.
    for (const entry_t &y : entries) {
      EXPECT_EQ(x.rank == y.rank, x.bound == y.bound);
      EXPECT_EQ(x.rank != y.rank, x.bound != y.bound);
      EXPECT_EQ(x.rank < y.rank, x.bound < y.bound);
      EXPECT_EQ(x.rank <= y.rank, x.bound <= y.bound);
      EXPECT_EQ(x.rank > y.rank, x.bound > y.bound);
      EXPECT_EQ(x.rank >= y.rank, x.bound >= y.bound);
    }
  }
  // A default right end is unbounded, in contrast to a default key_range_t, whose right end is
  // bounded by the empty key and which is therefore empty.
  const right_bound_t fresh;
  EXPECT_TRUE(fresh.unbounded);
  EXPECT_EQ(0, fresh.key().size());
}

TEST(KeyRange, EmptinessAndKeys) {
  struct case_t {
    key_range_t r;
    bool empty;
    std::vector<std::string> inside, outside;
  };
  // The left key belongs to the range and the right key does not. In ["b", "d") the key "czzz" is
  // inside because it sorts before "d", while "d" plus a zero byte is outside because a longer key
  // sorts after its prefix. The greatest key is inside only when the right end is unbounded.
  const std::vector<case_t> cases = {
      {key_range_t(), true, {}, {"", "a"}},
      {range("c", "c"), true, {}, {"b", "c", "d"}},
      {range("b", "d"), false, {"b", std::string("b\0", 2), "c", "czzz"}, {"", "a", "azz", "d", std::string("d\0", 2)}},
      {from("m"), false, {"m", "zzz", ff(250)}, {"", "l", "lzz"}},
      {key_range_t::universe(), false, {"", "a", ff(250)}, {}},
      {range("", ff(250)), false, {"", ff(249)}, {ff(250)}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(key_range_to_string(c.r));
    EXPECT_EQ(c.empty, c.r.is_empty());
    for (const std::string &key : c.inside) {
      EXPECT_TRUE(c.r.contains_key(k(key))) << k(key).to_quoted_string();
      // The overload taking a pointer and a length must give the same answer as the one taking a
      // key, also for length 0.
      EXPECT_TRUE(c.r.contains_key(reinterpret_cast<const uint8_t *>(key.data()), static_cast<int>(key.size())));
    }
    for (const std::string &key : c.outside) {
      EXPECT_FALSE(c.r.contains_key(k(key))) << k(key).to_quoted_string();
      EXPECT_FALSE(c.r.contains_key(reinterpret_cast<const uint8_t *>(key.data()), static_cast<int>(key.size())));
    }
  }
  EXPECT_EQ(0, key_range_t::universe().left.size());
  EXPECT_TRUE(key_range_t::universe().right.unbounded);
}

TEST(KeyRange, OverlapIntersectionAndContainment) {
  struct case_t {
    key_range_t a, b;
    bool overlaps;
    key_range_t intersection;
    bool a_contains_b, b_contains_a;
  };
  // Ranges without a common key must intersect to exactly this default range. Taking only the
  // larger left key and the smaller right end would give ["m", "m") for the adjacent pair, which
  // is empty but not equal to it.
  const key_range_t empty;
  const key_range_t universe = key_range_t::universe();
  // Where ranges overlap, the intersection runs from the larger left key to the smaller right end:
  // ["a", "m") and ["f", "z") give ["f", "m").
  const std::vector<case_t> cases = {
      {range("a", "m"), range("f", "z"), true, range("f", "m"), false, false},
      {range("a", "m"), range("m", "z"), false, empty, false, false},  // adjacent
      {range("a", "c"), range("x", "z"), false, empty, false, false},
      {range("a", "z"), range("c", "d"), true, range("c", "d"), true, false},
      {range("a", "m"), range("a", "m"), true, range("a", "m"), true, true},
      {range("a", "m"), from("c"), true, range("c", "m"), false, false},
      {from("c"), from("f"), true, from("f"), true, false},
      {universe, range("c", "d"), true, range("c", "d"), true, false},
      {universe, universe, true, universe, true, true},
      // The empty range overlaps nothing, not even itself, but lies inside every range.
      {empty, empty, false, empty, true, true},
      {empty, universe, false, empty, false, true},
      {range("c", "c"), range("a", "z"), false, empty, false, true},
      // An unbounded end contains a bounded one; a bounded end at the greatest key still ends before it.
      {range("a", ff(250)), from("a"), true, range("a", ff(250)), false, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(key_range_to_string(c.a) + " and " + key_range_to_string(c.b));
    // Overlap and intersection do not depend on the order of the operands, so one expected value
    // serves both calls. Containment does, which is why the case holds a value for each direction.
    EXPECT_EQ(c.overlaps, c.a.overlaps(c.b));
    EXPECT_EQ(c.overlaps, c.b.overlaps(c.a));
    EXPECT_EQ(c.intersection, c.a.intersection(c.b));
    EXPECT_EQ(c.intersection, c.b.intersection(c.a));
    EXPECT_EQ(c.a_contains_b, c.a.contains_range(c.b));
    EXPECT_EQ(c.b_contains_a, c.b.contains_range(c.a));
  }
}

TEST(KeyRange, EqualityAndOrder) {
  // Sorted by left key, then by right end; the unbounded right end last.
  const std::vector<key_range_t> sorted = {
      key_range_t(),   range("", "a"), key_range_t::universe(), range("a", "a"), range("a", "b"),
      range("a", "c"), from("a"),      range("b", "b"),
  };
  // The positions in the list serve as the expected order. The first three ranges share the left
  // key "" and are ordered by their right ends "", "a" and +inf; ["a", "a") follows the universe
  // because its left key is greater. Empty ranges at different keys are not equal.
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      EXPECT_EQ(i == j, sorted[i] == sorted[j]) << i << " " << j;
      EXPECT_EQ(i != j, sorted[i] != sorted[j]) << i << " " << j;
      EXPECT_EQ(i < j, sorted[i] < sorted[j]) << i << " " << j;
    }
  }
  // The key kept in an unbounded right end plays no part.
  key_range_t other_key = key_range_t::universe();
  other_key.right.key() = k("zz");
  EXPECT_EQ(key_range_t::universe(), other_key);
  // Equal ranges must not be less than each other in either direction, or sorting and ordered
  // containers would treat them as different.
  EXPECT_FALSE(key_range_t::universe() < other_key);
  EXPECT_FALSE(other_key < key_range_t::universe());
}

// The debug form shortens the greatest key to MAX_KEY and leaves a space as it is. The message
// form writes out the bytes of that key and turns the space into \x20, so each case needs both
// texts.
TEST(KeyRange, TextForms) {
  struct case_t {
    key_range_t r;
    std::string debug;    // debug_print_key_range and print_to_string
    std::string message;  // key_range_to_string
  };
  // The doubled backslash makes this the four characters of the escape and not the byte 0xFF, so
  // the finished text has 1000 characters.
  std::string escaped_max;
  for (int i = 0; i < 250; ++i) {
    escaped_max += "\\xFF";
  }
  const std::vector<case_t> cases = {
      {key_range_t::universe(), "[\"\", +inf)", "[\"\", +inf)"},
      {from(ff(250)), "[MAX_KEY, +inf)", "[\"" + escaped_max + "\", +inf)"},
      {range("a b", std::string("c\0", 2)), "[\"a b\", \"c\\x00\")", "[\"a\\x20b\", \"c\\x00\")"},
      {range("a", ff(250)), "[\"a\", MAX_KEY)", "[\"a\", \"" + escaped_max + "\")"},
      {key_range_t(), "[\"\", \"\")", "[\"\", \"\")"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.debug, debug_text(c.r));
    EXPECT_EQ(c.debug, c.r.print_to_string());
    EXPECT_EQ(c.message, key_range_to_string(c.r));

    printf_buffer_t buf;
    debug_print(&buf, c.r);
    EXPECT_EQ(c.debug, buf.c_str());
  }

  // All three ends go into one buffer, which also shows that debug_print appends to what is
  // already there.
  printf_buffer_t bounds;
  debug_print(&bounds, right_bound_t());
  bounds.appendf(" ");
  debug_print(&bounds, right_bound_t(k("q\t")));
  bounds.appendf(" ");
  debug_print(&bounds, right_bound_t(store_key_t::max()));
  EXPECT_STREQ("+inf \"q\\t\" MAX_KEY", bounds.c_str());
}

// A range is written as its left key, then the right end as a flag byte, 1 for unbounded, and a
// key. Each key is a size byte and its bytes, so ["a", "b") becomes 01 'a' 00 01 'b', five bytes.
// An unbounded end still writes its key, here the empty one as a single 00.
TEST(KeyRange, SerializedForm) {
  right_bound_t unbounded_with_key;
  unbounded_with_key.key() = k("q");
  // The literals are split because a hex escape takes in every hex digit after it: "\x01a" would
  // be the one byte 0x1A. The explicit lengths keep the zero bytes.
  const std::vector<std::pair<key_range_t, std::string>> ranges = {
      {key_range_t::universe(), std::string("\x00\x01\x00", 3)},
      {range("a", "b"), std::string("\x01"
                                    "a"
                                    "\x00\x01"
                                    "b",
                                    5)},
      {key_range_t(), std::string("\x00\x00\x00", 3)},
      {from("xy"), std::string("\x02"
                               "xy"
                               "\x01\x00",
                               5)},
  };
  const cluster_version_t versions[] = {cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                        cluster_version_t::v2_0,  cluster_version_t::v2_1,  cluster_version_t::v2_2,
                                        cluster_version_t::v2_3};
  for (const auto &[r, wire] : ranges) {
    SCOPED_TRACE(key_range_to_string(r));
    EXPECT_EQ(wire, archive_test::serialized(r));
    // The same bytes must read back to the same range under each of these versions.
    for (cluster_version_t v : versions) {
      buffer_read_stream_t in(wire.data(), wire.size());
      // The target starts with other contents, so a read that leaves part of it unset fails the
      // comparison below.
      key_range_t back = range("old", "range");
      EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(v, &in, &back));
      EXPECT_EQ(r, back);
      // The position shows that the read took all the bytes and did not stop early.
      EXPECT_EQ(static_cast<int64_t>(wire.size()), in.tell());
    }
  }

  // The key of an unbounded end is written and read back as it is.
  const std::string bound_wire(
      "\x01\x01"
      "q",
      3);
  EXPECT_EQ(bound_wire, archive_test::serialized(unbounded_with_key));
  buffer_read_stream_t in(bound_wire.data(), bound_wire.size());
  // This starts as a bounded end with a different key, so both the flag and the key must be
  // replaced for the checks to pass.
  right_bound_t back(k("zz"));
  EXPECT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &back));
  EXPECT_TRUE(back.unbounded);
  EXPECT_EQ("q", back.key().as_string());
}

TEST(KeyRange, ReadingReportsBadFlagsShortStreamsAndFailures) {
  struct case_t {
    std::string wire;
    bool stream_fails;  // at the end of wire, instead of ending
    archive_result_t expected;
  };
  // A flag byte other than 0 or 1 is a RANGE_ERROR, as is a key size of 251 (0xFB). Data that
  // stops too early gives SOCK_EOF or SOCK_ERROR, depending on the stream. In the case with left
  // key "ab" and right key "a", the right end is the lower one because a prefix sorts first.
  const std::vector<case_t> cases = {
      {std::string("\x01"
                   "a"
                   "\x02\x00",
                   4),
       false, archive_result_t::RANGE_ERROR},
      {std::string("\x00\xFF\x00", 3), false, archive_result_t::RANGE_ERROR},
      {"", false, archive_result_t::SOCK_EOF},
      {std::string("\x01"
                   "a",
                   2),
       false, archive_result_t::SOCK_EOF},  // no right end
      {std::string("\x01"
                   "a"
                   "\x00\x02"
                   "b",
                   5),
       false, archive_result_t::SOCK_EOF},  // its key cut short
      {std::string("\x01"
                   "a",
                   2),
       true, archive_result_t::SOCK_ERROR},
      {std::string("\x01"
                   "a"
                   "\x00",
                   3),
       true, archive_result_t::SOCK_ERROR},
      {std::string("\x00\x00\xFB", 3), false, archive_result_t::RANGE_ERROR},  // a right key above 250 bytes
      // A bounded right end below the left key; at the left key it is the empty range, unbounded its key is not
      // looked at.
      {std::string("\x01"
                   "b"
                   "\x00\x01"
                   "a",
                   5),
       false, archive_result_t::RANGE_ERROR},
      {std::string("\x02"
                   "ab"
                   "\x00\x01"
                   "a",
                   6),
       false, archive_result_t::RANGE_ERROR},
      {std::string("\x01"
                   "a"
                   "\x00\x00",
                   4),
       false, archive_result_t::RANGE_ERROR},
      {std::string("\x01"
                   "a"
                   "\x00\x01"
                   "a",
                   5),
       false, archive_result_t::SUCCESS},
      {std::string("\x01"
                   "b"
                   "\x01\x01"
                   "a",
                   5),
       false, archive_result_t::SUCCESS},
  };
  for (const case_t &c : cases) {
    key_range_t r;
    // The same short bytes lead to different results: one stream reports a failure where the data
    // stops, the other a plain end, and the reader must pass on which of them happened.
    if (c.stream_fails) {
      archive_test::failing_read_stream_t in(c.wire);
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&in, &r));
    } else {
      buffer_read_stream_t in(c.wire.data(), c.wire.size());
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&in, &r)) << c.wire.size();
    }
  }
}

}  // namespace key_range_test
}  // namespace

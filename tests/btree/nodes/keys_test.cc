// The order of keys, their successors and predecessors, their text forms and the stored form inside nodes.

#include "btree/nodes/keys.hpp"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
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
namespace keys_test {

// The length is given explicitly so that zero bytes inside or at the end of a literal are kept; it
// must not exceed the size of the literal.
std::string bytes(const char *s, size_t n) { return std::string(s, n); }

std::string ff(size_t n) { return std::string(n, '\xFF'); }

// The string constructor can only repeat a single character, while the expected texts repeat a
// whole four-character escape. A count of zero gives the empty string.
std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// It takes a pointer and not a reference because a null key is a valid argument for
// debug_print_store_key and has its own text.
std::string debug_text(const store_key_t *key) {
  printf_buffer_t buf;
  debug_print_store_key(&buf, key);
  return std::string(buf.c_str(), buf.size());
}

TEST(StoreKey, OrderIsUnsignedBytewiseWithPrefixesFirst) {
  // The first differing byte gives exactly -1 or 1. If one key is a proper prefix of the other,
  // the result is the first length minus the second: "ab" against "abcde" gives 2 - 5 = -3.
  struct case_t {
    std::string a, b;
    int expected;  // compare_sized_bytes(a, b) itself, not only its sign
  };
  // The first key has 200 + 1 + 49 = 250 bytes and the second 201. They differ at the byte after
  // the shared 200, so "a" against "b" decides and the greater length does not count.
  const std::string long_a = std::string(200, 'q') + "a" + std::string(49, 'z');
  const std::string long_b = std::string(200, 'q') + "b";
  // In the pair of 16 bytes the first eight are equal, and 0x80 against 0x7F then makes the first
  // key greater, although all its later bytes are smaller. Comparing whole words as little-endian
  // integers would let the last byte decide and get this wrong.
  const std::vector<case_t> cases = {
      {"", "", 0},
      {"", "a", -1},
      {"a", bytes("a\0", 2), -1},
      {bytes("a\0", 2), "b", -1},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"\x7F", "\x80", -1},  // bytes compare unsigned
      {"\xFF", "\x01", 1},
      {"abcdefgh", "abcdefgi", -1},  // difference past the first four bytes
      {"abcdefgh", "abcdefgh", 0},
      // Eight bytes at a time: the first byte of a word decides over the later ones, in any word.
      {bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), bytes("\x02\0\0\0\0\0\0\0", 8), -1},
      {bytes("12345678\x80\0\0\0\0\0\0\0", 16), bytes("12345678\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16), 1},
      {"abcdefghij", "abcdefghik", -1},  // in the bytes after the last whole word
      {"abcdefghijklmnop", "abcdefghijklmnopq", -1},
      {"ab", "abcde", -3},  // a proper prefix: the difference of the lengths
      {"abcde", "ab", 3},
      {long_a, long_b, -1},
      {ff(250), ff(249), 1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(store_key_t(c.a).to_quoted_string() + " vs " + store_key_t(c.b).to_quoted_string());
    const int res = compare_sized_bytes(reinterpret_cast<const uint8_t *>(c.a.data()), static_cast<int>(c.a.size()),
                                        reinterpret_cast<const uint8_t *>(c.b.data()), static_cast<int>(c.b.size()));
    EXPECT_EQ(c.expected, res);

    const store_key_t a(c.a), b(c.b);
    // The operators must agree with the sign of compare_sized_bytes, including results such as -3
    // that are not just -1, 0 or 1.
    EXPECT_EQ(c.expected == 0, a == b);
    EXPECT_EQ(c.expected != 0, a != b);
    EXPECT_EQ(c.expected < 0, a < b);
    EXPECT_EQ(c.expected <= 0, a <= b);
    EXPECT_EQ(c.expected > 0, a > b);
    EXPECT_EQ(c.expected >= 0, a >= b);
  }
}

TEST(StoreKey, LeastAndGreatestKeys) {
  EXPECT_EQ(0, store_key_t::min().size());
  EXPECT_EQ(store_key_t(), store_key_t::min());
  EXPECT_EQ(ff(250), store_key_t::max().as_string());

  // These lie close to both limits: a single zero byte is the direct successor of the empty key,
  // and 249 bytes 0xFF followed by 0xFE is the direct predecessor of the greatest one.
  for (const std::string &s : {std::string("a"), ff(249), ff(249) + "\xFE", bytes("\0", 1)}) {
    EXPECT_LT(store_key_t::min(), store_key_t(s));
    EXPECT_LT(store_key_t(s), store_key_t::max());
  }
}

TEST(StoreKey, AssignRefusesOverlongKeysAndCopiesKeepTheBytes) {
  // This is exactly 250 bytes, the longest key allowed, and its final zero byte must count as part
  // of the key.
  const std::string full = std::string(249, 'k') + bytes("\0", 1);
  store_key_t key;
  EXPECT_TRUE(key.assign(full.size(), reinterpret_cast<const uint8_t *>(full.data())));
  EXPECT_EQ(full, key.as_string());

  const std::string too_long(251, 'x');
  // An overlong key makes assign return false and keep the old contents, whereas the constructors
  // stop the process.
  EXPECT_FALSE(key.assign(too_long.size(), reinterpret_cast<const uint8_t *>(too_long.data())));
  EXPECT_EQ(full, key.as_string());

  // With size 0 there is nothing to copy, so a null pointer is accepted and the key becomes empty.
  EXPECT_TRUE(key.assign(0, nullptr));
  EXPECT_EQ(store_key_t(), key);

  // A shorter key assigned over a longer one leaves no trace of the longer one.
  store_key_t copy{store_key_t(full)};
  copy = store_key_t("ab");
  EXPECT_EQ(store_key_t("ab"), copy);
  EXPECT_EQ("ab", copy.as_string());
  // Assigning a key to itself must leave its bytes intact.
  copy = copy;
  EXPECT_EQ("ab", copy.as_string());
}

TEST(StoreKey, IncrementGivesTheSuccessor) {
  struct case_t {
    std::string key;
    bool result;
    std::string after;
  };
  // Below 250 bytes the successor is the key plus a zero byte. At 250 bytes there is no room, so
  // trailing 0xFF bytes are dropped and the last remaining byte goes up by one: 250 times "k"
  // becomes 249 times "k" and an "l". If every byte is 0xFF, increment returns false and leaves
  // the key alone.
  const std::vector<case_t> cases = {
      {"", true, bytes("\0", 1)},
      {"abc", true, bytes("abc\0", 4)},
      {std::string(249, 'k'), true, std::string(249, 'k') + bytes("\0", 1)},
      {"ab" + ff(248), true, "ac"},
      {std::string(250, 'k'), true, std::string(249, 'k') + "l"},
      {ff(250), false, ff(250)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(store_key_t(c.key).to_quoted_string());
    store_key_t key(c.key);
    EXPECT_EQ(c.result, key.increment());
    EXPECT_EQ(c.after, key.as_string());
    // The greatest key was not changed, so stepping back from it would end on a different key than
    // the one it started from.
    if (c.result) {
      EXPECT_LT(store_key_t(c.key), key);
      // Nothing lies between a key and its successor: stepping back lands on the key again.
      EXPECT_TRUE(key.decrement());
      EXPECT_EQ(c.key, key.as_string());
    }
  }
}

TEST(StoreKey, DecrementGivesThePredecessor) {
  struct case_t {
    std::string key;
    bool result;
    std::string after;
  };
  // A final zero byte is simply dropped. Otherwise the last byte goes down by one and the key is
  // filled with 0xFF up to 250 bytes, so "b" becomes "a" and 249 bytes 0xFF. A key that is already
  // full has nothing to fill, and the empty key has no predecessor.
  const std::vector<case_t> cases = {
      {"", false, ""},
      {bytes("abc\0", 4), true, "abc"},
      {"b", true, "a" + ff(249)},
      {"ac", true, "ab" + ff(248)},
      {bytes("\x01", 1), true, bytes("\0", 1) + ff(249)},
      {ff(250), true, ff(249) + "\xFE"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(store_key_t(c.key).to_quoted_string());
    store_key_t key(c.key);
    EXPECT_EQ(c.result, key.decrement());
    EXPECT_EQ(c.after, key.as_string());
    if (c.result) {
      EXPECT_GT(store_key_t(c.key), key);
      EXPECT_TRUE(key.increment());
      EXPECT_EQ(c.key, key.as_string());
    }
  }
}

TEST(StoreKey, TextForms) {
  struct case_t {
    std::string key;
    std::string quoted;  // to_quoted_string
    std::string debug;   // debug_print_store_key
  };
  // In these cases the quoted form keeps letters, digits and the underscore and writes other bytes
  // as uppercase hex. The debug form also keeps the space and "-", uses short escapes such as \t
  // and \", and writes the rest as lowercase hex.
  const std::vector<case_t> cases = {
      {"", "\"\"", "\"\""},
      {"aZ09_", "\"aZ09_\"", "\"aZ09_\""},
      {"a b", "\"a\\x20b\"", "\"a b\""},
      {bytes("\t\n\r\"\\", 5), "\"\\x09\\x0A\\x0D\\x22\\x5C\"", "\"\\t\\n\\r\\\"\\\\\""},
      {bytes("\0\x1F\x7F\xFF-", 5), "\"\\x00\\x1F\\x7F\\xFF\\x2D\"", "\"\\x00\\x1f\\x7f\\xff-\""},
      // Not the greatest key, so printed byte by byte.
      {ff(249), "\"" + repeat("\\xFF", 249) + "\"", "\"" + repeat("\\xff", 249) + "\""},
  };
  for (const case_t &c : cases) {
    const store_key_t key(c.key);
    EXPECT_EQ(c.quoted, key.to_quoted_string());
    EXPECT_EQ(c.debug, debug_text(&key));
    EXPECT_EQ(c.key, key.as_string());
  }
  EXPECT_EQ("MAX_KEY", debug_text(&store_key_t::max()));
  EXPECT_EQ("NULL", debug_text(nullptr));

  printf_buffer_t buf;
  debug_print(&buf, store_key_t("x"));
  EXPECT_STREQ("\"x\"", buf.c_str());
}

TEST(StoreKey, StoredFormConvertsToTheSameKey) {
  // The size byte says 3, so the key is "a", a zero byte and "c". Reading on to "X", or stopping
  // at the zero byte, would give a different key.
  const uint8_t block[] = {3, 'a', 0, 'c', 'X', 'Y'};  // the bytes after the key belong to something else
  const btree_key_t *stored = reinterpret_cast<const btree_key_t *>(block);
  const store_key_t key(stored);
  EXPECT_EQ(bytes("a\0c", 3), key.as_string());
  // A stored key can be compared without first converting it, as compare_sized_bytes only needs
  // the bytes and their number.
  EXPECT_EQ(0, compare_sized_bytes(stored->contents, stored->size, key.contents(), key.size()));
}

TEST(StoreKey, KeysLongerThanTheLimitStopTheProcess) {
  struct case_t {
    std::function<void()> body;
    std::string message;
  };
  // Each message names its own condition, so a match also shows which of the two constructors
  // stopped the process.
  const std::vector<case_t> cases = {
      {[] { store_key_t key(std::string(251, 'x')); },
       "Guarantee failed: [key.size() <= static_cast<size_t>(MAX_KEY_SIZE)] a key of 251 bytes is longer than 250"},
      {[] {
         // The block really holds the 255 bytes that its size byte announces, so only the limit of
         // 250 is put to the test. The size is set after memset, which overwrites the whole block.
         uint8_t block[1 + 255];
         memset(block, 'x', sizeof(block));
         block[0] = 255;
         store_key_t key(reinterpret_cast<const btree_key_t *>(block));
       },
       "Guarantee failed: [key->size <= MAX_KEY_SIZE] a stored key of 255 bytes is longer than 250"},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message));
  }
}

TEST(StoreKey, SerializedFormIsTheSizeByteAndTheBytes) {
  // 0xFA is 250, the greatest size a key can have. The hex escape is kept apart from a following
  // "a", which would otherwise be read as one of its digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", bytes("\x00", 1)},
      {"a",
       "\x01"
       "a"},
      {bytes("a\0b", 3), bytes("\x03"
                               "a\0b",
                               4)},
      {ff(250), "\xFA" + ff(250)},
  };
  const cluster_version_t versions[] = {cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                        cluster_version_t::v2_0,  cluster_version_t::v2_1,  cluster_version_t::v2_2,
                                        cluster_version_t::v2_3};
  for (const auto &[key, wire] : cases) {
    EXPECT_EQ(wire, archive_test::serialized(store_key_t(key)));
    for (cluster_version_t v : versions) {
      buffer_read_stream_t in(wire.data(), wire.size());
      // The old contents must be fully replaced, also when the key read is empty.
      store_key_t back("old");
      EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(v, &in, &back));
      EXPECT_EQ(key, back.as_string());
      EXPECT_EQ(static_cast<int64_t>(wire.size()), in.tell());
    }
  }
}

TEST(StoreKey, ReadingRefusesShortStreamsFailuresAndOverlongSizes) {
  struct case_t {
    std::string wire;
    bool stream_fails;  // at the end of wire, instead of ending
    archive_result_t expected;
  };
  // The size byte 3 promises three bytes but only two follow, so the read cannot finish. Sizes
  // 0xFB and 0xFF, 251 and 255, are refused although all the bytes they announce are present.
  const std::vector<case_t> cases = {
      {"", false, archive_result_t::SOCK_EOF},
      {"\x03"
       "ab",
       false, archive_result_t::SOCK_EOF},
      {"", true, archive_result_t::SOCK_ERROR},
      {"\x03"
       "ab",
       true, archive_result_t::SOCK_ERROR},
      // Never a valid key, whatever follows; nothing is written past the key's 250 bytes.
      {"\xFB" + std::string(251, 'x'), false, archive_result_t::RANGE_ERROR},
      {"\xFF" + std::string(255, 'x'), false, archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    // Only the first byte goes into the trace: the overlong cases are 252 and 256 bytes long, and
    // making a key of the whole string would stop the process.
    SCOPED_TRACE(store_key_t(c.wire.substr(0, 1)).to_quoted_string());
    store_key_t key("old");
    if (c.stream_fails) {
      archive_test::failing_read_stream_t in(c.wire);
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&in, &key));
    } else {
      buffer_read_stream_t in(c.wire.data(), c.wire.size());
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&in, &key));
    }
    // After each of these failures the key still has its former value, so a reader must not change
    // it before the size has been checked and all the bytes have arrived.
    EXPECT_EQ("old", key.as_string());
  }
}

}  // namespace keys_test
}  // namespace

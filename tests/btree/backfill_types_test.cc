// Backfill records: cutting items to a range, their memory sizes, and the wire forms of pre-items and items with their
// reading errors.

#include "btree/backfill_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"

namespace {
namespace backfill_types_test {

// Builds backfill items and pre-items by hand and compares the outcome of cutting, sizing, writing
// and reading them with literal expectations. The helpers give readable keys, ranges and entries,
// which the tests pass to restrict_to and get_mem_size or through the archive streams. The wire
// tests compare serialized bytes and read them back from a buffer, from small pieces, or from a
// stream that ends or fails early. Each test builds its own data, so their order does not matter.
store_key_t k(const std::string &s) { return store_key_t(s); }

// [left, right) with a bounded right end.
key_range_t range(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, k(left), key_range_t::open, k(right));
}

std::vector<char> bytes(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

backfill_item_t::entry_t live(const std::string &key, uint64_t recency, const std::string &value) {
  backfill_item_t::entry_t e;
  e.key = k(key);
  e.recency = repli_timestamp_t{recency};
  e.value = bytes(value);
  return e;
}

// The value stays unset, which marks the entry as a deletion; live with an empty string sets it to
// a vector of no bytes instead.
backfill_item_t::entry_t deletion(const std::string &key, uint64_t recency) {
  backfill_item_t::entry_t e;
  e.key = k(key);
  e.recency = repli_timestamp_t{recency};
  return e;
}

// Pairs are stored as given, neither sorted nor checked against the range, so callers list them in
// key order.
backfill_item_t make_item(const key_range_t &r, std::vector<backfill_item_t::entry_t> pairs, uint64_t cutoff) {
  backfill_item_t item;
  item.range = r;
  item.pairs = std::move(pairs);
  item.deletion_cutoff = repli_timestamp_t{cutoff};
  return item;
}

std::vector<std::string> keys_of(const backfill_item_t &item) {
  std::vector<std::string> out;
  for (const auto &e : item.pairs) out.push_back(e.key.as_string());
  return out;
}

// The loops over this list expect the same bytes to be readable under each version in it; a
// version not added here is not covered by them.
const cluster_version_t all_versions[] = {cluster_version_t::v1_14, cluster_version_t::v1_15, cluster_version_t::v1_16,
                                          cluster_version_t::v2_0,  cluster_version_t::v2_1,  cluster_version_t::v2_2,
                                          cluster_version_t::v2_3};

// Cutting the item over [b, m) to [c, k) drops b, which lies below c, and k, since the right end
// is exclusive, so d and f stay. A range that misses the item, or only touches it as [a, b) does,
// leaves the default empty range and no entries.
TEST(BackfillItem, RestrictToKeepsTheEntriesOfTheIntersection) {
  const backfill_item_t item =
      make_item(range("b", "m"), {live("b", 1, "x"), deletion("d", 2), live("f", 3, ""), live("k", 4, "y")}, 7);
  struct case_t {
    key_range_t m;
    key_range_t expected_range;
    std::vector<std::string> expected_keys;
  };
  const std::vector<case_t> cases = {
      // Ending at an entry's key drops it and every later one.
      {range("", "f"), range("b", "f"), {"b", "d"}},
      {range("c", "k"), range("c", "k"), {"d", "f"}},
      {range("d", "e"), range("d", "e"), {"d"}},
      {key_range_t::universe(), range("b", "m"), {"b", "d", "f", "k"}},
      {range("a", "b"), key_range_t(), {}},
      {range("x", "z"), key_range_t(), {}},
      {key_range_t(), key_range_t(), {}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(key_range_to_string(c.m));
    // restrict_to changes the item in place, so each case cuts its own copy.
    backfill_item_t cut = item;
    cut.restrict_to(c.m);
    EXPECT_EQ(c.expected_range, cut.get_range());
    EXPECT_EQ(c.expected_keys, keys_of(cut));
    EXPECT_EQ(item.deletion_cutoff, cut.deletion_cutoff);
  }
  // The entries that stay keep their recencies and values.
  backfill_item_t cut = item;
  // [e, z) and [b, m) meet in [e, m), which holds f and k, at indexes 2 and 3 of the original.
  // Comparing whole entries also shows that f's empty value has not turned into a deletion.
  cut.restrict_to(range("e", "z"));
  ASSERT_EQ(2u, cut.pairs.size());
  EXPECT_EQ(item.pairs[2], cut.pairs[0]);
  EXPECT_EQ(item.pairs[3], cut.pairs[1]);
}

TEST(BackfillItem, MemorySizes) {
  struct case_t {
    backfill_item_t item;
    size_t expected;
  };
  // The last case comes to 528 + 840 + 3 + 1000 = 2371. A change in what get_mem_size counts must
  // be matched in these numbers.
  const std::vector<case_t> cases = {
      {make_item(range("b", "m"), {}, 7), 528},
      // A deletion and an empty value cost only their entry; a value adds its bytes.
      {make_item(range("b", "m"), {deletion("d", 2)}, 7), 528 + 280},
      {make_item(range("b", "m"), {live("f", 3, "")}, 7), 528 + 280},
      {make_item(range("b", "m"), {live("b", 1, "xyz"), deletion("d", 2), live("k", 4, std::string(1000, 'v'))}, 7),
       528 + 3 * 280 + 3 + 1000},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.expected, c.item.get_mem_size()) << c.item.pairs.size();
  // A pre-item costs the same whatever its keys.
  EXPECT_EQ(503u, backfill_pre_item_t{range("a", "b")}.get_mem_size());
  EXPECT_EQ(503u, backfill_pre_item_t{key_range_t::universe()}.get_mem_size());
}

TEST(BackfillWire, ExactBytesReadInEveryVersion) {
  // A deletion and a live entry with an empty value differ: presence 0, versus presence 1 and length 0.
  const backfill_item_t item =
      make_item(range("a", "c"), {live("a", 5, "xy"), deletion("b", 0x0102), live("bb", 9, "")}, 3);
  // The explicit length is needed because the bytes contain zeros, and the literal is split
  // because a letter such as c right after a hex escape would be read as one more hex digit. The
  // parts add up to 52: 5 for the range, 1 for the count, 14, 11 and 13 for the entries, 8 for the
  // cutoff. The recency 0x0102 shows that the low byte goes first.
  const std::string item_wire(
      "\x01"
      "a"
      "\x00\x01"
      "c"
      "\x03"
      "\x01"
      "a"
      "\x05\x00\x00\x00\x00\x00\x00\x00"
      "\x01\x02"
      "xy"
      "\x01"
      "b"
      "\x02\x01\x00\x00\x00\x00\x00\x00"
      "\x00"
      "\x02"
      "bb"
      "\x09\x00\x00\x00\x00\x00\x00\x00"
      "\x01\x00"
      "\x03\x00\x00\x00\x00\x00\x00\x00",
      52);
  // A range that is empty on the sender: no entries.
  const backfill_item_t empty_item = make_item(key_range_t::universe(), {}, 0);
  // An unbounded right end still writes its key, as a zero length, so the range takes 3 bytes, the
  // count 1 and the cutoff 8.
  const std::string empty_wire("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);

  struct case_t {
    backfill_item_t item;
    std::string wire;
  };
  for (const case_t &c : std::vector<case_t>{{item, item_wire}, {empty_item, empty_wire}}) {
    SCOPED_TRACE(key_range_to_string(c.item.range));
    // Writing is checked against the literal and not only by a round trip, which would miss a
    // change made alike to writer and reader.
    EXPECT_EQ(c.wire, archive_test::serialized(c.item));
    for (cluster_version_t v : all_versions) {
      buffer_read_stream_t in(c.wire.data(), c.wire.size());
      // Reading replaces what the item held.
      backfill_item_t back = make_item(range("q", "r"), {live("q", 1, "old value"), deletion("qq", 2)}, 99);
      EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(v, &in, &back));
      EXPECT_EQ(c.item, back);
      EXPECT_EQ(static_cast<int64_t>(c.wire.size()), in.tell());
    }
  }

  // A single-key pre-item.
  backfill_pre_item_t pre;
  // The closed right end becomes an exclusive bound at the next possible key, a followed by a zero
  // byte, so the right key on the wire is two bytes long.
  pre.range = key_range_t(key_range_t::closed, k("a"), key_range_t::closed, k("a"));
  const std::string pre_wire(
      "\x01"
      "a"
      "\x00\x02"
      "a\x00",
      6);
  EXPECT_EQ(pre_wire, archive_test::serialized(pre));
  for (cluster_version_t v : all_versions) {
    buffer_read_stream_t in(pre_wire.data(), pre_wire.size());
    backfill_pre_item_t back;
    EXPECT_EQ(archive_result_t::SUCCESS, deserialize_for_version(v, &in, &back));
    EXPECT_EQ(pre, back);
  }
}

TEST(BackfillWire, RoundTripsOfLargeItems) {
  std::vector<backfill_item_t::entry_t> many;
  for (int i = 0; i < 300; ++i) {
    // The numbers 1000 to 1299 all have four digits, so the keys come out in byte order without
    // sorting.
    const std::string key = "key" + std::to_string(1000 + i);
    // Every third entry is a deletion. The other values are i bytes long, so their lengths, from 1
    // to 299, lie on both sides of the 127 that one varint byte can hold.
    many.push_back(i % 3 == 0 ? deletion(key, i) : live(key, UINT64_MAX - i, std::string(i, static_cast<char>(i))));
  }
  const std::string max_key(MAX_KEY_SIZE, '\xFF');
  const std::vector<backfill_item_t> items = {
      // More entries than one varint byte counts.
      make_item(range("key", "kez"), many, 12345),
      // A value longer than one read-ahead piece, and a key of the greatest size.
      make_item(key_range_t(key_range_t::closed, k("a"), key_range_t::none, store_key_t()),
                {live("a", 1, std::string(200000, 'v')), live(max_key, 2, "m")}, UINT64_MAX),
  };
  for (const backfill_item_t &item : items) {
    const std::string wire = archive_test::serialized(item);
    // Pieces of 7 bytes make every field cross read boundaries.
    std::vector<std::string> pieces;
    // An 8-byte recency never fits in one piece, so the reader has to join it from at least two.
    for (size_t i = 0; i < wire.size(); i += 7) pieces.push_back(wire.substr(i, 7));
    archive_test::scripted_read_stream_t in(pieces);
    backfill_item_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, deserialize<cluster_version_t::CLUSTER>(&in, &back));
    EXPECT_EQ(item, back);
    EXPECT_EQ(wire.size(), in.consumed());
  }
}

TEST(BackfillWire, ReadingReportsBadAndShortInput) {
  // The header of an item over [a, c) before its entry count.
  const std::string head(
      "\x01"
      "a"
      "\x00\x01"
      "c",
      5);
  const std::string recency("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  const std::string entry_key(
      "\x01"
      "a",
      2);
  struct case_t {
    const char *what;
    std::string wire;
    archive_result_t expected;
  };
  // A varint carries seven bits per byte, lowest first, so 80 80 80 80 10 is 16 * 2^28 = 2^32,
  // just past the limit, while FF FF FF FF 0F is 2^32 - 1, which passes the range check and fails
  // only when the stream runs out. The 251-byte entry key is there in full, so its error cannot
  // come from short input; the right key has no bytes after its length, so that length must be
  // refused before the key is read.
  const std::vector<case_t> cases = {
      {"count of 2^32", head + std::string("\x80\x80\x80\x80\x10", 5), archive_result_t::RANGE_ERROR},
      {"count of 2^32 - 1 on a short stream", head + std::string("\xFF\xFF\xFF\xFF\x0F", 5),
       archive_result_t::SOCK_EOF},
      {"presence byte 2", head + "\x01" + entry_key + recency + "\x02", archive_result_t::RANGE_ERROR},
      {"key of 251 bytes", head + "\x01\xFB" + std::string(251, 'k'), archive_result_t::RANGE_ERROR},
      {"value length of 2^32", head + "\x01" + entry_key + recency + std::string("\x01\x80\x80\x80\x80\x10", 6),
       archive_result_t::RANGE_ERROR},
      {"value length of 2^32 - 1 on a short stream",
       head + "\x01" + entry_key + recency + std::string("\x01\xFF\xFF\xFF\xFF\x0F", 6) + "abc",
       archive_result_t::SOCK_EOF},
      {"right key of 251 bytes", std::string("\x00\x00\xFB", 3), archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    buffer_read_stream_t in(c.wire.data(), c.wire.size());
    backfill_item_t item;
    EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&in, &item));
  }

  // Every proper prefix of a valid item ends early; a stream that fails there instead is an error.
  const backfill_item_t item = make_item(range("a", "c"), {live("a", 5, "xy"), deletion("b", 6)}, 3);
  const std::string wire = archive_test::serialized(item);
  // The cuts run from an empty stream to one byte short of the end, so every field is missing or
  // cut at some point, the cutoff included.
  for (size_t n = 0; n < wire.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string prefix = wire.substr(0, n);
    {
      buffer_read_stream_t in(prefix.data(), prefix.size());
      backfill_item_t back;
      EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<cluster_version_t::CLUSTER>(&in, &back));
    }
    {
      archive_test::failing_read_stream_t in(prefix);
      backfill_item_t back;
      EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&in, &back));
    }
  }
  // A pre-item is only a range on the wire, and an item starts with its range, so these 5 bytes
  // are a whole pre-item over [a, c).
  const std::string pre_wire = wire.substr(0, 5);
  for (size_t n = 0; n < pre_wire.size(); ++n) {
    buffer_read_stream_t in(pre_wire.data(), n);
    backfill_pre_item_t back;
    EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<cluster_version_t::CLUSTER>(&in, &back));
  }
}

}  // namespace backfill_types_test
}  // namespace

// Backfill sequences: extending, cutting, joining and moving elements between two sequences with the memory that
// goes with them, the guarantees that stop the process on a broken run, and the byte form with its reading errors.

#include "replication/backfill_item_seq.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "region/hash_region.hpp"

namespace {
namespace backfill_item_seq_test {

using archive_test::le64;

typedef key_range_t::right_bound_t bound_t;

bound_t b(const std::string &key) { return bound_t(store_key_t(key)); }
// Half-open, so keys("c", "d") and a range starting at d touch without overlapping.
key_range_t keys(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}
backfill_pre_item_t pre(const std::string &left, const std::string &right) {
  return backfill_pre_item_t{keys(left, right)};
}
// An item over the keys with one live entry per key given, each with a value of one byte.
backfill_item_t item(const std::string &left, const std::string &right, const std::vector<std::string> &entry_keys) {
  // The range is independent of the entries: an item may hold none, and its keys are not checked
  // here against the range.
  backfill_item_t it;
  it.range = keys(left, right);
  for (const std::string &k : entry_keys)
    it.pairs.push_back({store_key_t(k), repli_timestamp_t{1}, std::vector<char>{'v'}});
  return it;
}

// Reduces a sequence to its ranges, in order, so that one comparison shows which elements are left
// and where they were cut.
std::vector<key_range_t> ranges_of(const backfill_item_seq_t<backfill_item_t> &seq) {
  std::vector<key_range_t> out;
  for (const backfill_item_t &it : seq) out.push_back(it.range);
  return out;
}

// [a, b) holding c..d with c and cc, [e, g) holding f, and nothing up to k.
backfill_item_seq_t<backfill_item_t> sample() {
  // The interval runs from a to k and has stretches without elements before c, between d and e,
  // and after g. The hash bounds 10 and 20 matter to concat, which requires them to be equal on
  // both sides.
  backfill_item_seq_t<backfill_item_t> seq(10, 20, b("a"));
  seq.push_back(item("c", "d", {"c", "cc"}));
  seq.push_back(item("e", "g", {"f"}));
  seq.push_back_nothing(b("k"));
  return seq;
}

TEST(BackfillItemSeqTest, ExtendAndMeasure) {
  backfill_item_seq_t<backfill_pre_item_t> pres(0, HASH_REGION_HASH_SIZE, b("a"));
  EXPECT_TRUE(pres.empty_of_items());
  EXPECT_TRUE(pres.empty_domain());
  pres.push_back_nothing(b("b"));
  EXPECT_TRUE(pres.empty_of_items());
  // Covering keys and holding elements are separate matters: the interval a to b is now covered,
  // yet there is nothing in it.
  EXPECT_FALSE(pres.empty_domain());
  EXPECT_EQ(pres.get_right_key(), b("b"));
  pres.push_back(pre("b", "c"));
  // Elements need not touch. The stretch from c to x becomes covered without an element.
  pres.push_back(pre("x", "y"));
  pres.push_back(
      backfill_pre_item_t{key_range_t(key_range_t::closed, store_key_t("y"), key_range_t::none, store_key_t())});
  // Three elements of 503 bytes each; the stretch added by push_back_nothing costs nothing.
  EXPECT_EQ(pres.get_mem_size(), 1509u);
  EXPECT_TRUE(pres.get_right_key().unbounded);
  pres.push_front_nothing(b(""));
  EXPECT_EQ(pres.get_left_key(), b(""));

  const backfill_item_seq_t<backfill_item_t> seq = sample();
  // Each item counts 528 bytes and each entry 280 plus its value, here one byte. Two items with
  // three entries make 1056 + 843 = 1899, and the longer key cc adds nothing.
  EXPECT_EQ(seq.get_mem_size(), 2 * 528 + 3 * (280 + 1));
  EXPECT_EQ(seq.get_left_key(), b("a"));
  EXPECT_EQ(seq.get_right_key(), b("k"));
  EXPECT_EQ(seq.front().range, keys("c", "d"));
  EXPECT_EQ(seq.back().range, keys("e", "g"));
}

TEST(BackfillItemSeqTest, DeleteToKey) {
  struct case_t {
    bound_t cut;
    std::vector<key_range_t> ranges;
    uint32_t mem_size;
  };
  // The first item has two entries, 528 + 562 = 1090, and the second one, 809. A cut at cc drops
  // the entry c, leaving 809 + 809 = 1618, while a cut at f shortens the second range but keeps
  // its entry and so its 809 bytes.
  const uint32_t first = 528 + 2 * 281, second = 528 + 281;
  const std::vector<case_t> cases = {
      {b("a"), {keys("c", "d"), keys("e", "g")}, first + second},  // at the left key nothing changes
      {b("c"), {keys("c", "d"), keys("e", "g")}, first + second},
      // Across the first element: it stays from the cut on, with the entries there.
      {b("cc"), {keys("cc", "d"), keys("e", "g")}, 528 + 281 + second},
      {b("d"), {keys("e", "g")}, second},
      {b("f"), {keys("f", "g")}, second},
      {b("g"), {}, 0},
      {b("k"), {}, 0},  // at the right key nothing is left
  };
  for (const case_t &c : cases) {
    // Built anew for each case, since the cut changes the sequence in place.
    backfill_item_seq_t<backfill_item_t> seq = sample();
    seq.delete_to_key(c.cut);
    EXPECT_EQ(ranges_of(seq), c.ranges) << c.cut.key().as_string();
    EXPECT_EQ(seq.get_mem_size(), c.mem_size) << c.cut.key().as_string();
    // The left key becomes the cut even where no element is touched, as at g, and the right key
    // stays at k throughout.
    EXPECT_EQ(seq.get_left_key(), c.cut);
    EXPECT_EQ(seq.get_right_key(), b("k"));
  }
}

TEST(BackfillItemSeqTest, ConcatAndPopBetweenNeighbours) {
  backfill_item_seq_t<backfill_item_t> left = sample();
  backfill_item_seq_t<backfill_item_t> right(10, 20, b("k"));
  right.push_back_nothing(b("z"));
  // A neighbour with no elements but a wider interval only moves the right key.
  left.concat(std::move(right));
  // The two sequences meet at k, as concat requires, and the result ends where the second one
  // ended.
  EXPECT_EQ(left.get_right_key(), b("z"));
  EXPECT_EQ(ranges_of(left), (std::vector<key_range_t>{keys("c", "d"), keys("e", "g")}));

  // Has to end at a, where `left` starts, because pop_front_into accepts only direct neighbours.
  backfill_item_seq_t<backfill_item_t> before(10, 20, b(""));
  before.push_back_nothing(b("a"));
  left.pop_front_into(&before);
  // The empty stretch from a to c moves along with the element, so the shared boundary goes from a
  // straight to d.
  EXPECT_EQ(before.get_right_key(), b("d"));
  EXPECT_EQ(left.get_left_key(), b("d"));
  EXPECT_EQ(ranges_of(before), (std::vector<key_range_t>{keys("c", "d")}));
  // The memory moves with the element: 1090 bytes arrive here and 809 stay behind, 1899 in total
  // as before.
  EXPECT_EQ(before.get_mem_size(), 528 + 2 * 281);
  EXPECT_EQ(left.get_mem_size(), 528 + 281);
  // Popping it back restores both.
  before.pop_back_into(&left);
  // The boundary comes back to c, the start of the element, and not to a. The stretch from a to c
  // holds no element and remains with `before`.
  EXPECT_EQ(before.get_right_key(), b("c"));
  EXPECT_EQ(left.get_left_key(), b("c"));
  EXPECT_TRUE(before.empty_of_items());
  EXPECT_EQ(before.get_mem_size(), 0u);
  EXPECT_EQ(left.get_mem_size(), 2 * 528 + 3 * 281);
  EXPECT_EQ(ranges_of(left), (std::vector<key_range_t>{keys("c", "d"), keys("e", "g")}));
}

TEST(BackfillItemSeqDeathTest, BrokenRunsStop) {
  // Each statement runs in a child process, so the stop does not end the test program. The text is
  // a regular expression, hence the escaped brackets. Here the new item starts at j although the
  // sequence already reaches k.
  EXPECT_DEATH(
      {
        backfill_item_seq_t<backfill_item_t> seq = sample();
        seq.push_back(item("j", "m", {}));
      },
      "Guarantee failed: \\[key_range_t::right_bound_t\\(item_range.left\\) >= right_key\\]");
  EXPECT_DEATH(sample().push_back_nothing(b("j")), "Guarantee failed: \\[bound >= right_key\\]");
  EXPECT_DEATH(sample().push_front_nothing(b("b")), "Guarantee failed: \\[bound <= left_key\\]");
  EXPECT_DEATH(sample().delete_to_key(b("")), "Guarantee failed: \\[cut >= get_left_key\\(\\)\\]");
  // A default-built bound lies beyond k, so the cut would leave the interval on the right.
  EXPECT_DEATH(sample().delete_to_key(bound_t()), "Guarantee failed: \\[cut <= get_right_key\\(\\)\\]");
  EXPECT_DEATH(sample().concat(backfill_item_seq_t<backfill_item_t>(10, 20, b("j"))),
               "Guarantee failed: \\[right_key == other.left_key\\]");
  // The keys do meet at k here, which leaves the end hashes, 20 against 21, as the only
  // difference.
  EXPECT_DEATH(sample().concat(backfill_item_seq_t<backfill_item_t>(10, 21, b("k"))),
               "Guarantee failed: \\[beg_hash == other.beg_hash && end_hash == other.end_hash\\]");
  // `other` ends at b while the sample starts at a, so the two overlap instead of touching.
  EXPECT_DEATH(
      {
        backfill_item_seq_t<backfill_item_t> other(10, 20, b("b"));
        sample().pop_front_into(&other);
      },
      "Guarantee failed: \\[get_left_key\\(\\) == other->get_right_key\\(\\)\\]");
  EXPECT_DEATH(
      {
        backfill_item_seq_t<backfill_item_t> other(10, 20, b("j"));
        sample().pop_back_into(&other);
      },
      "Guarantee failed: \\[get_right_key\\(\\) == other->get_left_key\\(\\)\\]");
}

// A bound as the wire has it: the unbounded flag, the key's length and bytes.
std::string bound_bytes(const std::string &key) { return std::string(1, '\0') + char(key.size()) + key; }
// The left end is a plain key without the unbounded flag that the right end has. Lengths are
// written as one byte, which is enough for the short keys used here.
std::string range_bytes(const std::string &left, const std::string &right) {
  return std::string(1, char(left.size())) + left + bound_bytes(right);
}
// The count goes out as a single byte, so a case that needs a longer one appends the rest after
// the header. The size is given by the caller and need not fit the elements.
std::string header(const std::string &left, const std::string &right, uint32_t mem_size, char count) {
  return le64(10) + le64(20) + bound_bytes(left) + bound_bytes(right) +
         std::string(reinterpret_cast<const char *>(&mem_size), 4) + std::string(1, count);
}

TEST(BackfillItemSeqTest, BytesOfAPreItemSequence) {
  backfill_item_seq_t<backfill_pre_item_t> seq(10, 20, b("a"));
  seq.push_back(pre("b", "c"));
  seq.push_back(pre("d", "e"));
  // mem_size stands as written on the wire, whatever the elements.
  const std::string bytes = header("a", "e", 1006, 2) + range_bytes("b", "c") + range_bytes("d", "e");
  EXPECT_EQ(archive_test::serialized(seq), bytes);
  backfill_item_seq_t<backfill_pre_item_t> back;
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(bytes, &back), archive_result_t::SUCCESS);
  EXPECT_EQ(archive_test::serialized(back), bytes);
  // One element would account for 503 bytes, but the stated 7 is accepted and reported back. Code
  // that relies on the size has to compare it itself after reading.
  const std::string odd = header("a", "e", 7, 1) + range_bytes("b", "c");
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(odd, &back), archive_result_t::SUCCESS);
  EXPECT_EQ(back.get_mem_size(), 7u);

  struct case_t {
    std::string what, bytes;
    archive_result_t expected;
  };
  // A RANGE_ERROR is expected where the values contradict each other or exceed their range, and
  // SOCK_EOF where the bytes run out. The size of 0 in most headers does not affect the outcome,
  // as reading does not check it.
  const std::vector<case_t> cases = {
      {"a right key flag of 2",
       le64(10) + le64(20) + bound_bytes("a") +
           std::string("\x02\x01"
                       "e",
                       3),
       archive_result_t::RANGE_ERROR},
      {"a count above 32 bits", header("a", "e", 0, '\x80') + std::string("\x80\x80\x80\x80\x01", 5),
       archive_result_t::RANGE_ERROR},
      {"a count far above what follows", header("a", "e", 0, '\xff') + std::string("\xff\xff\x0f", 3),
       archive_result_t::SOCK_EOF},
      {"keys that end before they start", header("e", "a", 0, 0), archive_result_t::RANGE_ERROR},
      {"an element before the left key", header("c", "e", 0, 1) + range_bytes("b", "d"), archive_result_t::RANGE_ERROR},
      {"an element past the right key", header("a", "c", 0, 1) + range_bytes("b", "d"), archive_result_t::RANGE_ERROR},
      {"elements that overlap", header("a", "e", 0, 2) + range_bytes("b", "d") + range_bytes("c", "e"),
       archive_result_t::RANGE_ERROR},
      {"an element cut short", header("a", "e", 0, 1) + range_bytes("b", "c").substr(0, 3), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    // A fresh target each time, so nothing read in one case carries over to the next.
    backfill_item_seq_t<backfill_pre_item_t> r;
    EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(c.bytes, &r), c.expected) << c.what;
  }
}

}  // namespace backfill_item_seq_test
}  // namespace

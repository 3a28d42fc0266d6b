// The join-semilattice building blocks: versioned values (setting, joining by timestamp then tiebreaker),
// deletable entries (a deletion wins every join), the map join, their encodings, and the subscriptions of a view.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/time.hpp"
#include "rpc/semilattice/joins/deletable.hpp"
#include "rpc/semilattice/joins/map.hpp"
#include "rpc/semilattice/joins/versioned.hpp"
#include "rpc/semilattice/view.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace joins_test {

using archive_test::failing_read_stream_t;
using archive_test::le64;
using archive_test::read_as;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using archive_test::uuid_bytes;

// The timestamp of a value that was constructed but never set, so a value stamped by the clock
// beats it in a join.
constexpr int64_t smallest = std::numeric_limits<int64_t>::min();
// The top of the timestamp range, where adding one would overflow the signed integer.
constexpr int64_t largest = std::numeric_limits<int64_t>::max();

using text_t = versioned_t<std::optional<std::string>>;
using entry_t = deletable_t<text_t>;
using entries_t = std::map<uuid_u, entry_t>;

// Builds an id with the same byte throughout, so that its order against other ids and its encoding
// are known in advance: filled_uuid(1) sorts before filled_uuid(2).
uuid_u filled_uuid(uint8_t fill) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = fill;
  return u;
}

// Fixes both halves of the version by hand, where set() would take the timestamp from the clock
// and a new tiebreaker.
text_t text(int64_t timestamp, const uuid_u &tiebreaker, std::optional<std::string> value) {
  return text_t::make_with_manual_timestamp(timestamp, tiebreaker, value);
}

TEST(VersionedTest, NewValuesLoseToAnySetValue) {
  // Built without a value, it has a zero value and a nil tiebreaker; built from a value, as below,
  // it gets a tiebreaker of its own.
  const versioned_t<uint64_t> made;
  EXPECT_EQ(smallest, made.get_timestamp());
  EXPECT_TRUE(made.get_tiebreaker().is_nil());
  EXPECT_EQ(0u, made.get_ref());

  const versioned_t<uint64_t> initial(10000);
  EXPECT_EQ(smallest, initial.get_timestamp());
  EXPECT_FALSE(initial.get_tiebreaker().is_nil());
  // Two values built from the same number still differ in tiebreaker, so a join between them has a
  // definite winner.
  EXPECT_NE(initial.get_tiebreaker(), versioned_t<uint64_t>(10000).get_tiebreaker());
  EXPECT_EQ(10000u, initial.get_ref());

  // Starts from the same 10000 as the other side, so only the set can explain why 2000 wins.
  versioned_t<uint64_t> set_elsewhere(10000);
  set_elsewhere.set(2000);
  versioned_t<uint64_t> joined = initial;
  semilattice_join(&joined, set_elsewhere);
  EXPECT_EQ(set_elsewhere, joined);
  // The same join from the other side: the set value must also survive when it is already in place
  // and the initial one arrives.
  joined = set_elsewhere;
  semilattice_join(&joined, initial);
  EXPECT_EQ(set_elsewhere, joined);
}

TEST(VersionedTest, SetAlwaysGivesALaterTimestamp) {
  // The clock is read on both sides of the first set, so its timestamp must lie between the two
  // readings. The later sets are not held to this, since they may run ahead of the clock.
  const int64_t before = get_secs();
  versioned_t<uint64_t> v(1);
  v.set(2);
  const int64_t after = get_secs();
  EXPECT_EQ(2u, v.get_ref());
  EXPECT_LE(before, v.get_timestamp());
  EXPECT_GE(after, v.get_timestamp());

  // Twice within one second: the second set still comes later, with a new tiebreaker.
  const int64_t first_timestamp = v.get_timestamp();
  const uuid_u first_tiebreaker = v.get_tiebreaker();
  // If the clock still shows the second of the first set, say 50, the timestamp has to become 51
  // rather than stay at 50, or the order of the two sets would rest on their tiebreakers alone.
  v.set(3);
  EXPECT_LT(first_timestamp, v.get_timestamp());
  EXPECT_NE(first_tiebreaker, v.get_tiebreaker());

  // A stored timestamp ahead of the clock (set elsewhere, or before the clock went back) moves on by one.
  const int64_t ahead = get_secs() + 100000;
  versioned_t<uint64_t> future = versioned_t<uint64_t>::make_with_manual_timestamp(ahead, filled_uuid(9), 1);
  future.set(2);
  EXPECT_EQ(ahead + 1, future.get_timestamp());
  future.set(3);
  EXPECT_EQ(ahead + 2, future.get_timestamp());

  // There is nothing after the largest timestamp: the value keeps it and wins or loses on its tiebreaker.
  versioned_t<uint64_t> last = versioned_t<uint64_t>::make_with_manual_timestamp(largest, filled_uuid(9), 1);
  // The timestamp stays where it is, but the value and the tiebreaker are still replaced, so the
  // change is not lost locally.
  last.set(2);
  EXPECT_EQ(largest, last.get_timestamp());
  EXPECT_EQ(2u, last.get_ref());
  EXPECT_NE(filled_uuid(9), last.get_tiebreaker());
}

TEST(VersionedTest, JoinTakesTheLaterTimestampThenTheGreaterTiebreaker) {
  // 0x80 followed by zeros, to be set against 0x7f in each byte. Read as signed, 0x80 would be
  // -128 and lose; read as unsigned it is 128 and wins on the first byte.
  uuid_u high_first_byte = filled_uuid(0);
  high_first_byte.data()[0] = 0x80;
  // Equal to filled_uuid(0x7f) in its first fifteen bytes, so a comparison that stopped early
  // would call the two equal and keep the wrong side.
  uuid_u high_last_byte = filled_uuid(0x7f);
  high_last_byte.data()[15] = 0x80;
  struct case_t {
    const char *what;
    text_t a;
    text_t b;
    bool b_wins;
  };
  // Where the timestamps differ, several rows give the losing side the greater tiebreaker (0xff
  // against 0), so a join that looked at tiebreakers first would fail them.
  const case_t cases[] = {
      {"later timestamp", text(100, filled_uuid(0xff), "a"), text(101, filled_uuid(0), "b"), true},
      {"earlier timestamp", text(101, filled_uuid(0), "a"), text(100, filled_uuid(0xff), "b"), false},
      {"signed comparison", text(-5, filled_uuid(0), "a"), text(3, filled_uuid(0), "b"), true},
      {"smallest against zero", text(smallest, filled_uuid(0xff), "a"), text(0, filled_uuid(0), "b"), true},
      {"same time, greater tiebreaker", text(7, filled_uuid(1), "a"), text(7, filled_uuid(2), "b"), true},
      {"same time, smaller tiebreaker", text(7, filled_uuid(2), "a"), text(7, filled_uuid(1), "b"), false},
      {"tiebreaker bytes are unsigned", text(7, filled_uuid(0x7f), "a"), text(7, high_first_byte, "b"), true},
      {"tiebreaker compared to the last byte", text(7, filled_uuid(0x7f), "a"), text(7, high_last_byte, "b"), true},
      {"equal versions keep the first", text(7, filled_uuid(3), "a"), text(7, filled_uuid(3), "b"), false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    text_t joined = c.a;
    semilattice_join(&joined, c.b);
    const text_t &winner = c.b_wins ? c.b : c.a;
    EXPECT_EQ(winner, joined);
    // The parts are checked one by one as well, so that an equality that overlooked one of them
    // could not hide a wrong result.
    EXPECT_EQ(winner.get_ref(), joined.get_ref());
    EXPECT_EQ(winner.get_timestamp(), joined.get_timestamp());
    EXPECT_EQ(winner.get_tiebreaker(), joined.get_tiebreaker());
    // With equal versions each order keeps its own left side, "a" one way and "b" the other, so
    // the two results could not agree.
    if (c.a.get_tiebreaker() != c.b.get_tiebreaker()) {
      // Distinct versions: both join orders agree.
      text_t other_way = c.b;
      semilattice_join(&other_way, c.a);
      EXPECT_EQ(joined, other_way);
    }
  }

  // Equality looks at value, timestamp and tiebreaker.
  EXPECT_NE(text(7, filled_uuid(3), "a"), text(7, filled_uuid(3), "b"));
  EXPECT_NE(text(7, filled_uuid(3), "a"), text(8, filled_uuid(3), "a"));
  EXPECT_NE(text(7, filled_uuid(3), "a"), text(7, filled_uuid(4), "a"));
}

TEST(DeletableTest, ADeletionWinsEveryJoinInEitherOrder) {
  const entry_t older(text(1, filled_uuid(1), "old"));
  const entry_t newer(text(2, filled_uuid(1), "new"));
  // An entry built with no value is a deleted one; the tests below rely on this wherever they
  // write entry_t().
  const entry_t deleted;
  EXPECT_TRUE(deleted.is_deleted());
  EXPECT_FALSE(older.is_deleted());

  struct case_t {
    const char *what;
    entry_t a;
    entry_t b;
    entry_t expected;
  };
  // The deleted entry has no version to compare, so it must win even against the newer of the two
  // live ones, from either side.
  const case_t cases[] = {
      {"both live: the values join", older, newer, newer}, {"both live, other order", newer, older, newer},
      {"deleted in the second", newer, deleted, deleted},  {"deleted in the first", deleted, newer, deleted},
      {"deleted in both", deleted, deleted, deleted},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    entry_t joined = c.a;
    semilattice_join(&joined, c.b);
    EXPECT_EQ(c.expected, joined);
    EXPECT_EQ(c.expected.is_deleted(), joined.is_deleted());
  }

  // Marking drops the text and its version, which is why the result equals an entry that never had
  // a value.
  entry_t marked = newer;
  marked.mark_deleted();
  EXPECT_EQ(deleted, marked);
  EXPECT_NE(deleted, older);
  EXPECT_NE(older, newer);

  // A change goes through the versioned value inside the entry, so set() also gives it a new
  // version, and the entry stays live.
  entry_t changed = older;
  changed.get_mutable()->set(std::string("changed"));
  EXPECT_EQ(std::optional<std::string>("changed"), changed.get_ref().get_ref());

  // Both accessors require a live entry, and the guarantee's text tells which of them was misused.
  EXPECT_TRUE(
      test_support::stops_with([&] { (void)deleted.get_ref(); }, "Guarantee failed: [live_] reading a deleted entry"));
  // The entry is copied because the original is const and get_mutable needs one that may change.
  EXPECT_TRUE(test_support::stops_with([&] { (void)entry_t(deleted).get_mutable(); },
                                       "Guarantee failed: [live_] changing a deleted entry"));
}

TEST(MapJoinTest, InsertsJoinsAndKeepsDeletions) {
  const uuid_u only_first = filled_uuid(1), renamed = filled_uuid(2), deleted_here = filled_uuid(3),
               deleted_there = filled_uuid(4), new_live = filled_uuid(5), new_deleted = filled_uuid(6);
  // The six ids cover the ways a key can meet the join: on one side only, live or deleted, and on
  // both sides with the later text or the deletion winning.
  entries_t a = {
      {only_first, entry_t(text(10, filled_uuid(0), "kept"))},
      {renamed, entry_t(text(10, filled_uuid(0), "before"))},
      {deleted_here, entry_t()},
      {deleted_there, entry_t(text(10, filled_uuid(0), "renamed here"))},
  };
  // The text for deleted_here has timestamp 99, far later than anything in the first map, and
  // still must not bring the entry back.
  entries_t b = {
      {renamed, entry_t(text(11, filled_uuid(0), "after"))},
      {deleted_here, entry_t(text(99, filled_uuid(0), "renamed there"))},
      {deleted_there, entry_t()},
      {new_live, entry_t(text(10, filled_uuid(0), "new"))},
      {new_deleted, entry_t()},
  };
  // The entry new_deleted is kept as a deletion although the first map never held that id. If it
  // were left out, a later join with a map where the id is live would revive it.
  const entries_t expected = {
      {only_first, entry_t(text(10, filled_uuid(0), "kept"))},
      {renamed, entry_t(text(11, filled_uuid(0), "after"))},
      {deleted_here, entry_t()},
      {deleted_there, entry_t()},
      {new_live, entry_t(text(10, filled_uuid(0), "new"))},
      {new_deleted, entry_t()},
  };

  // Joined in both orders, since nodes may receive each other's maps in any order and must end up
  // with the same one.
  entries_t a_then_b = a;
  semilattice_join(&a_then_b, b);
  EXPECT_EQ(expected, a_then_b);
  entries_t b_then_a = b;
  semilattice_join(&b_then_a, a);
  EXPECT_EQ(expected, b_then_a);

  // Joining what is already there changes nothing, and an empty map adds nothing on either side,
  // so repeated delivery does no harm.
  entries_t self = expected;
  semilattice_join(&self, expected);
  EXPECT_EQ(expected, self);
  entries_t into_empty;
  semilattice_join(&into_empty, expected);
  EXPECT_EQ(expected, into_empty);
  entries_t from_empty = expected;
  semilattice_join(&from_empty, entries_t());
  EXPECT_EQ(expected, from_empty);
}

TEST(JoinsEncodingTest, ExactBytesAndReadingBackAtEveryStoredVersion) {
  const uuid_u tb = filled_uuid(0xab);
  const versioned_t<uint64_t> timeout = versioned_t<uint64_t>::make_with_manual_timestamp(smallest, tb, 10000);
  // The value comes first, then the timestamp, then the tiebreaker. The smallest timestamp has
  // only its top bit set in two's complement, hence 0x8000000000000000.
  const std::string timeout_bytes = le64(10000) + le64(0x8000000000000000ull) + uuid_bytes(tb);
  EXPECT_EQ(timeout_bytes, serialized(timeout));

  const uuid_u id_a = filled_uuid(0x01), id_b = filled_uuid(0x02);
  // Listed with id_b first on purpose: the map sorts by key, so the bytes must still start with
  // id_a.
  const entries_t entries = {
      {id_b, entry_t()},
      {id_a, entry_t(text(0x0102030405060708, tb, "db"))},
  };
  // Entry count 2, then id_a with live byte 1, presence byte 1, text length 2 and the text,
  // timestamp and tiebreaker; then id_b with live byte 0 and nothing after it. The "\x02" stands
  // apart from "db" because d and b are hex digits and would be taken into the escape. The zero
  // byte needs an explicit length, or the string would end before it.
  const std::string entries_bytes = std::string("\x02", 1) + uuid_bytes(id_a) + "\x01" + "\x01" +
                                    "\x02"
                                    "db" +
                                    le64(0x0102030405060708) + uuid_bytes(tb) + uuid_bytes(id_b) +
                                    std::string("\x00", 1);
  EXPECT_EQ(entries_bytes, serialized(entries));
  // A live entry whose text is absent is not a deleted entry: live byte 1, presence byte 0, and
  // the version still follows. Timestamp -1 is written as all one bits.
  const entry_t absent_text(text(-1, tb, std::optional<std::string>()));
  EXPECT_EQ(std::string("\x01\x00", 2) + le64(~0ull) + uuid_bytes(tb), serialized(absent_text));

  auto check_version = [&]<cluster_version_t W>() {
    SCOPED_TRACE(static_cast<int>(W));
    versioned_t<uint64_t> timeout_out;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(timeout_bytes, &timeout_out));
    EXPECT_EQ(timeout, timeout_out);
    // Starts with an entry that is not in the bytes, so the comparison fails unless reading
    // replaces the old contents.
    entries_t entries_out = {{filled_uuid(9), entry_t()}};
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(entries_bytes, &entries_out));
    EXPECT_EQ(entries, entries_out);
  };
  // The version appears in no argument, so it cannot be deduced and the call operator has to be
  // named to pass it.
  check_version.operator()<cluster_version_t::v2_1>();
  check_version.operator()<cluster_version_t::v2_2>();
  check_version.operator()<cluster_version_t::v2_3>();
}

TEST(JoinsEncodingTest, BadAndShortInput) {
  const uuid_u tb = filled_uuid(0xab);
  struct case_t {
    const char *what;
    std::string bytes;
    bool failing_stream;
    archive_result_t expected;
  };
  // 28 bytes: live byte, presence byte, length 1 and "x" make 4, the timestamp 8 and the
  // tiebreaker 16. The cuts below follow from this: 3 bytes end just before the "x", 8 bytes end
  // halfway through the timestamp, and one byte less than the whole leaves 15 of the tiebreaker.
  const std::string live_entry = std::string("\x01\x01\x01", 3) + "x" + le64(5) + uuid_bytes(tb);
  const case_t cases[] = {
      {"live byte 2", std::string("\x02", 1), false, archive_result_t::RANGE_ERROR},
      {"presence byte 2", std::string("\x01\x02", 2), false, archive_result_t::RANGE_ERROR},
      {"nothing", "", false, archive_result_t::SOCK_EOF},
      {"value cut short", live_entry.substr(0, 3), false, archive_result_t::SOCK_EOF},
      {"timestamp cut short", live_entry.substr(0, 8), false, archive_result_t::SOCK_EOF},
      {"tiebreaker cut short", live_entry.substr(0, live_entry.size() - 1), false, archive_result_t::SOCK_EOF},
      {"failing stream", live_entry.substr(0, 8), true, archive_result_t::SOCK_ERROR},
      {"whole entry", live_entry, false, archive_result_t::SUCCESS},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    entry_t out;
    // The same 8 bytes are read in two ways: a stream that merely ends gives SOCK_EOF, one that
    // fails gives SOCK_ERROR, and the entry must pass on whichever it got.
    if (c.failing_stream) {
      failing_read_stream_t s(c.bytes);
      EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&s, &out));
    } else {
      EXPECT_EQ(c.expected, read_as<cluster_version_t::CLUSTER>(c.bytes, &out));
    }
  }

  // In a map, the first bad entry stops the read with its error.
  entries_t out;
  // Count 1 and a whole key, then live byte 2, which an entry refuses as in the table above.
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_as<cluster_version_t::CLUSTER>(std::string("\x01", 1) + uuid_bytes(tb) + "\x02", &out));
  EXPECT_EQ(archive_result_t::RANGE_ERROR,
            read_as<cluster_version_t::CLUSTER>("\x80\x80\x80\x80\x10" + uuid_bytes(tb) + "\x00", &out));
}

// A view over a value held in the test, announcing each join.
class test_view_t : public semilattice_readwrite_view_t<entries_t> {
 public:
  entries_t get() override { return value_; }
  // There is no peer behind this view, so both sync calls return at once.
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }
  // The value is joined before the announcement, because subscribers call get() from within it and
  // must see the new contents.
  void join(const entries_t &added) override {
    semilattice_join(&value_, added);
    publisher_.publish();
  }
  void sync_to(peer_id_t, const signal_t *) override {}

  uint32_t subscriptions() const { return publisher_.subscription_count(); }

 private:
  entries_t value_;
  publisher_t publisher_;
};

TEST(SemilatticeViewTest, SubscriptionsHearEveryChangeUntilResetOrGone) {
  auto view = std::make_shared<test_view_t>();
  std::vector<size_t> seen;
  // Notes the size of the map at each announcement. Each join below adds one new id, so the sizes
  // tell which joins were heard.
  auto record = [&] { seen.push_back(view->get().size()); };
  {
    semilattice_read_view_t<entries_t>::subscription_t followed(record, view);
    // Made without a view, it is attached to nothing, so the count below is 1 and the first joins
    // are recorded once each.
    semilattice_read_view_t<entries_t>::subscription_t detached(record);
    EXPECT_EQ(1u, view->subscriptions());
    view->join({{filled_uuid(1), entry_t()}});
    view->join({{filled_uuid(2), entry_t()}});
    EXPECT_EQ((std::vector<size_t>{1, 2}), seen);

    // Resetting without a view unsubscribes, so the third join goes unrecorded.
    followed.reset();
    view->join({{filled_uuid(3), entry_t()}});
    EXPECT_EQ((std::vector<size_t>{1, 2}), seen);

    // Attaching does not replay what was missed: the next size recorded is 4, and 3 never appears.
    detached.reset(view);
    view->join({{filled_uuid(4), entry_t()}});
    EXPECT_EQ((std::vector<size_t>{1, 2, 4}), seen);
  }
  // The subscription that was still attached left the publisher when it was destroyed at the end
  // of the block, so the fifth join reaches no one.
  EXPECT_EQ(0u, view->subscriptions());
  view->join({{filled_uuid(5), entry_t()}});
  EXPECT_EQ((std::vector<size_t>{1, 2, 4}), seen);
}

}  // namespace joins_test
}  // namespace

// The retained part of a Raft log: index arithmetic around the snapshot point and folding entries into it.

#include <gtest/gtest.h>

#include "raft/raft_log.hpp"
#include "raft/test_state.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace raft_log_test {

using log_t = raft_log_t<raft_test::test_state_t>;

// Builds a log whose snapshot point is prev_index in prev_term, then appends one no-op per listed
// term. Entries are numbered from prev_index + 1, so (7, 3, {3, 4, 4}) holds indexes 8, 9 and 10.
log_t log_after(uint64_t prev_index, uint64_t prev_term, std::initializer_list<uint64_t> terms) {
  log_t log;
  log.prev_index = prev_index;
  log.prev_term = prev_term;
  for (uint64_t t : terms) {
    raft_log_entry_t<raft_test::test_state_t> e;
    e.type = raft_log_entry_type_t::noop;
    e.term = t;
    log.append(e);
  }
  return log;
}

TEST(RaftLogTest, TermsAroundTheSnapshotPoint) {
  const log_t empty = log_after(7, 3, {});
  EXPECT_EQ(empty.get_latest_index(), 7u);
  EXPECT_EQ(empty.get_entry_term(7), 3u);  // the snapshot point answers even with no entries

  const log_t log = log_after(7, 3, {3, 4, 4});
  EXPECT_EQ(log.get_latest_index(), 10u);
  EXPECT_EQ(log.get_entry_term(7), 3u);
  EXPECT_EQ(log.get_entry_term(8), 3u);
  EXPECT_EQ(log.get_entry_term(10), 4u);
  EXPECT_EQ(log.get_entry_ref(9).term, 4u);
}

TEST(RaftLogTest, DeletingFromTheEndAndUpToAPoint) {
  log_t log = log_after(7, 3, {3, 4, 4, 5});
  // The given index goes too: of entries 8 to 11, only 8 and 9 stay.
  log.delete_entries_from(10);
  EXPECT_EQ(log.get_latest_index(), 9u);

  // Entry 8 is folded into the snapshot point, so the term passed has to be that entry's own, 3;
  // entry 9 keeps its index.
  log.delete_entries_to(8, 3);
  EXPECT_EQ(log.prev_index, 8u);
  EXPECT_EQ(log.prev_term, 3u);
  EXPECT_EQ(log.get_latest_index(), 9u);
  EXPECT_EQ(log.get_entry_term(9), 4u);

  // Beyond the log: every entry goes and the point moves there.
  log.delete_entries_to(15, 6);
  EXPECT_TRUE(log.entries.empty());
  // With no entries left, the latest index is the snapshot point's.
  EXPECT_EQ(log.get_latest_index(), 15u);
  EXPECT_EQ(log.get_entry_term(15), 6u);
}

TEST(RaftLogTest, IndexesOutsideTheLogStopTheProcess) {
  const log_t log = log_after(7, 3, {3});
  EXPECT_TRUE(test_support::stops_with([&] { log.get_entry_term(6); }, "the log doesn't go back this far"));
  EXPECT_TRUE(test_support::stops_with([&] { log.get_entry_term(9); }, "the log doesn't go forward this far"));
  // Index 7 is the snapshot point: its term is still known, but there is no entry to refer to.
  EXPECT_TRUE(test_support::stops_with([&] { log.get_entry_ref(7); }, "the log doesn't go back this far"));
  // Entry 8 has term 3, so folding up to it with term 9 breaks the guarantee.
  EXPECT_TRUE(test_support::stops_with([&] { log_after(7, 3, {3}).delete_entries_to(8, 9); },
                                       "Guarantee failed: [index_term == get_entry_term(index)]"));
}

}  // namespace raft_log_test
}  // namespace

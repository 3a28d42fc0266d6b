// The backfill progress tracker: records made and kept per thread, and the copy of all of them.

#include "replication/backfill_progress_tracker.hpp"

#include <gtest/gtest.h>

#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace backfill_progress_tracker_test {

using progress_tracker_t = backfill_progress_tracker_t::progress_tracker_t;

// A thread of the pool that is not the calling one.
threadnum_t other_thread() { return (get_thread_id() + 1) % get_thread_count(); }

region_t keys_from(const char *left) {
  return region_t(key_range_t(key_range_t::closed, store_key_t(left), key_range_t::none, store_key_t()));
}

TEST(BackfillProgressTrackerTest, RecordsPerThreadAndTheirCopy) {
  run_in_thread_pool(
      [] {
        backfill_progress_tracker_t tracker;
        EXPECT_TRUE(tracker.get_progress_trackers().empty());

        progress_tracker_t *here = tracker.insert_progress_tracker(keys_from("a"));
        EXPECT_EQ(progress_tracker_t(), *here);
        EXPECT_TRUE(here->source_server_id.get_uuid().is_unset());
        here->start_time = 1000;
        here->source_server_id = server_id_t::generate_server_id();
        here->progress = 0.25;
        // The same region again on the same thread: the same record, not reset.
        EXPECT_EQ(here, tracker.insert_progress_tracker(keys_from("a")));
        EXPECT_EQ(0.25, here->progress);

        progress_tracker_t there_value;
        {
          on_thread_t other(other_thread());
          progress_tracker_t *there = tracker.insert_progress_tracker(keys_from("m"));
          there->is_ready = true;
          there->progress = 1.0;
          there_value = *there;
        }

        const std::map<region_t, progress_tracker_t> all = tracker.get_progress_trackers();
        ASSERT_EQ(2u, all.size());
        EXPECT_EQ(*here, all.at(keys_from("a")));
        // A finished backfill stays listed.
        EXPECT_EQ(there_value, all.at(keys_from("m")));
        EXPECT_TRUE(all.at(keys_from("m")).is_ready);
      },
      2);
}

TEST(BackfillProgressTrackerTest, OneRegionOnTwoThreadsIsABrokenInvariant) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              backfill_progress_tracker_t tracker;
              tracker.insert_progress_tracker(keys_from("a"));
              {
                on_thread_t other(other_thread());
                tracker.insert_progress_tracker(keys_from("a"));
              }
              tracker.get_progress_trackers();
            },
            1);
      },
      "Guarantee failed: [res.second]"));
}

}  // namespace backfill_progress_tracker_test
}  // namespace

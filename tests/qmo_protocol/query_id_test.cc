// Tests of outstanding-query ids: the order in which ids are handed out and released, the oldest id still held,
// and the wait of a NOREPLY_WAIT for every query received before it.
#include "qmo_protocol/query_id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "arch/timing.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/interruptor.hpp"
#include "support/expect_stop.hpp"

namespace {

uint64_t oldest(outstanding_query_ids_t *ids) { return ids->get_oldest_outstanding_query_id()->get(); }

TEST(QueryIdTest, IdsGrowByOneAndTheOldestFollowsTheReleases) {
  struct case_t {
    const char *name;
    // Ids 0 to 3 are taken; they are released in this order.
    std::vector<int> releases;
    // The oldest id after each release.
    std::vector<uint64_t> oldest;
    // Whether each release told the oldest id's subscribers.
    std::vector<bool> told;
  };
  const std::vector<case_t> cases = {
      {"in order", {0, 1, 2, 3}, {1, 2, 3, 4}, {true, true, true, true}},
      {"newest first", {3, 2, 1, 0}, {0, 0, 0, 4}, {false, false, false, true}},
      {"a gap is skipped", {1, 0, 3, 2}, {0, 2, 2, 4}, {false, true, false, true}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    outstanding_query_ids_t ids;
    EXPECT_EQ(0u, oldest(&ids));
    std::map<int, std::optional<query_id_t>> held;
    for (int i = 0; i < 4; ++i) {
      held[i].emplace(&ids);
      EXPECT_EQ(static_cast<uint64_t>(i), held[i]->value());
    }
    EXPECT_EQ(0u, oldest(&ids));

    std::unique_ptr<watchable_t<uint64_t>> watched = ids.get_oldest_outstanding_query_id();
    int notifications = 0;
    watchable_subscription_t sub([&] { ++notifications; }, watched.get(), initial_call_t::NO);
    for (size_t r = 0; r < c.releases.size(); ++r) {
      const int before = notifications;
      held[c.releases[r]].reset();
      EXPECT_EQ(c.oldest[r], oldest(&ids)) << "after releasing " << c.releases[r];
      EXPECT_EQ(c.told[r], notifications > before) << "after releasing " << c.releases[r];
    }

    // Later ids go on from the next one, and with nothing held the oldest is that next one.
    query_id_t next(&ids);
    EXPECT_EQ(4u, next.value());
    EXPECT_EQ(4u, oldest(&ids));
  }
}

TEST(QueryIdTest, AMovedIdKeepsItsPlace) {
  outstanding_query_ids_t ids;
  auto first = std::make_unique<query_id_t>(&ids);
  query_id_t second(&ids);
  auto moved = std::make_unique<query_id_t>(std::move(*first));
  EXPECT_EQ(0u, moved->value());
  first.reset();  // the moved-from id releases nothing
  EXPECT_EQ(0u, oldest(&ids));
  moved.reset();
  EXPECT_EQ(1u, oldest(&ids));
  EXPECT_EQ(1u, second.value());

  EXPECT_TRUE(test_support::stops_with(
      [] {
        outstanding_query_ids_t other;
        query_id_t taken(&other);
        query_id_t empty(std::move(taken));
        (void)taken.value();
      },
      "Guarantee failed: [in_a_list()]"));
}

// A NOREPLY_WAIT's wait in a coroutine of its own; done is pulsed when it has returned.
struct waiter_t {
  waiter_t(outstanding_query_ids_t *ids, const signal_t *interruptor) : id(ids) {
    coro_t::spawn_sometime([this, ids, interruptor] {
      try {
        ids->wait_for_older_queries(id, interruptor);
        result = "done";
      } catch (const interrupted_exc_t &) {
        result = "interrupted";
      }
      finished.pulse();
    });
  }
  // Lets every queued coroutine run, then tells whether the wait has returned.
  bool returned() {
    for (int i = 0; i < 10; ++i) coro_t::yield();
    return finished.is_pulsed();
  }
  void wait_returned() {
    signal_timer_t give_up(60000);
    wait_interruptible(&finished, &give_up);
  }
  query_id_t id;
  std::string result;
  cond_t finished;
};

TEST(QueryIdTest, NoreplyWaitWaitsForEveryEarlierQueryOnly) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t never;
        // Two no-reply writes, then the wait: it ends once both have released their ids, in either order.
        auto first_write = std::make_unique<query_id_t>(&ids);
        auto second_write = std::make_unique<query_id_t>(&ids);
        waiter_t wait(&ids, &never);
        EXPECT_FALSE(wait.returned());
        // A query received after the wait does not delay it.
        query_id_t later(&ids);
        second_write.reset();
        EXPECT_FALSE(wait.returned());
        first_write.reset();
        wait.wait_returned();
        EXPECT_EQ("done", wait.result);
      },
      1);
}

TEST(QueryIdTest, NoreplyWaitWithNothingEarlierReturnsAtOnce) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t never;
        {
          // Everything earlier was released already.
          query_id_t released(&ids);
        }
        waiter_t wait(&ids, &never);
        wait.wait_returned();
        EXPECT_EQ("done", wait.result);
      },
      1);
}

TEST(QueryIdTest, NoreplyWaitIsInterruptible) {
  run_in_thread_pool(
      [] {
        outstanding_query_ids_t ids;
        cond_t interruptor;
        query_id_t earlier(&ids);
        waiter_t wait(&ids, &interruptor);
        EXPECT_FALSE(wait.returned());
        interruptor.pulse();
        wait.wait_returned();
        EXPECT_EQ("interrupted", wait.result);
      },
      1);
}

}  // namespace

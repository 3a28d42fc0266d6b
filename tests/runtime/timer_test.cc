// Timers of an event-loop thread, through the public timer functions: heap order, cancelling, repeating lateness,
// waits too long for the clock.

#include "runtime/timer.hpp"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace timer_test {

constexpr int64_t ms_ticks = 1000000;

// Counts the messages it has run; used to tell whether two things happened in the same loop pass (messages sent
// during a pass run only after it).
class pass_marker_t : public linux_thread_message_t {
 public:
  void on_thread_switch() override { ++runs; }
  int runs = 0;
};

// Logs its id and the time of each ring; wakes a waiting coroutine once the log has `expected` entries.
struct ring_log_t {
  std::vector<int> ids;
  std::vector<ticks_t> times;
  // How often the marker (when there is one) had run at each ring.
  const pass_marker_t *marker = nullptr;
  std::vector<int> marker_runs;
  size_t expected = 0;
  coro_t *waiter = nullptr;

  void ring(int id) {
    ids.push_back(id);
    times.push_back(get_ticks());
    if (marker != nullptr) marker_runs.push_back(marker->runs);
    if (ids.size() == expected && waiter != nullptr) waiter->notify_sometime();
  }
  void wait_for(size_t n) {
    expected = n;
    waiter = coro_t::self();
    if (ids.size() < n) coro_t::wait();
    waiter = nullptr;
  }
};

class test_timer_t : public timer_callback_t {
 public:
  test_timer_t(ring_log_t *log, int id) : log_(log), id_(id) {}
  void on_timer() override { log_->ring(id_); }

 private:
  ring_log_t *log_;
  int id_;
};

void run_on_one_thread(const std::function<void()> &fn) { run_in_thread_pool(fn, 1); }

// Where each id appears in the log.
std::vector<size_t> positions(const std::vector<int> &ids, size_t n) {
  std::vector<size_t> pos(n, SIZE_MAX);
  for (size_t i = 0; i < ids.size(); ++i) pos[ids[i]] = i;
  return pos;
}

TEST(TimerTest, DueTimersRingInOnePassInDeadlineOrder) {
  run_on_one_thread([] {
    ring_log_t log;
    pass_marker_t marker;
    log.marker = &marker;
    // The first ring sends the marker, which can run only after the pass.
    class marking_timer_t : public test_timer_t {
     public:
      marking_timer_t(ring_log_t *log, pass_marker_t *marker) : test_timer_t(log, 0), marker_(marker) {}
      void on_timer() override {
        test_timer_t::on_timer();
        call_later_on_this_thread(marker_);
      }

     private:
      pass_marker_t *marker_;
    } first(&log, &marker);
    std::vector<test_timer_t> timers;
    for (int i = 1; i <= 6; ++i) timers.emplace_back(&log, i);

    // Delays 0 (the marking one), 20, 0, 10, 10, 10, 0; each deadline lies between (time before adding + delay)
    // and (time after adding + delay).
    const int64_t delays[] = {0, 20, 0, 10, 10, 10, 0};
    std::vector<ticks_t> earliest_deadline(7), latest_deadline(7);
    for (int i = 0; i < 7; ++i) {
      earliest_deadline[i] = get_ticks() + delays[i] * ms_ticks;
      fire_timer_once(delays[i], i == 0 ? static_cast<timer_callback_t *>(&first) : &timers[i - 1]);
      latest_deadline[i] = get_ticks() + delays[i] * ms_ticks;
    }
    // All are due when the thread next looks: it is held here until the latest deadline has passed.
    const ticks_t all_due = *std::max_element(latest_deadline.begin(), latest_deadline.end());
    while (get_ticks() < all_due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log.wait_for(7);
    ASSERT_EQ(7u, log.ids.size());
    EXPECT_EQ(0, log.ids[0]);
    for (size_t a = 0; a < 7; ++a) {
      for (size_t b = a + 1; b < 7; ++b) {
        EXPECT_LE(earliest_deadline[log.ids[a]], latest_deadline[log.ids[b]]) << log.ids[a] << " before " << log.ids[b];
      }
    }
    // Equal delays ring in the order of adding.
    const std::vector<size_t> pos = positions(log.ids, 7);
    EXPECT_LT(pos[3], pos[4]);
    EXPECT_LT(pos[4], pos[5]);
    EXPECT_LT(pos[2], pos[6]);
    // The marker had not run at any of the rings: all rang in the same pass.
    EXPECT_EQ(std::vector<int>(7, 0), log.marker_runs);
    coro_t::yield();
    EXPECT_EQ(1, marker.runs);
  });
}

TEST(TimerTest, CancelledEntriesNeverRingAndTheRestRingInDeadlineOrder) {
  run_on_one_thread([] {
    ring_log_t log;
    constexpr int n = 40;
    std::vector<test_timer_t> timers;
    for (int i = 0; i < n; ++i) timers.emplace_back(&log, i);
    // Each deadline lies between (time before adding + delay) and (time after adding + delay).
    std::vector<ticks_t> earliest_deadline(n), latest_deadline(n);
    std::vector<timer_token_t *> tokens(n);
    for (int i = 0; i < n; ++i) {
      const int64_t delay = 1 + randint(60);
      earliest_deadline[i] = get_ticks() + delay * ms_ticks;
      tokens[i] = fire_timer_once(delay, &timers[i]);
      latest_deadline[i] = get_ticks() + delay * ms_ticks;
    }
    // Cancel the earliest entry and then a scattering of others, which moves entries all over the heap.
    const int first = std::min_element(latest_deadline.begin(), latest_deadline.end()) - latest_deadline.begin();
    std::vector<bool> cancelled(n, false);
    cancel_timer(tokens[first]);
    cancelled[first] = true;
    for (int i = 0; i < n; i += 3) {
      if (!cancelled[i]) {
        cancel_timer(tokens[i]);
        cancelled[i] = true;
      }
    }
    const size_t remaining = std::count(cancelled.begin(), cancelled.end(), false);
    log.wait_for(remaining);
    ASSERT_EQ(remaining, log.ids.size());
    std::vector<int> rung = log.ids;
    std::sort(rung.begin(), rung.end());
    for (int id : rung) EXPECT_FALSE(cancelled[id]) << id;
    EXPECT_EQ(rung.end(), std::adjacent_find(rung.begin(), rung.end()));
    // Whatever rang first cannot have had a later deadline than what rang after it.
    for (size_t a = 0; a < log.ids.size(); ++a) {
      EXPECT_GE(log.times[a], earliest_deadline[log.ids[a]]);
      for (size_t b = a + 1; b < log.ids.size(); ++b) {
        EXPECT_LE(earliest_deadline[log.ids[a]], latest_deadline[log.ids[b]]) << log.ids[a] << " before " << log.ids[b];
      }
    }
  });
}

TEST(TimerTest, CancellingTheEarliestOfTwoLeavesTheOtherArmed) {
  run_on_one_thread([] {
    ring_log_t log;
    test_timer_t a(&log, 0), b(&log, 1);
    const ticks_t start = get_ticks();
    timer_token_t *ta = fire_timer_once(10, &a);
    fire_timer_once(40, &b);
    cancel_timer(ta);
    log.wait_for(1);
    EXPECT_EQ((std::vector<int>{1}), log.ids);
    EXPECT_GE(log.times[0] - start, 40 * ms_ticks);
  });
}

TEST(TimerTest, AWaitTooLongForTheClockIsTheLongestOneAndDoesNotRingAtOnce) {
  run_on_one_thread([] {
    ring_log_t log;
    test_timer_t never(&log, 0), soon(&log, 1);
    timer_token_t *longest = fire_timer_once(std::numeric_limits<int64_t>::max(), &never);
    timer_token_t *repeating = add_timer(std::numeric_limits<int64_t>::max() / 1000, &never);
    fire_timer_once(20, &soon);
    log.wait_for(1);
    EXPECT_EQ((std::vector<int>{1}), log.ids);
    cancel_timer(longest);
    cancel_timer(repeating);
  });
}

TEST(TimerTest, ARepeatingTimerCountsItsPeriodFromTheMomentOfHandling) {
  run_on_one_thread([] {
    class late_timer_t : public timer_callback_t {
     public:
      explicit late_timer_t(ring_log_t *log) : log_(log) {}
      void on_timer() override {
        log_->ring(0);
        // The first ring keeps the thread 35 ms, more than a period.
        if (log_->ids.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(35));
      }

     private:
      ring_log_t *log_;
    };
    ring_log_t log;
    late_timer_t timer(&log);
    timer_token_t *token = add_timer(20, &timer);
    log.wait_for(4);
    cancel_timer(token);
    // The second ring was queued for (first handling + 20 ms) and so rings right after the late first one; later
    // rings keep a whole period from the handling of the one before, so the lateness carries over. Counted from the
    // first schedule the third would ring 5 ms after the second; the bound leaves room for a loaded machine that
    // takes a while from handling a ring to logging it.
    EXPECT_GE(log.times[2] - log.times[1], 12 * ms_ticks);
    EXPECT_GE(log.times[3] - log.times[2], 12 * ms_ticks);
  });
}

}  // namespace timer_test
}  // namespace

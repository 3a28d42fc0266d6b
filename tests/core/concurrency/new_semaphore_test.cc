#include "core/concurrency/new_semaphore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace new_semaphore_test {

bool granted(const new_semaphore_in_line_t &acq) { return acq.acquisition_signal()->is_pulsed(); }

TEST(NewSemaphoreTest, GrantsInArrivalOrderOnly) {
  new_semaphore_t sem(10);
  new_semaphore_in_line_t a(&sem, 6), b(&sem, 6), c(&sem, 2);
  // c would fit but is behind b.
  EXPECT_TRUE(granted(a));
  EXPECT_FALSE(granted(b));
  EXPECT_FALSE(granted(c));
  EXPECT_EQ(6, sem.get_current());
  a.reset();
  EXPECT_TRUE(granted(b));
  EXPECT_TRUE(granted(c));
  EXPECT_EQ(8, sem.get_current());
}

TEST(NewSemaphoreTest, OversizedRequestGetsInAlone) {
  new_semaphore_t sem(10);
  new_semaphore_in_line_t big(&sem, 25);
  EXPECT_TRUE(granted(big));
  new_semaphore_in_line_t small(&sem, 1);
  EXPECT_FALSE(granted(small));
  big.reset();
  EXPECT_TRUE(granted(small));
}

TEST(NewSemaphoreTest, CountAndCapacityChanges) {
  new_semaphore_t sem(10);
  new_semaphore_in_line_t holder(&sem, 4), full(&sem, 6);
  new_semaphore_in_line_t w1(&sem, 2), w2(&sem, 1);
  EXPECT_FALSE(granted(w1));
  // Shrinking a held count admits waiters that now fit.
  holder.change_count(1);
  EXPECT_TRUE(granted(w1));
  EXPECT_TRUE(granted(w2));
  EXPECT_EQ(10, sem.get_current());
  // Growing it may push the total above the capacity.
  holder.change_count(5);
  EXPECT_EQ(14, sem.get_current());
  w1.reset();
  w2.reset();
  holder.change_count(2);
  EXPECT_EQ(8, sem.get_current());

  // Capacity from 10 to 4 while 8 is held: a newcomer waits until it fits, however long that takes.
  sem.set_capacity(4);
  new_semaphore_in_line_t late(&sem, 2);
  EXPECT_FALSE(granted(late));
  full.change_count(1);  // current 3: 2 still does not fit
  EXPECT_FALSE(granted(late));
  holder.reset();  // current 1
  EXPECT_TRUE(granted(late));
  EXPECT_EQ(3, sem.get_current());

  // A waiting acquirer's count change counts when it reaches the head.
  new_semaphore_in_line_t waiting(&sem, 4);
  EXPECT_FALSE(granted(waiting));
  waiting.change_count(1);
  EXPECT_TRUE(granted(waiting));
}

TEST(NewSemaphoreTest, LeavingTheLineLetsTheNextIn) {
  new_semaphore_t sem(10);
  new_semaphore_in_line_t holder(&sem, 5), head(&sem, 8), next(&sem, 3);
  EXPECT_FALSE(granted(next));
  head.reset();
  EXPECT_TRUE(granted(next));
  EXPECT_EQ(8, sem.get_current());
  // An empty acquirer can be reset and reused.
  head.reset();
  head.init(&sem, 2);
  EXPECT_TRUE(granted(head));
}

TEST(NewSemaphoreTest, MovesKeepThePlaceInLine) {
  new_semaphore_t sem(10);
  new_semaphore_in_line_t holder(&sem, 10), first(&sem, 6), second(&sem, 5);
  new_semaphore_in_line_t moved(std::move(first));
  EXPECT_EQ(0, first.count());
  new_semaphore_in_line_t assigned;
  assigned = std::move(moved);
  EXPECT_EQ(6, assigned.count());
  // `first` and `moved` are empty now; destroying or resetting them touches nothing.
  first.reset();
  moved.reset();
  // `assigned` is still ahead of `second`, which does not fit beside it.
  holder.reset();
  EXPECT_TRUE(granted(assigned));
  EXPECT_FALSE(granted(second));

  // A holding acquirer moves with its count.
  new_semaphore_in_line_t taken(std::move(assigned));
  EXPECT_TRUE(granted(taken));
  EXPECT_EQ(6, sem.get_current());
  taken = new_semaphore_in_line_t();
  EXPECT_TRUE(granted(second));
  EXPECT_EQ(5, sem.get_current());

  // transfer_in merges two holdings without changing the total.
  new_semaphore_in_line_t other(&sem, 3);
  second.transfer_in(std::move(other));
  EXPECT_EQ(8, second.count());
  EXPECT_EQ(0, other.count());
  EXPECT_EQ(8, sem.get_current());
}

// The usual use: coroutines wait on their acquisition signals and are admitted in arrival order; an interrupted
// waiter is destroyed and leaves the line.
TEST(NewSemaphoreTest, CoroutinesWaitInLine) {
  std::vector<std::string> log;
  run_in_thread_pool(
      [&] {
        new_semaphore_t sem(2);
        cond_t quit_c, done;
        int running = 0;
        auto worker = [&](const char *name, int64_t count, const signal_t *interruptor) {
          ++running;
          try {
            new_semaphore_in_line_t acq(&sem, count);
            wait_interruptible(acq.acquisition_signal(), interruptor);
            log.push_back(name);
            coro_t::yield();
          } catch (const interrupted_exc_t &) {
            log.push_back(std::string(name) + " interrupted");
          }
          if (--running == 0)
            done.pulse();
        };
        cond_t never;
        new_semaphore_in_line_t holder(&sem, 2);
        coro_t::spawn_sometime([&] { worker("a", 2, &never); });
        coro_t::spawn_sometime([&] { worker("quitter", 1, &quit_c); });
        coro_t::spawn_sometime([&] { worker("b", 1, &never); });
        coro_t::spawn_sometime([&] { worker("c", 1, &never); });
        coro_t::yield();
        quit_c.pulse();
        coro_t::yield();
        holder.reset();
        done.wait_lazily_unordered();
        EXPECT_EQ(0, sem.get_current());
      },
      1);
  EXPECT_EQ((std::vector<std::string>{"quitter interrupted", "a", "b", "c"}), log);
}

TEST(NewSemaphoreTest, MisuseCrashes) {
  struct case_t {
    const char *expected;
    std::function<void()> body;
  };
  const case_t cases[] = {
      {"Guarantee failed: [_capacity > 0] ", [] { new_semaphore_t sem(0); }},
      {"Guarantee failed: [new_capacity > 0] ",
       [] {
         new_semaphore_t sem(1);
         sem.set_capacity(0);
       }},
      {"Guarantee failed: [current_ == 0] ",
       [] {
         static new_semaphore_in_line_t acq;
         new_semaphore_t sem(1);
         acq.init(&sem, 1);
       }},
      {"Guarantee failed: [semaphore_ == nullptr] ",
       [] {
         new_semaphore_t sem(1);
         new_semaphore_in_line_t acq(&sem, 1);
         acq.init(&sem, 1);
       }},
      {"Guarantee failed: [_count >= 0] ",
       [] {
         new_semaphore_t sem(1);
         new_semaphore_in_line_t acq(&sem, -1);
       }},
      {"Guarantee failed: [semaphore_ != nullptr] ", [] { new_semaphore_in_line_t().change_count(1); }},
      {"Guarantee failed: [new_count >= 0] ",
       [] {
         new_semaphore_t sem(1);
         new_semaphore_in_line_t acq(&sem, 1);
         acq.change_count(-1);
       }},
      {"Guarantee failed: [other.semaphore_ == semaphore_] ",
       [] {
         new_semaphore_t sem(1), other_sem(1);
         new_semaphore_in_line_t acq(&sem, 1), other(&other_sem, 1);
         acq.transfer_in(std::move(other));
       }},
      {"Guarantee failed: [other.cond_.is_pulsed()] ",
       [] {
         new_semaphore_t sem(1);
         new_semaphore_in_line_t acq(&sem, 1), other(&sem, 1);
         acq.transfer_in(std::move(other));
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace new_semaphore_test
}  // namespace

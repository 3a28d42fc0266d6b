#include "core/concurrency/semaphore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace semaphore_test {

class recording_callback_t : public semaphore_available_callback_t {
 public:
  void on_semaphore_available() override { ++grants; }
  int grants = 0;
};

TEST(StaticSemaphoreTest, FittingRequestsOvertakeQueuedOnes) {
  static_semaphore_t sem(10);
  recording_callback_t held, big, small, after;
  sem.lock(&held, 8);
  sem.lock(&big, 5);
  EXPECT_EQ(0, big.grants);
  sem.lock(&small, 2);
  EXPECT_EQ(1, small.grants);
  sem.lock(&after, 1);  // 11 > 10: queued behind big
  EXPECT_EQ(0, after.grants);
  // Releases grant from the head while it fits, and stop at the first that does not.
  sem.unlock(2);  // current 8
  EXPECT_EQ(0, big.grants);
  EXPECT_EQ(0, after.grants);
  sem.unlock(8);  // current 0: big (5), then after (1)
  EXPECT_EQ(1, big.grants);
  EXPECT_EQ(1, after.grants);
  sem.unlock(6);
  // lock_now and force_lock never wait nor test.
  sem.lock_now(10);
  sem.force_lock(5);
  recording_callback_t blocked;
  sem.lock(&blocked, 1);
  EXPECT_EQ(0, blocked.grants);
  sem.unlock(5);
  EXPECT_EQ(0, blocked.grants);
  sem.unlock(10);
  EXPECT_EQ(1, blocked.grants);
  sem.unlock(1);
}

TEST(StaticSemaphoreTest, UnlimitedNeverQueues) {
  static_semaphore_t sem(-1);
  recording_callback_t cb;
  sem.lock(&cb, 1000000000000);
  sem.lock(&cb, 1000000000000);
  EXPECT_EQ(2, cb.grants);
}

TEST(AdjustableSemaphoreTest, TrickleCreditAdmitsWorkAboveCapacity) {
  adjustable_semaphore_t sem(6, 0.5);
  sem.lock_now(6);
  sem.set_capacity(3);
  recording_callback_t queued;
  sem.lock(&queued, 1);
  EXPECT_EQ(0, queued.grants);
  sem.unlock(1);  // current 5, still above 3: earns 0.5
  EXPECT_EQ(0, queued.grants);
  sem.unlock(1);  // current 4: earns 0.5 more, and the 1 point admits the request (current 5)
  EXPECT_EQ(1, queued.grants);
  EXPECT_FALSE(sem.try_lock(1));
  sem.unlock(2);  // current 3, exactly the capacity: earns nothing
  EXPECT_FALSE(sem.try_lock(1));
  sem.unlock(3);  // current 0
  EXPECT_TRUE(sem.try_lock(3));
  EXPECT_FALSE(sem.try_lock(1));
  // Raising the capacity lets waiters in.
  recording_callback_t waiting;
  sem.lock(&waiting, 2);
  EXPECT_EQ(0, waiting.grants);
  sem.set_capacity(5);
  EXPECT_EQ(1, waiting.grants);
  sem.unlock(5);
}

// Coroutine waits of both families: co_lock resumes in order; co_lock_interruptible leaves the line when
// interrupted; a grant and an interruption before the waiter resumes is a tie the interruption wins, and the
// granted count goes back.
TEST(CoSemaphoreTest, CoroutineWaits) {
  for (int adjustable = 0; adjustable < 2; ++adjustable) {
    std::vector<std::string> log;
    run_in_thread_pool(
        [&] {
          static_semaphore_t static_sem(1);
          adjustable_semaphore_t adjustable_sem(1, 0.5);
          co_semaphore_t *sem = adjustable ? static_cast<co_semaphore_t *>(&adjustable_sem) : &static_sem;
          cond_t done_a, done_b, done_c, interrupt_b, interrupt_c;
          sem->co_lock(1);
          coro_t::spawn_sometime([&] {
            sem->co_lock(1);
            log.push_back("a");
            sem->unlock(1);
            done_a.pulse();
          });
          coro_t::spawn_sometime([&] {
            try {
              sem->co_lock_interruptible(&interrupt_b, 1);
              log.push_back("b granted");
            } catch (const interrupted_exc_t &) {
              log.push_back("b interrupted");
            }
            done_b.pulse();
          });
          coro_t::yield();
          interrupt_b.pulse();
          done_b.wait_lazily_unordered();
          sem->unlock(1);
          done_a.wait_lazily_unordered();

          sem->co_lock(1);
          coro_t::spawn_sometime([&] {
            try {
              sem->co_lock_interruptible(&interrupt_c, 1);
              log.push_back("c granted");
            } catch (const interrupted_exc_t &) {
              log.push_back("c interrupted");
            }
            done_c.pulse();
          });
          coro_t::yield();
          sem->unlock(1);
          interrupt_c.pulse();
          done_c.wait_lazily_unordered();
          // c gave its grant back: the whole capacity is free.
          recording_callback_t last;
          sem->lock(&last, 1);
          EXPECT_EQ(1, last.grants);
          if (last.grants == 1)
            sem->unlock(1);
        },
        1);
    EXPECT_EQ((std::vector<std::string>{"b interrupted", "a", "c interrupted"}), log) << adjustable;
  }
}

TEST(AdjustableSemaphoreTest, LockNowWithoutRoomCrashes) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        adjustable_semaphore_t sem(1, 0.5);
        sem.lock_now(1);
        sem.lock_now(1);
      },
      "lock_now() can't lock now.\n"));
}

}  // namespace semaphore_test
}  // namespace

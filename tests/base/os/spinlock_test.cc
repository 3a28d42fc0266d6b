// Tests of the spin lock: it must keep two threads out of the same section.

#include "base/os/spinlock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {
namespace spinlock_test {

TEST(SpinlockTest, ScopedHolderExcludesOtherThreads) {
  spinlock_t lock;
  // A read-modify-write spread over two statements, so that overlapping sections lose updates.
  int64_t counter = 0;
  constexpr int increments = 200000;
  auto work = [&] {
    for (int i = 0; i < increments; ++i) {
      spinlock_acq_t acq(&lock);
      int64_t seen = counter;
      counter = seen + 1;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(2 * increments, counter);

  // Released at the end of each scope: taking it again here does not hang.
  lock.lock();
  lock.unlock();
}

}  // namespace spinlock_test
}  // namespace

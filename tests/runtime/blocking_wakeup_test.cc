// The one-waiter wake-up: a wake that comes first is kept, and in a long exchange between two threads every wake
// is seen, none twice.

#include "runtime/blocking_wakeup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(BlockingWakeupTest, AWakeBeforeTheWaitIsKeptAndCountsOnce) {
  blocking_wakeup_t wakeup;
  wakeup.wake();
  wakeup.wake();
  // Two wakes before one wait make one return; the next wait sleeps until the next wake.
  wakeup.wait();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    wakeup.wait();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  wakeup.wake();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(BlockingWakeupTest, TwoThreadsTakingTurnsLoseNoWake) {
  // Each side wakes the other and waits for its turn: a lost wake hangs the exchange, a doubled one lets a side run
  // ahead, which the shared counter shows.
  blocking_wakeup_t ping, pong;
  int turn = 0;
  constexpr int rounds = 100000;
  std::thread other([&] {
    for (int i = 0; i < rounds; ++i) {
      ping.wait();
      ASSERT_EQ(2 * i + 1, turn);
      ++turn;
      pong.wake();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(2 * i, turn);
    ++turn;
    ping.wake();
    pong.wait();
  }
  other.join();
  EXPECT_EQ(2 * rounds, turn);
}

}  // namespace

#include "core/concurrency/cross_thread_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace cross_thread_signal_test {

// The body runs on thread 2 (the last of three); the relays go to thread 0.
constexpr int worker_count = 2;
constexpr threadnum_t dest_thread = 0;

// Waits for `relay` on the destination thread; once the waiter is about to wait there, runs `then` on this thread.
// Returns the thread the waiter woke on.
threadnum_t wait_on_destination(const cross_thread_signal_t *relay, const std::function<void()> &then) {
  cond_t done;
  std::atomic<bool> waiting(false);
  threadnum_t woke_on = -1;
  coro_t::spawn_sometime([&] {
    {
      on_thread_t on_dest(dest_thread);
      waiting = true;
      relay->wait_lazily_unordered();
      EXPECT_TRUE(relay->is_pulsed());
      woke_on = get_thread_id();
    }
    done.pulse();
  });
  while (!waiting) coro_t::yield();
  then();
  done.wait_lazily_unordered();
  return woke_on;
}

TEST(CrossThreadSignalTest, PulseReachesTheDestinationThread) {
  run_in_thread_pool(
      [] {
        cond_t source;
        cross_thread_signal_t relay(&source, dest_thread);
        EXPECT_EQ(dest_thread, relay.home_thread());
        EXPECT_EQ(dest_thread, wait_on_destination(&relay, [&] { source.pulse(); }));
      },
      worker_count);
}

TEST(CrossThreadSignalTest, SourcePulsedBeforeConstruction) {
  run_in_thread_pool(
      [] {
        cond_t source;
        source.pulse();
        cross_thread_signal_t relay(&source, dest_thread);
        EXPECT_EQ(dest_thread, wait_on_destination(&relay, [] {}));
      },
      worker_count);
}

// Destroying the relay right after the source fired waits for the delivery coroutine, which still has to reach the
// destination thread and come back; without that wait it would touch the freed relay.
TEST(CrossThreadSignalTest, DestructionWaitsForADeliveryInFlight) {
  run_in_thread_pool(
      [] {
        for (int i = 0; i < 20; ++i) {
          cond_t source;
          auto relay = std::make_unique<cross_thread_signal_t>(&source, dest_thread);
          source.pulse();
          relay.reset();
        }
        cond_t source;
        source.pulse();
        auto relay = std::make_unique<cross_thread_signal_t>(&source, dest_thread);
        relay.reset();
      },
      worker_count);
}

}  // namespace cross_thread_signal_test
}  // namespace

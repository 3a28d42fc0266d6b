#include "core/concurrency/auto_drainer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace auto_drainer_test {

typedef std::vector<std::string> log_t;

// Outside a coroutine a drainer's destructor (or drain) can only return when no lock is left; waiting would crash.
TEST(AutoDrainerTest, NoLocksLeftMeansNoWait) {
  { auto_drainer_t never_locked; }
  {
    auto_drainer_t drained;
    drained.drain();
    EXPECT_TRUE(drained.is_draining());
    // The destructor neither begins draining again nor waits.
  }
  {
    // A refused mode-1 lock leaves the count alone.
    auto_drainer_t drainer;
    drainer.begin_draining();
    EXPECT_THROW(auto_drainer_t::lock_t(&drainer, auto_drainer_t::lock_t::throw_if_draining), interrupted_exc_t);
  }
}

TEST(AutoDrainerTest, AssigningAnotherDrainersLockReleasesTheOldOne) {
  auto_drainer_t other;
  auto_drainer_t::lock_t kept;
  {
    auto_drainer_t drainer;
    auto_drainer_t::lock_t lock = drainer.lock();
    drainer.begin_draining();
    lock.assert_is_holding(&drainer);
    // The last lock goes: `drainer` is drained, so drain() returns without waiting.
    lock = other.lock();
    lock.assert_is_holding(&other);
    drainer.drain();
    kept = std::move(lock);
    EXPECT_FALSE(lock.has_lock());
  }
  EXPECT_TRUE(kept.has_lock());
  kept.reset();
  EXPECT_FALSE(kept.has_lock());
}

// A copy counts once more, a move carries the count, and a moved-from lock counts nothing: the drain ends exactly
// when the last real holder lets go.
TEST(AutoDrainerTest, DrainEndsWithTheLastLock) {
  run_in_thread_pool(
      [] {
        auto_drainer_t drainer;
        // A lock that comes and goes before draining leaves the drainer undrained.
        drainer.lock().reset();
        auto_drainer_t::lock_t original = drainer.lock();
        std::optional<auto_drainer_t::lock_t> copy(original);
        auto_drainer_t::lock_t moved(std::move(*copy));
        EXPECT_FALSE(copy->has_lock());
        copy.reset();

        bool drained = false;
        coro_t::spawn_sometime([&] {
          drainer.drain();
          drained = true;
        });
        coro_t::yield();
        EXPECT_TRUE(drainer.is_draining());
        EXPECT_TRUE(original.get_drain_signal()->is_pulsed());
        moved.reset();
        coro_t::yield();
        EXPECT_FALSE(drained);
        // Assigning the last lock to itself never lets the count touch 0.
        auto_drainer_t::lock_t &same = original;
        original = same;
        coro_t::yield();
        EXPECT_FALSE(drained);
        original.reset();
        coro_t::yield();
        EXPECT_TRUE(drained);
      },
      1);
}

// A holder blocked on the drain signal is interrupted when the owner's destruction begins; the destructor returns
// only after the holder has released its lock.
TEST(AutoDrainerTest, DestructionInterruptsHoldersAndWaitsForThem) {
  log_t log;
  run_in_thread_pool(
      [&] {
        cond_t never;
        auto drainer = std::make_unique<auto_drainer_t>();
        for (const char *name : {"a", "b"}) {
          coro_t::spawn_sometime([&log, &never, name, lock = drainer->lock()]() mutable {
            try {
              wait_interruptible(&never, lock.get_drain_signal());
              log.push_back("not interrupted");
            } catch (const interrupted_exc_t &) {
              log.push_back(std::string(name) + " interrupted");
            }
            coro_t::yield();
            coro_t::yield();
            log.push_back(std::string(name) + " releases");
            lock.reset();
          });
        }
        coro_t::yield();
        log.push_back("destroying");
        drainer.reset();
        log.push_back("destroyed");
      },
      1);
  EXPECT_EQ((log_t{"destroying", "a interrupted", "b interrupted", "a releases", "b releases", "destroyed"}), log);
}

TEST(AutoDrainerTest, MisuseCrashes) {
  struct case_t {
    const char *expected;
    std::function<void()> body;
  };
  const case_t cases[] = {
      {"Guarantee failed: [!parent->is_draining()] New processes should not acquire a draining `auto_drainer_t`.",
       [] {
         auto_drainer_t drainer;
         drainer.begin_draining();
         auto_drainer_t::lock_t lock = drainer.lock();
       }},
      {"Guarantee failed: [parent != nullptr] ", [] { auto_drainer_t::lock_t lock(nullptr); }},
      {"Guarantee failed: [parent] calling `get_drain_signal()` on a nil `auto_drainer_t::lock_t`.",
       [] { auto_drainer_t::lock_t().get_drain_signal(); }},
      {"Guarantee failed: [p] ",
       [] {
         auto_drainer_t drainer;
         drainer.lock().assert_is_holding(nullptr);
       }},
      {"Guarantee failed: [parent] ",
       [] {
         auto_drainer_t drainer;
         auto_drainer_t::lock_t().assert_is_holding(&drainer);
       }},
      {"Guarantee failed: [p == parent] ",
       [] {
         auto_drainer_t drainer, other;
         drainer.lock().assert_is_holding(&other);
       }},
      {"Guarantee failed: [!is_draining()] ",
       [] {
         auto_drainer_t drainer;
         drainer.begin_draining();
         drainer.begin_draining();
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace auto_drainer_test
}  // namespace

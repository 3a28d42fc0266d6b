// The backfill throttler: the order of priorities, the limit of admitted backfills, which runners a waiter asks to
// pause, which waiter a leaving backfill lets in, interruption while waiting, and locks made on other threads.

#include "replication/standard_backfill_throttler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace backfill_throttler_test {

typedef backfill_throttler_t::priority_t priority_t;

priority_t noncritical(uint64_t changes) { return priority_t{priority_t::critical_t::NONCRITICAL, changes}; }
priority_t critical(uint64_t changes) { return priority_t{priority_t::critical_t::CRITICAL, changes}; }

// Yields until the condition holds; fails after a bounded number of turns.
void wait_until(const std::function<bool()> &condition) {
  // The holders' coroutines get their turns through the yield. The failing ASSERT_TRUE leaves this
  // function only, so a caller goes on with its next line even after the wait has failed.
  for (int i = 0; i < 100000 && !condition(); ++i) coro_t::yield();
  ASSERT_TRUE(condition());
}

// One backfill pass in its own coroutine: takes a lock, holds it until released, then gives it up.
class holder_t {
 public:
  holder_t(backfill_throttler_t *throttler, priority_t priority, std::vector<std::string> *admissions,
           std::string name, threadnum_t thread = -1)
      : name_(std::move(name)) {
    // The coroutine works through this pointer and the caller's throttler and admissions, so all
    // three must stay in place until done_ is set.
    coro_t::spawn_sometime([this, throttler, priority, admissions, thread] {
      std::optional<backfill_throttler_t::lock_t> lock;
      try {
        // A lock made elsewhere is made and given up on its thread; its holder waits for release here.
        std::optional<on_thread_t> on_thread;
        // The switch lasts until the end of the try block, whether it is left normally or by an
        // exception. The lock is declared outside and outlives it.
        if (thread >= 0)
          on_thread.emplace(thread);
        cond_t never;
        // A holder with a thread of its own waits on a condition that nobody pulses, so
        // interrupt() has no effect on it.
        lock.emplace(throttler, priority, thread >= 0 ? &never : &interrupt_);
        // Subscribed on the thread where the lock was made, so run() records the thread on which
        // the pause signal is pulsed.
        preempt_watch_.reset(lock->preempt_signal());
      } catch (const interrupted_exc_t &) {
        // The unwinding has already ended any thread switch and no lock was obtained, so there is
        // nothing to give up. The name is not added to the admissions.
        interrupted_ = true;
        done_ = true;
        return;
      }
      // Back on the holder's first thread. The shared list and the plain bool flags are changed
      // only there, whichever thread the lock belongs to.
      admissions->push_back(name_);
      admitted_ = true;
      release_.wait_lazily_unordered();
      admitted_ = false;
      {
        std::optional<on_thread_t> on_thread;
        if (thread >= 0)
          on_thread.emplace(thread);
        // The subscription hangs on a signal that the lock hands out, so it is dropped before the
        // lock, and on the same thread.
        preempt_watch_.reset();
        lock.reset();
      }
      done_ = true;
    });
  }
  // Checks but does not wait: a holder has to be released or interrupted, and then waited for,
  // before it is destroyed.
  ~holder_t() { EXPECT_TRUE(done_) << name_; }

  bool admitted() const { return admitted_; }
  // Thread numbers start at 0, so the initial -1 means that no pause was asked for.
  bool preempted() const { return preempt_watch_.pulsed_on >= 0; }
  threadnum_t preempted_on() const { return preempt_watch_.pulsed_on; }
  bool interrupted() const { return interrupted_; }
  bool done() const { return done_; }
  void release() { release_.pulse(); }
  void interrupt() { interrupt_.pulse(); }

 private:
  class preempt_watch_t : public signal_t::subscription_t {
   public:
    void run() override { pulsed_on = get_thread_id(); }
    // Atomic because it is written on the lock's thread and read on the test's.
    std::atomic<threadnum_t> pulsed_on{-1};
  };

  const std::string name_;
  cond_t release_;
  cond_t interrupt_;
  preempt_watch_t preempt_watch_;
  bool admitted_ = false;
  bool interrupted_ = false;
  bool done_ = false;
};

// The pointers keep each holder at one address while the vector grows, which its coroutine depends
// on.
typedef std::vector<std::unique_ptr<holder_t>> holders_t;

// Eight admitted runners expecting 10, 20, ... 80 changes.
holders_t eight_runners(standard_backfill_throttler_t *throttler, std::vector<std::string> *admissions) {
  holders_t runners;
  // The runner at index i expects 10 * (i + 1) changes, so the last one, with 80, is the weakest.
  // The names follow the same rule.
  for (uint64_t i = 1; i <= 8; ++i)
    runners.push_back(std::make_unique<holder_t>(throttler, noncritical(10 * i), admissions, std::to_string(10 * i)));
  wait_until([&] { return throttler->admitted_count() == 8; });
  return runners;
}

// Adds a backfill that has to wait, once it waits.
void add_waiter(standard_backfill_throttler_t *throttler, priority_t priority, std::vector<std::string> *admissions,
                const std::string &name, holders_t *waiters) {
  // Read before the new holder exists. The places must be full already, or the holder would be
  // admitted and the count would not rise. Waiting here also fixes the order in which waiters
  // arrive, which decides between equal priorities.
  const size_t before = throttler->waiting_count();
  waiters->push_back(std::make_unique<holder_t>(throttler, priority, admissions, name));
  wait_until([&] { return throttler->waiting_count() == before + 1; });
}

// Releases the runners one by one, and lets every waiter in and out after them.
void release_all(standard_backfill_throttler_t *throttler, holders_t *runners, holders_t *waiters) {
  for (auto &r : *runners) r->release();
  for (auto &w : *waiters) {
    // An interrupted waiter is done without ever having been admitted, so either state ends the
    // wait.
    wait_until([&] { return w->admitted() || w->done(); });
    w->release();
  }
  // Being done means that the lock is gone, so after these waits the throttler must be empty and
  // the holders may be destroyed.
  for (auto &h : *runners) wait_until([&] { return h->done(); });
  for (auto &h : *waiters) wait_until([&] { return h->done(); });
  EXPECT_EQ(0u, throttler->admitted_count());
  EXPECT_EQ(0u, throttler->waiting_count());
}

TEST(BackfillThrottler, PrioritiesOrderCriticalFirstThenFewerChanges) {
  struct case_t {
    priority_t lower;
    priority_t higher;
  };
  // Critical wins over any number of changes, even 1000000 against 0; within one class fewer
  // changes win. The pair UINT64_MAX and 0 would expose a comparison made by subtracting.
  const std::vector<case_t> cases = {
      {noncritical(0), critical(1000000)},
      {noncritical(20), noncritical(10)},
      {critical(20), critical(10)},
      {noncritical(UINT64_MAX), noncritical(0)},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(c.lower < c.higher);
    EXPECT_FALSE(c.higher < c.lower);
    EXPECT_FALSE(c.lower == c.higher);
  }
  EXPECT_FALSE(noncritical(7) < noncritical(7));
  EXPECT_TRUE(critical(7) == critical(7));
}

TEST(BackfillThrottler, EightAreAdmittedAndLeavingLetsTheHighestLatestWaiterIn) {
  run_in_thread_pool(
      [] {
        standard_backfill_throttler_t throttler;
        std::vector<std::string> admissions;
        holders_t runners;
        for (int i = 0; i < 7; ++i)
          runners.push_back(std::make_unique<holder_t>(&throttler, noncritical(1), &admissions, "r"));
        wait_until([&] { return throttler.admitted_count() == 7; });
        // Started apart from the other seven to show that the last free place is given at once,
        // with nobody left waiting.
        runners.push_back(std::make_unique<holder_t>(&throttler, noncritical(1), &admissions, "eighth"));
        wait_until([&] { return runners.back()->admitted(); });
        EXPECT_EQ(0u, throttler.waiting_count());

        // Waiters come in this order; they are let in by priority, and of two equal ones the later goes first.
        holders_t waiters;
        for (const auto &[name, priority] : std::vector<std::pair<std::string, priority_t>>{
                 {"n100", noncritical(100)}, {"n50 first", noncritical(50)}, {"c500", critical(500)},
                 {"n50 second", noncritical(50)}})
          add_waiter(&throttler, priority, &admissions, name, &waiters);
        for (const auto &w : waiters) EXPECT_FALSE(w->admitted());
        EXPECT_EQ(8u, throttler.admitted_count());

        // Drops the runners' names, so that the list shows just the waiters in the order they get
        // in.
        admissions.clear();
        // One runner leaves per round and one waiter takes its place, so the count is back at
        // eight before the next release. All runners have equal priority, so it does not matter
        // which leaves.
        for (size_t i = 0; i < waiters.size(); ++i) {
          runners[i]->release();
          wait_until([&] { return admissions.size() == i + 1; });
          EXPECT_EQ(8u, throttler.admitted_count());
        }
        EXPECT_EQ((std::vector<std::string>{"c500", "n50 second", "n50 first", "n100"}), admissions);
        release_all(&throttler, &runners, &waiters);
      },
      1);
}

TEST(BackfillThrottler, WaitersAskTheWeakestRunnersToPauseWhileTheyOutrankThem) {
  struct case_t {
    const char *what;
    std::vector<priority_t> waiters;
    std::vector<std::string> preempted;
  };
  // The strongest waiter is paired with the weakest runner, the next with the next weakest, until
  // a waiter does not outrank its runner. In the last case critical 1 meets 80, 5 meets 70 and 15
  // meets 60, and all outrank; 75 meets 50 and ends the walk. In the fourth case 75 would outrank
  // 80, but that runner is paired with the critical waiter, and 75 does not outrank 70.
  const std::vector<case_t> cases = {
      {"equal to the weakest runner", {noncritical(80)}, {}},
      {"weaker than every runner", {noncritical(90)}, {}},
      {"a critical waiter", {critical(1000)}, {"80"}},
      {"the second waiter does not outrank the second weakest", {critical(1000), noncritical(75)}, {"80"}},
      {"two strong waiters", {noncritical(5), noncritical(15)}, {"70", "80"}},
      {"the walk stops at the first pair that does not outrank",
       {noncritical(5), noncritical(15), noncritical(75), critical(1)},
       {"60", "70", "80"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    run_in_thread_pool(
        [&] {
          standard_backfill_throttler_t throttler;
          std::vector<std::string> admissions;
          holders_t runners = eight_runners(&throttler, &admissions);
          holders_t waiters;
          // Waiters join one at a time and a pause once asked for is not taken back, so the result
          // gathers what every step asked for.
          for (const priority_t &p : c.waiters) add_waiter(&throttler, p, &admissions, "waiter", &waiters);
          std::vector<std::string> preempted;
          for (size_t i = 0; i < runners.size(); ++i)
            if (runners[i]->preempted())
              preempted.push_back(std::to_string(10 * (i + 1)));
          EXPECT_EQ(c.preempted, preempted);
          // Asked to pause, a runner keeps its place until it leaves.
          EXPECT_EQ(8u, throttler.admitted_count());
          for (const auto &w : waiters) EXPECT_FALSE(w->admitted());
          release_all(&throttler, &runners, &waiters);
        },
        1);
  }
}

TEST(BackfillThrottler, AnInterruptedWaiterLeavesAndIsNeverLetIn) {
  run_in_thread_pool(
      [] {
        standard_backfill_throttler_t throttler;
        std::vector<std::string> admissions;
        holders_t runners = eight_runners(&throttler, &admissions);
        holders_t waiters;
        // This waiter outranks the patient one and would get the next free place if it were still
        // in the queue after its interruption.
        add_waiter(&throttler, critical(1), &admissions, "interrupted", &waiters);
        add_waiter(&throttler, noncritical(1), &admissions, "patient", &waiters);

        waiters[0]->interrupt();
        wait_until([&] { return waiters[0]->done(); });
        EXPECT_TRUE(waiters[0]->interrupted());
        EXPECT_EQ(1u, throttler.waiting_count());
        // An interrupted waiter never held a place, so its leaving frees none and the patient one
        // goes on waiting.
        EXPECT_EQ(8u, throttler.admitted_count());

        admissions.clear();
        runners[0]->release();
        wait_until([&] { return waiters[1]->admitted(); });
        EXPECT_EQ((std::vector<std::string>{"patient"}), admissions);
        EXPECT_EQ(0u, throttler.waiting_count());
        release_all(&throttler, &runners, &waiters);
      },
      1);
}

TEST(BackfillThrottler, ALockMadeOnAnotherThreadIsAskedToPauseOnItsOwnThread) {
  run_in_thread_pool(
      [] {
        standard_backfill_throttler_t throttler;
        std::vector<std::string> admissions;
        holders_t runners;
        for (int i = 0; i < 7; ++i)
          runners.push_back(std::make_unique<holder_t>(&throttler, noncritical(1), &admissions, "near"));
        wait_until([&] { return throttler.admitted_count() == 7; });
        // On worker thread 0, far from the throttler's thread.
        runners.push_back(std::make_unique<holder_t>(&throttler, noncritical(1000), &admissions, "far", 0));
        wait_until([&] { return throttler.admitted_count() == 8; });
        holders_t waiters;
        waiters.push_back(std::make_unique<holder_t>(&throttler, critical(1), &admissions, "urgent"));
        wait_until([&] { return runners.back()->preempted(); });
        EXPECT_EQ(0, runners.back()->preempted_on());
        // If the throttler lived on thread 0 as well, the check above could not tell the lock's
        // thread from the throttler's.
        EXPECT_NE(0, throttler.home_thread());
        release_all(&throttler, &runners, &waiters);
      },
      2);
}

TEST(BackfillThrottler, DestroyingTheThrottlerWhileALockIsAdmittedStops) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              auto throttler = std::make_unique<standard_backfill_throttler_t>();
              cond_t never;
              // The first of eight places is free, so the lock is admitted without waiting. The
              // reset below then meets an admitted backfill and must stop the process before this
              // lock's own destructor runs.
              backfill_throttler_t::lock_t lock(throttler.get(), noncritical(1), &never);
              throttler.reset();
            },
            1);
      },
      "Guarantee failed: [active.empty()]"));
}

}  // namespace backfill_throttler_test
}  // namespace

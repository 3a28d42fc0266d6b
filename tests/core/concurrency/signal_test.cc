#include "core/concurrency/signal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace signal_test {

// Logs its name when its signal is pulsed, then runs an optional extra step.
class recording_subscription_t : public signal_t::subscription_t {
 public:
  recording_subscription_t(std::vector<std::string> *log, std::string name, std::function<void()> extra = nullptr)
      : log_(log), name_(std::move(name)), extra_(std::move(extra)) {}
  void run() override {
    log_->push_back(name_);
    if (extra_)
      extra_();
  }

 private:
  std::vector<std::string> *log_;
  std::string name_;
  std::function<void()> extra_;
};

typedef std::vector<std::string> log_t;

TEST(SignalTest, PulseRunsSubscribersInOrderAndKeepsThemSubscribed) {
  log_t log;
  cond_t cond;
  recording_subscription_t a(&log, "a"), b(&log, "b"), c(&log, "c");
  a.reset(&cond);
  b.reset(&cond);
  c.reset(&cond);
  EXPECT_FALSE(cond.is_pulsed());
  cond.pulse();
  EXPECT_TRUE(cond.is_pulsed());
  EXPECT_EQ((log_t{"a", "b", "c"}), log);

  // pulse_if_not_already_pulsed does nothing now; after a reset the same subscriptions run again, and one that
  // left does not.
  cond.pulse_if_not_already_pulsed();
  EXPECT_EQ(3u, log.size());
  b.reset();
  cond.reset();
  cond.pulse_if_not_already_pulsed();
  EXPECT_EQ((log_t{"a", "b", "c", "a", "c"}), log);
}

// Subscriptions leave in any order, by reset and by destruction alike; those left run in the order they subscribed.
TEST(SignalTest, SubscriptionsLeaveInAnyOrder) {
  const struct {
    std::vector<int> leaving;  // indexes of a, b, c, d in the order they leave
    log_t ran;
  } cases[] = {
      {{0}, {"b", "c", "d"}}, {{3}, {"a", "b", "c"}}, {{1, 2}, {"a", "d"}},
      {{2, 0, 3}, {"b"}},     {{3, 2, 1, 0}, {}},     {{1, 3, 0, 2}, {}},
  };
  for (const auto &c : cases) {
    for (bool by_destruction : {false, true}) {
      log_t log;
      cond_t cond;
      std::vector<std::unique_ptr<recording_subscription_t>> subs;
      for (const char *name : {"a", "b", "c", "d"}) {
        subs.push_back(std::make_unique<recording_subscription_t>(&log, name));
        subs.back()->reset(&cond);
      }
      for (int i : c.leaving) {
        if (by_destruction) {
          subs[i].reset();
        } else {
          subs[i]->reset();
        }
      }
      cond.pulse();
      EXPECT_EQ(c.ran, log) << "by destruction: " << by_destruction;
      subs.clear();
    }
  }
}

TEST(SignalTest, SubscribingToAPulsedSignalRunsAtOnceWithoutLinking) {
  log_t log;
  cond_t first, pulsed;
  pulsed.pulse();
  recording_subscription_t sub(&log, "sub");
  sub.reset(&first);
  // Runs at once and keeps watching `first`.
  sub.reset(&pulsed);
  EXPECT_EQ((log_t{"sub"}), log);
  first.pulse();
  EXPECT_EQ((log_t{"sub", "sub"}), log);

  // A subscription made while a pulse walks the list runs at once and is not linked: a second pulse skips it.
  cond_t cond;
  recording_subscription_t late(&log, "late");
  recording_subscription_t early(&log, "early", [&] { late.reset(&cond); });
  recording_subscription_t last(&log, "last");
  early.reset(&cond);
  last.reset(&cond);
  log.clear();
  cond.pulse();
  EXPECT_EQ((log_t{"early", "late", "last"}), log);
  early.reset();
  cond.reset();
  log.clear();
  cond.pulse();
  EXPECT_EQ((log_t{"last"}), log);
}

TEST(SignalTest, MovedSignalTakesFlagAndSubscribers) {
  log_t log;
  cond_t source;
  recording_subscription_t sub(&log, "sub");
  sub.reset(&source);
  cond_t moved(std::move(source));
  // The source keeps nothing: pulsing it runs nobody, and it can die while `sub` lives.
  source.pulse();
  EXPECT_TRUE(log.empty());
  moved.pulse();
  EXPECT_EQ((log_t{"sub"}), log);

  // Assignment carries the pulsed flag; `sub` now leaves the assigned-to signal on destruction.
  cond_t target;
  target = std::move(moved);
  EXPECT_TRUE(target.is_pulsed());
  EXPECT_FALSE(moved.is_pulsed());
  target.reset();
  target.pulse();
  EXPECT_EQ((log_t{"sub", "sub"}), log);
  sub.reset();
}

// Both lazy waits resume the waiters after the pulse, never inside it, in the order they began to wait; their
// subscriptions leave the signal when they resume, so the signal can then die.
TEST(SignalTest, LazyWaitersResumeAfterThePulseAndLeave) {
  for (bool ordered : {false, true}) {
    log_t log;
    run_in_thread_pool(
        [&] {
          cond_t cond;
          for (const char *name : {"w1", "w2", "w3"}) {
            coro_t::spawn_sometime([&, name] {
              if (ordered) {
                cond.wait_lazily_ordered();
              } else {
                cond.wait_lazily_unordered();
              }
              log.push_back(name);
            });
          }
          coro_t::yield();
          cond.pulse();
          log.push_back("pulsed");
          coro_t::yield();
          // Already pulsed: returns at once.
          cond.wait_lazily_unordered();
          cond.wait_lazily_ordered();
        },
        1);
    EXPECT_EQ((log_t{"pulsed", "w1", "w2", "w3"}), log) << "ordered " << ordered;
  }
}

TEST(SignalTest, OneWaiterCondResumesItsWaiterLater) {
  log_t log;
  run_in_thread_pool(
      [&] {
        one_waiter_cond_t early;
        early.pulse();
        early.wait();
        log.push_back("pulsed before wait");

        one_waiter_cond_t cond;
        coro_t::spawn_sometime([&] {
          cond.wait();
          log.push_back("waiter resumed");
        });
        coro_t::yield();
        cond.pulse();
        log.push_back("pulsed");
        coro_t::yield();
      },
      1);
  EXPECT_EQ((log_t{"pulsed before wait", "pulsed", "waiter resumed"}), log);
}

TEST(SignalTest, MisuseCrashes) {
  struct case_t {
    const char *expected;
    std::function<void()> body;
  };
  const case_t cases[] = {
      {"Guarantee failed: [this->prev_ == this] non-empty intrusive list destroyed",
       [] {
         static log_t log;
         static recording_subscription_t sub(&log, "sub");
         cond_t cond;
         sub.reset(&cond);
       }},
      // A subscription that leaves its signal from inside the pulse is caught before the walk goes on.
      {"Guarantee failed: [node->in_a_list()] ",
       [] {
         static log_t log;
         cond_t cond;
         recording_subscription_t *self = nullptr;
         recording_subscription_t sub(&log, "sub", [&] { self->reset(); });
         self = &sub;
         sub.reset(&cond);
         cond.pulse();
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace signal_test
}  // namespace

#include "core/concurrency/watchable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace watchable_test {

typedef std::vector<std::string> log_t;

TEST(WatchableTest, SubscriptionsHearRealChangesOldestFirstUntilTheyLeave) {
  log_t log;
  watchable_variable_t<int> var(0);
  std::unique_ptr<watchable_t<int>> view = var.get_watchable();
  publisher_t *publisher = view->get_publisher();

  watchable_subscription_t late([&] { log.push_back("late"); });
  watchable_subscription_t a([&] { log.push_back("a"); }, view.get(), initial_call_t::NO);
  watchable_subscription_t b([&] { log.push_back("b"); }, view.get(), initial_call_t::YES);
  EXPECT_EQ((log_t{"b"}), log);  // YES calls once at once, NO not at all
  // A subscription linked during the walk is reached in the same walk.
  auto c = std::make_unique<watchable_subscription_t>([&] {
    log.push_back("c");
    if (!late.in_a_list())
      late.reset(publisher);
  });
  c->reset(publisher);
  EXPECT_EQ(3u, publisher->subscription_count());

  log.clear();
  var.set_value(1);
  EXPECT_EQ((log_t{"a", "b", "c", "late"}), log);
  EXPECT_EQ(1, view->get());
  EXPECT_EQ(4u, publisher->subscription_count());

  // An equal value tells nobody.
  log.clear();
  var.set_value(1);
  EXPECT_TRUE(log.empty());

  // Destroying or detaching a subscription unlinks it and lowers the count.
  c.reset();
  a.reset(nullptr);
  EXPECT_EQ(2u, publisher->subscription_count());
  var.set_value(2);
  EXPECT_EQ((log_t{"b", "late"}), log);

  // apply_atomic_op tells only when the operation says so, even if it changed the value.
  log.clear();
  var.apply_atomic_op([](int *v) {
    *v = 10;
    return false;
  });
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(10, view->get());
  var.apply_atomic_op([](int *v) {
    *v += 1;
    return true;
  });
  EXPECT_EQ((log_t{"b", "late"}), log);

  // Clones read the same variable; apply_read passes the stored value, not a copy.
  std::unique_ptr<watchable_t<int>> clone = view->clone();
  const int *seen = nullptr;
  clone->apply_read([&](const int *v) { seen = v; });
  EXPECT_EQ(11, *seen);
  view->apply_read([&](const int *v) { EXPECT_EQ(seen, v); });
  EXPECT_EQ(clone->get_publisher(), publisher);
  EXPECT_THROW(view->apply_read(std::function<void(const int *)>()), std::bad_function_call);
  b.reset(nullptr);
  late.reset(nullptr);
}

TEST(WatchableTest, SubviewTellsOnlyWhenItsPartChanges) {
  typedef std::pair<int, std::string> pair_t;
  watchable_variable_t<pair_t> var(pair_t(1, "x"));
  std::unique_ptr<watchable_t<pair_t>> view = var.get_watchable();
  std::unique_ptr<watchable_t<std::string>> part = view->subview([](const pair_t &p) { return p.second; });
  std::unique_ptr<watchable_t<std::string>> part_clone = part->clone();
  EXPECT_EQ("x", part->get());

  int calls = 0;
  watchable_subscription_t sub([&] { ++calls; }, part_clone.get(), initial_call_t::NO);
  var.set_value(pair_t(2, "x"));  // the part is the same
  EXPECT_EQ(0, calls);
  var.set_value(pair_t(2, "y"));
  EXPECT_EQ(1, calls);
  EXPECT_EQ("y", part->get());
  part->apply_read([](const std::string *s) { EXPECT_EQ("y", *s); });

  // The view keeps working after the view it was made from is gone.
  view.reset();
  var.set_value(pair_t(3, "z"));
  EXPECT_EQ(2, calls);
  EXPECT_EQ("z", part_clone->get());
}

TEST(WatchableTest, RunUntilSatisfiedWhenThePredicateAlreadyHoldsNeitherWaitsNorSubscribes) {
  // Outside any coroutine: a wait or a sleep would crash here.
  watchable_variable_t<int> var(5);
  std::unique_ptr<watchable_t<int>> view = var.get_watchable();
  cond_t never;
  int calls = 0;
  view->run_until_satisfied(
      [&](const int &v) {
        ++calls;
        return v == 5;
      },
      &never, 1000);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(0u, view->get_publisher()->subscription_count());
}

TEST(WatchableTest, RunUntilSatisfiedWaitsForTheValueAndCanBeInterrupted) {
  run_in_thread_pool(
      [] {
        watchable_variable_t<int> var(0);
        std::unique_ptr<watchable_t<int>> view = var.get_watchable();
        signal_timer_t give_up(10000);  // turns a missed change into a failure instead of a hang

        // Changes made while the waiter naps are not missed: it subscribes before the nap.
        std::vector<int> seen;
        coro_t::spawn_sometime([&] {
          for (int i = 1; i <= 3; ++i) {
            var.set_value(i);
            coro_t::yield();
          }
        });
        try {
          view->run_until_satisfied(
              [&](const int &v) {
                seen.push_back(v);
                return v == 3;
              },
              &give_up, 50);
        } catch (const interrupted_exc_t &) {
          ADD_FAILURE() << "a change during the nap was missed";
        }
        EXPECT_EQ((std::vector<int>{0, 3}), seen);
        EXPECT_EQ(0u, view->get_publisher()->subscription_count());

        // Two sources: a change of the second one alone wakes the wait.
        watchable_variable_t<int> other(0);
        std::unique_ptr<watchable_t<int>> other_view = other.get_watchable();
        coro_t::spawn_sometime([&] { other.set_value(2); });
        run_until_satisfied_2(
            view.get(), other_view.get(), [](const int &a, const int &b) { return a + b == 5; }, &give_up);
        EXPECT_EQ(0u, other_view->get_publisher()->subscription_count());

        // Interrupted while waiting: throws and leaves nothing subscribed.
        cond_t interruptor;
        coro_t::spawn_sometime([&] { interruptor.pulse(); });
        EXPECT_THROW(view->run_until_satisfied([](const int &v) { return v == 100; }, &interruptor), interrupted_exc_t);
        EXPECT_EQ(0u, view->get_publisher()->subscription_count());
        EXPECT_FALSE(give_up.is_pulsed());
      },
      1);
}

TEST(WatchableTest, BrokenInvariantsEndTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  const case_t cases[] = {
      // A variable destroyed while a subscription still listens.
      {"non-empty intrusive list destroyed",
       [] {
         static std::unique_ptr<watchable_subscription_t> sub;
         watchable_variable_t<int> var(0);
         std::unique_ptr<watchable_t<int>> view = var.get_watchable();
         sub = std::make_unique<watchable_subscription_t>([] {}, view.get(), initial_call_t::NO);
       }},
      {"Guarantee failed: [current_out != nullptr] ",
       [] {
         auto fn = [](const int &v) { return v; };
         non_incremental_lens_wrapper_t<int, decltype(fn)> lens(fn);
         lens(1, nullptr);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace watchable_test
}  // namespace

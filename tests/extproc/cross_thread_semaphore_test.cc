// The semaphore of the worker set over plain values: the last value given back is the next taken, waiters on any
// thread are served in the order they came, a waiter that gives up is skipped, the set waits for its values before
// it goes, values go to the holder with the fewest out, and a holder owed a value gets one reclaimed.

#include "extproc/cross_thread_semaphore.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/timing.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace cross_thread_semaphore_test {

// Sleeps without an interruptor.
void nap(int64_t ms) {
  cond_t never;
  sleep_interruptible(ms, &never);
}

typedef cross_thread_semaphore_t<int> int_set_t;

TEST(CrossThreadSemaphore, TheLastValueGivenBackIsTheNextTaken) {
  run_in_thread_pool(
      [] {
        int_set_t set(3, 0);
        int *a = set.acquire(nullptr);
        int *b = set.acquire(nullptr);
        int *c = set.acquire(nullptr);
        EXPECT_EQ(3u, std::set<int *>({a, b, c}).size());
        set.release(b);
        set.release(a);
        EXPECT_EQ(a, set.acquire(nullptr));
        EXPECT_EQ(b, set.acquire(nullptr));
        set.release(a);
        set.release(b);
        set.release(c);
      },
      1);
}

TEST(CrossThreadSemaphore, WaitersOnEveryThreadAreServedInTurn) {
  run_in_thread_pool(
      [] {
        int_set_t set(1, 0);
        int *held = set.acquire(nullptr);
        std::vector<int> order;
        std::vector<threadnum_t> served_on;
        cond_t all_done;
        int done = 0;
        const int waiters = 4;
        for (int i = 0; i < waiters; ++i) {
          coro_t::spawn_sometime([&, i] {
            on_thread_t thread(static_cast<threadnum_t>(i % get_thread_count()));
            // Waiters queue one after another, every 20 ms.
            nap(20 * (i + 1));
            int *v = set.acquire(nullptr);
            order.push_back(i);
            served_on.push_back(get_thread_id());
            nap(5);
            set.release(v);
            if (++done == waiters)
              all_done.pulse();
          });
        }
        nap(150);
        set.release(held);
        all_done.wait_lazily_unordered();
        EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), order);
        for (int i = 0; i < waiters; ++i)
          EXPECT_EQ(i % get_thread_count(), served_on[i]);
      },
      3);
}

TEST(CrossThreadSemaphore, AWaiterThatGivesUpIsSkipped) {
  run_in_thread_pool(
      [] {
        int_set_t set(1, 0);
        int *held = set.acquire(nullptr);
        cond_t interruptor;
        bool first_interrupted = false;
        int *second_got = nullptr;
        cond_t first_ended, second_ended;
        // Every signal is used on its own thread: a waiter sees the interruptor through a relay to its thread and is
        // back here before it pulses, so that no coroutine is still on its way home when the pool stops.
        coro_t::spawn_sometime([&] {
          {
            cross_thread_signal_t interruptor_there(&interruptor, threadnum_t(1));
            on_thread_t thread(1);
            try {
              set.acquire(&interruptor_there);
            } catch (const interrupted_exc_t &) {
              first_interrupted = true;
            }
          }
          first_ended.pulse();
        });
        coro_t::spawn_sometime([&] {
          {
            on_thread_t thread(2);
            nap(20);
            second_got = set.acquire(nullptr);
          }
          second_ended.pulse();
        });
        nap(60);
        interruptor.pulse();
        first_ended.wait_lazily_unordered();
        EXPECT_TRUE(first_interrupted);
        set.release(held);
        second_ended.wait_lazily_unordered();
        EXPECT_EQ(held, second_got);
        set.release(second_got);
        // Back in the set: taken at once.
        EXPECT_EQ(held, set.acquire(nullptr));
        set.release(held);
      },
      3);
}

TEST(CrossThreadSemaphore, AValueReleasedAsItsWaiterGivesUpReturnsToTheSet) {
  run_in_thread_pool(
      [] {
        // Many rounds of a release and an interruption at the same moment: the value always comes back.
        int_set_t set(1, 0);
        for (int round = 0; round < 50; ++round) {
          int *held = set.acquire(nullptr);
          cond_t interruptor, ended;
          coro_t::spawn_sometime([&] {
            {
              cross_thread_signal_t interruptor_there(&interruptor, threadnum_t(1));
              on_thread_t thread(1);
              try {
                int *v = set.acquire(&interruptor_there);
                set.release(v);
              } catch (const interrupted_exc_t &) {
              }
            }
            ended.pulse();
          });
          nap(2);
          set.release(held);
          interruptor.pulse();
          ended.wait_lazily_unordered();
          // The one value is back, whoever got it.
          signal_timer_t limit;
          limit.start(2000);
          int *again = set.acquire(&limit);
          set.release(again);
        }
      },
      2);
}

TEST(CrossThreadSemaphore, DestructionWaitsForEveryValue) {
  run_in_thread_pool(
      [] {
        auto set = std::make_unique<int_set_t>(2, 7);
        int_set_t *raw = set.get();
        int *held = set->acquire(nullptr);
        EXPECT_EQ(7, *held);
        bool released = false;
        coro_t::spawn_sometime([&] {
          nap(50);
          released = true;
          raw->release(held);
        });
        set.reset();
        EXPECT_TRUE(released);
      },
      1);
}

// A holder of one value that can be asked to give it back: it does so at once when it is willing.
class test_holder_t : public reclaimable_t {
 public:
  test_holder_t(int_set_t *set, const std::string &name, bool reclaimable)
      : set_(set), value_(set->acquire(nullptr, name)) {
    if (reclaimable)
      set_->allow_reclaim(value_, this);
  }
  ~test_holder_t() { give_back(); }
  void reclaim() override {
    ++reclaims;
    give_back();
  }
  void give_back() {
    if (value_ != nullptr)
      set_->release(value_);
    value_ = nullptr;
  }
  bool holds() const { return value_ != nullptr; }
  int reclaims = 0;

 private:
  int_set_t *set_;
  int *value_;
};

// Waits on this thread for a value of the set as the holder, in a coroutine of its own; once served, adds itself to
// the list of the waiters in the order they were served, when there is one.
struct test_waiter_t {
  test_waiter_t(int_set_t *set, const std::string &name, std::vector<test_waiter_t *> *served_in_order = nullptr)
      : holder(name) {
    coro_t::spawn_sometime([this, set, served_in_order] {
      value = set->acquire(nullptr, holder);
      if (served_in_order != nullptr)
        served_in_order->push_back(this);
      served.pulse();
    });
  }
  // Gives the value back, once, when served.
  void give_back(int_set_t *set) {
    if (served.is_pulsed() && !given_back) {
      given_back = true;
      set->release(value);
    }
  }
  const std::string holder;
  int *value = nullptr;
  bool given_back = false;
  cond_t served;
};

// Runs the coroutines that are ready, a few rounds.
void settle() {
  for (int i = 0; i < 20; ++i) coro_t::yield();
}

TEST(CrossThreadSemaphore, AValueGivenBackGoesToTheHolderWithTheFewestOut) {
  run_in_thread_pool(
      [] {
        int_set_t set(3, 0);
        int *a1 = set.acquire(nullptr, "a");
        int *a2 = set.acquire(nullptr, "a");
        int *b1 = set.acquire(nullptr, "b");
        // Queued in this order: a, a, c, b.
        std::vector<test_waiter_t *> served;
        test_waiter_t wa1(&set, "a", &served);
        settle();
        test_waiter_t wa2(&set, "a", &served);
        settle();
        test_waiter_t wc(&set, "c", &served);
        settle();
        test_waiter_t wb(&set, "b", &served);
        settle();
        // Each value given back serves one waiter: one of a's (when a has two out and c none, c is first, though it
        // came third), the one the last waiter got (a, b and c have one each: the earliest waiter), one of b's (a
        // has two, b none), and again the last waiter's.
        int *const last_waiters = nullptr;
        for (int *given_back : {a1, last_waiters, b1, last_waiters}) {
          const size_t before = served.size();
          set.release(given_back != last_waiters ? given_back : served.back()->value);
          settle();
          ASSERT_EQ(before + 1, served.size());
        }
        std::vector<std::string> holders;
        for (const test_waiter_t *w : served) holders.push_back(w->holder);
        EXPECT_EQ(std::vector<std::string>({"c", "a", "b", "a"}), holders);
        for (int *v : {a2, served[1]->value, served[3]->value}) set.release(v);
      },
      1);
}

TEST(CrossThreadSemaphore, AHolderOwedAValueGetsTheNewestReclaimableOneOfTheHolderWithTheMost) {
  run_in_thread_pool(
      [] {
        int_set_t set(4, 0);
        // a holds four values, the last three reclaimable; b's waiters come one after another.
        test_holder_t fixed(&set, "a", false);
        std::vector<std::unique_ptr<test_holder_t>> held;
        for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<test_holder_t>(&set, "a", true));
        std::vector<std::unique_ptr<test_waiter_t>> waiters;
        for (int i = 0; i < 3; ++i) {
          waiters.push_back(std::make_unique<test_waiter_t>(&set, "b"));
          settle();
        }
        // The first two waiters are owed a value each (4 against 0, then 3 against 1), the newest ones go; the third
        // is not (2 against 2) and waits.
        settle();
        EXPECT_TRUE(waiters[0]->served.is_pulsed());
        EXPECT_TRUE(waiters[1]->served.is_pulsed());
        EXPECT_EQ(std::vector<int>({0, 1, 1}),
                  std::vector<int>({held[0]->reclaims, held[1]->reclaims, held[2]->reclaims}));
        EXPECT_TRUE(held[0]->holds());
        EXPECT_FALSE(waiters[2]->served.is_pulsed());
        // A waiter of a itself, and a value that is not reclaimable, reclaim nothing.
        test_waiter_t own(&set, "a");
        settle();
        EXPECT_EQ(0, held[0]->reclaims);
        held[0]->give_back();
        settle();
        // b has two out against a's one: a's waiter is first.
        EXPECT_TRUE(own.served.is_pulsed());
        EXPECT_FALSE(waiters[2]->served.is_pulsed());
        own.give_back(&set);
        settle();
        EXPECT_TRUE(waiters[2]->served.is_pulsed());
        // Every value back, whoever got it.
        for (int round = 0; round < 2; ++round) {
          own.give_back(&set);
          for (auto &w : waiters) w->give_back(&set);
          settle();
        }
      },
      1);
}

}  // namespace cross_thread_semaphore_test
}  // namespace

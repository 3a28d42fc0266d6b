#include "core/concurrency/interruptor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace interruptor_test {

enum outcome_t { returned, interrupted };

outcome_t wait_and_see(const signal_t *signal, const signal_t *interruptor) {
  try {
    wait_interruptible(signal, interruptor);
    return returned;
  } catch (const interrupted_exc_t &e) {
    EXPECT_EQ(std::string("interrupted"), e.what());
    return interrupted;
  }
}

// Signals pulsed before the wait: no suspension at all, and the interruptor wins a tie.
TEST(InterruptorTest, AlreadyPulsedSignals) {
  struct case_t {
    bool signal_pulsed;
    bool interruptor_pulsed;
    outcome_t expected;
  };
  const case_t cases[] = {
      {true, false, returned},
      {false, true, interrupted},
      {true, true, interrupted},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          cond_t signal, interruptor;
          if (c.signal_pulsed)
            signal.pulse();
          if (c.interruptor_pulsed)
            interruptor.pulse();
          // A coroutine queued now would run if the wait suspended.
          bool other_ran = false;
          coro_t::spawn_sometime([&] { other_ran = true; });
          EXPECT_EQ(c.expected, wait_and_see(&signal, &interruptor));
          EXPECT_FALSE(other_ran);
          coro_t::yield();
          EXPECT_TRUE(other_ran);
        }
      },
      1);
}

// Signals pulsed while the waiter is suspended; both pulsed before it resumes is a tie, which the interruptor wins.
TEST(InterruptorTest, PulsesWhileWaiting) {
  struct case_t {
    const char *name;
    bool pulse_signal;
    bool pulse_interruptor;
    outcome_t expected;
  };
  const case_t cases[] = {
      {"signal", true, false, returned},
      {"interruptor", false, true, interrupted},
      {"both", true, true, interrupted},
  };
  run_in_thread_pool(
      [&] {
        for (const case_t &c : cases) {
          cond_t signal, interruptor, done;
          outcome_t outcome = returned;
          coro_t::spawn_sometime([&] {
            outcome = wait_and_see(&signal, &interruptor);
            done.pulse();
          });
          coro_t::yield();
          EXPECT_FALSE(done.is_pulsed()) << c.name;
          if (c.pulse_signal)
            signal.pulse();
          if (c.pulse_interruptor)
            interruptor.pulse();
          done.wait_lazily_unordered();
          EXPECT_EQ(c.expected, outcome) << c.name;
        }
      },
      1);
}

}  // namespace interruptor_test
}  // namespace

// Stretches that must end without waiting: a yield inside one throws, and the stretch is over once its scope ends;
// a plain wait inside one stops the process.

#include "runtime/at_once.hpp"

#include <gtest/gtest.h>

#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace at_once_test {

TEST(AtOnceTest, AYieldInsideAStretchThrowsAndTheStretchEndsWithItsScope) {
  run_in_thread_pool(
      [] {
        EXPECT_FALSE(at_once_t::active());
        EXPECT_NO_THROW(at_once_t::refuse_wait());
        bool thrown = false;
        try {
          const at_once_t outer;
          {
            const at_once_t inner;
          }
          EXPECT_TRUE(at_once_t::active());
          coro_t::yield();
        } catch (const would_wait_exc_t &) {
          thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_FALSE(at_once_t::active());
        // Outside a stretch the coroutine yields as ever.
        coro_t::yield();
      },
      1);
}

TEST(AtOnceTest, AWaitInsideAStretchStopsTheProcess) {
  EXPECT_TRUE(test_support::stops_with(
      [] {
        run_in_thread_pool(
            [] {
              coro_t *self = coro_t::self();
              coro_t::spawn_sometime([self] { self->notify_sometime(); });
              const at_once_t stretch;
              coro_t::wait();
            },
            1);
      },
      "coro_t::wait() in code that must not wait"));
}

}  // namespace at_once_test
}  // namespace

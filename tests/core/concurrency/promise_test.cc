/*
 * Checks that a promise hands one value to its waiters and to later readers, and that misuse ends
 * the process. The first test reads before the pulse, lets two coroutines block in wait(), then
 * pulses and reads again through each getter. The second runs small bodies that read too early or
 * pulse twice and matches each against its expected message.
 */
#include "core/concurrency/promise.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace promise_test {

TEST(PromiseTest, WaitersGetTheValueOnceItIsPulsed) {
  run_in_thread_pool(
      [] {
        promise_t<std::string> promise;
        // The marker value shows that a failed try_get_value leaves the output alone.
        std::string out = "untouched";
        EXPECT_FALSE(promise.try_get_value(&out));
        EXPECT_EQ("untouched", out);
        EXPECT_FALSE(promise.get_ready_signal()->is_pulsed());

        std::vector<std::string> got;
        // Waiting on this keeps the promise and the vector alive until both coroutines, which hold
        // references to them, have finished with them.
        cond_t both_done;
        for (int i = 0; i < 2; ++i) {
          coro_t::spawn_sometime([&] {
            got.push_back(promise.wait());
            if (got.size() == 2)
              both_done.pulse();
          });
        }
        coro_t::yield();  // both are waiting now
        EXPECT_TRUE(got.empty());
        promise.pulse("value");
        EXPECT_TRUE(promise.is_pulsed());
        both_done.wait_lazily_unordered();
        EXPECT_EQ((std::vector<std::string>{"value", "value"}), got);

        EXPECT_TRUE(promise.try_get_value(&out));
        EXPECT_EQ("value", out);
        EXPECT_EQ("value", promise.assert_get_value());
        EXPECT_EQ("value", promise.wait());  // no wait once pulsed
      },
      1);
}

TEST(PromiseTest, ReadingBeforeThePulseOrPulsingTwiceEndsTheProcess) {
  struct case_t {
    const char *expected;
    void (*body)();
  };
  const case_t cases[] = {
      {"Guarantee failed: [pulsed] ",
       [] {
         promise_t<int> promise;
         promise.assert_get_value();
       }},
      {"promise pulsed twice",
       [] {
         promise_t<int> promise;
         promise.pulse(1);
         promise.pulse(2);
       }},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.expected)) << c.expected;
  }
}

}  // namespace promise_test
}  // namespace

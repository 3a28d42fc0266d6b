// The delays of refused logins: free failures, the doubling up to the bound, addresses counted apart, the window
// after which an address starts afresh, the bounded table of addresses, and the wait that a shutdown ends.
#include "auth/login_backoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "runtime/thread_pool.hpp"

namespace auth {
namespace {
namespace login_backoff_test {

constexpr ticks_t ms = 1000000;

TEST(LoginBackoffTest, DelaysGrowFromOneAddressUpToTheBound) {
  login_backoff_t backoff;
  const ip_address_t guesser("192.0.2.1"), other("192.0.2.2");
  const std::vector<int64_t> delays = {0, 0, 0, 0, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
  ticks_t now = 1000 * ms;
  for (size_t i = 0; i < delays.size(); ++i) {
    EXPECT_EQ(delays[i], backoff.note_failure(guesser, now)) << "failure " << i + 1;
    now += ms;
  }
  // Another address has its own count, and a long run of failures stays at the bound.
  EXPECT_EQ(0, backoff.note_failure(other, now));
  for (int i = 0; i < 200; ++i) backoff.note_failure(guesser, now);
  EXPECT_EQ(login_backoff_t::max_delay_ms, backoff.note_failure(guesser, now));

  // A failure a window after the last one counts as the first; one just inside the window does not.
  now += (login_backoff_t::window_ms - 1) * ms;
  EXPECT_EQ(login_backoff_t::max_delay_ms, backoff.note_failure(guesser, now));
  now += login_backoff_t::window_ms * ms;
  EXPECT_EQ(0, backoff.note_failure(guesser, now));
}

// The table keeps at most its bound of addresses: the oldest is forgotten for a new one, and the others keep their
// counts.
TEST(LoginBackoffTest, TheTableOfAddressesIsBounded) {
  login_backoff_t backoff;
  const auto address = [](size_t i) {
    return ip_address_t("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                        std::to_string(i % 256));
  };
  ticks_t now = 1000 * ms;
  for (size_t i = 0; i < login_backoff_t::max_addresses; ++i) {
    for (int64_t f = 0; f < login_backoff_t::free_failures; ++f) backoff.note_failure(address(i), now);
    now += 1;
  }
  EXPECT_EQ(0, backoff.note_failure(address(login_backoff_t::max_addresses), now));
  // The first address was forgotten: it starts afresh, pushing out the second.
  EXPECT_EQ(0, backoff.note_failure(address(0), now));
  EXPECT_EQ(login_backoff_t::first_delay_ms, backoff.note_failure(address(2), now));
}

TEST(LoginBackoffTest, TheWaitEndsWithTheInterruptor) {
  run_in_thread_pool(
      [] {
        login_backoff_t backoff;
        const ip_address_t guesser("192.0.2.1");
        cond_t stop;
        stop.pulse();
        // The free failures do not wait at all, so the pulsed interruptor does not stop them.
        for (int64_t i = 0; i < login_backoff_t::free_failures; ++i) {
          EXPECT_NO_THROW(backoff.delay_refusal(guesser, &stop));
        }
        EXPECT_THROW(backoff.delay_refusal(guesser, &stop), interrupted_exc_t);
      },
      1);
}

}  // namespace login_backoff_test
}  // namespace
}  // namespace auth

#pragma once
// auth::login_backoff_t, the delay of refused logins: after a few failed logins from one address within a minute,
// each further refusal from it is answered later, the delay doubling up to a bound, so that guessing passwords from
// one address goes slowly. A success is never delayed. The refusal waits on a timer in its own coroutine, holding no
// thread, and a shutdown ends the wait.

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "base/os/spinlock.hpp"
#include "base/time.hpp"
#include "io/network/address.hpp"

class signal_t;

namespace auth {

class login_backoff_t {
 public:
  // The failures from one address answered at once, before the delays begin.
  static constexpr int64_t free_failures = 4;
  // The first delay, which doubles with each further failure, and the longest delay.
  static constexpr int64_t first_delay_ms = 100;
  static constexpr int64_t max_delay_ms = 5000;
  // A failure this long after the previous one from the address counts as its first again.
  static constexpr int64_t window_ms = 60000;
  // The addresses kept. When all are taken, those whose window has passed are forgotten first, then the one whose
  // last failure is the oldest.
  static constexpr size_t max_addresses = 4096;

  login_backoff_t() = default;
  login_backoff_t(const login_backoff_t &) = delete;
  login_backoff_t &operator=(const login_backoff_t &) = delete;

  // Counts a failed login from the address at the monotonic time `now` and returns how long its refusal waits, in
  // milliseconds. Safe on any thread.
  int64_t note_failure(const ip_address_t &address, ticks_t now);

  // In a coroutine: counts a failed login from the address now and waits its delay. Throws interrupted_exc_t when
  // the interruptor is pulsed first.
  void delay_refusal(const ip_address_t &address, const signal_t *interruptor);

 private:
  struct record_t {
    int64_t failures;
    ticks_t last_failure;
  };

  // Makes room for one more address; under the lock.
  void make_room(ticks_t now);

  spinlock_t lock_;
  std::map<ip_address_t, record_t> records_;
};

}  // namespace auth

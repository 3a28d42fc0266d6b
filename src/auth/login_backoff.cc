// The per-address count of failed logins and the wait of each refusal.
#include "auth/login_backoff.hpp"

#include <algorithm>

#include "core/timing.hpp"

namespace auth {

namespace {

constexpr ticks_t ticks_per_ms = 1000000;

}  // namespace

int64_t login_backoff_t::note_failure(const ip_address_t &address, ticks_t now) {
  spinlock_acq_t acq(&lock_);
  auto it = records_.find(address);
  if (it == records_.end()) {
    if (records_.size() >= max_addresses) {
      make_room(now);
    }
    it = records_.emplace(address, record_t{0, now}).first;
  } else if (now - it->second.last_failure >= window_ms * ticks_per_ms) {
    it->second.failures = 0;
  }
  record_t &record = it->second;
  // The count stops where the delay has long reached its bound, before the doubling could overflow.
  record.failures = std::min(record.failures + 1, free_failures + 32);
  record.last_failure = now;
  if (record.failures <= free_failures) {
    return 0;
  }
  return std::min(first_delay_ms << (record.failures - free_failures - 1), max_delay_ms);
}

void login_backoff_t::delay_refusal(const ip_address_t &address, const signal_t *interruptor) {
  const int64_t delay_ms = note_failure(address, get_ticks());
  if (delay_ms > 0) {
    sleep_interruptible(delay_ms, interruptor);
  }
}

void login_backoff_t::make_room(ticks_t now) {
  for (auto it = records_.begin(); it != records_.end();) {
    it = now - it->second.last_failure >= window_ms * ticks_per_ms ? records_.erase(it) : std::next(it);
  }
  if (records_.size() < max_addresses) {
    return;
  }
  records_.erase(std::min_element(records_.begin(), records_.end(), [](const auto &a, const auto &b) {
    return a.second.last_failure < b.second.last_failure;
  }));
}

}  // namespace auth

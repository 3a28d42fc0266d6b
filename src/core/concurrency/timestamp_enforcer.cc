// The timestamp enforcer: advancing the completed point through out-of-order completions and waking the waiters it
// passes.

#include "core/concurrency/timestamp_enforcer.hpp"

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"

timestamp_enforcer_t::timestamp_enforcer_t(uint64_t initial) : latest_all_before_completed_(initial) {}

void timestamp_enforcer_t::complete(uint64_t completed) {
  {
    const uint64_t timestamp = latest_all_before_completed_;
    const std::set<uint64_t> &future_completed = future_completed_;
    guarantee(completed > timestamp);
    guarantee(future_completed.count(completed) == 0);
  }
  // With 5 as the completed point, completing 7 only stores it; completing 6 then moves the point
  // to 6, and the loop below takes the stored 7 and moves it to 7.
  if (completed != latest_all_before_completed_ + 1) {
    future_completed_.insert(completed);
    return;
  }
  latest_all_before_completed_ = completed;
  while (!future_completed_.empty() && *future_completed_.begin() == latest_all_before_completed_ + 1) {
    latest_all_before_completed_ = *future_completed_.begin();
    future_completed_.erase(future_completed_.begin());
  }
  // Pulsing never switches coroutines, so the waiters' entries stay put while we walk them.
  for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= latest_all_before_completed_; ++it) {
    // A waiter erases its entry only once it runs again, so a later complete() can meet the same
    // cond already pulsed.
    it->second->pulse_if_not_already_pulsed();
  }
}

void timestamp_enforcer_t::wait_all_before(uint64_t goal, const signal_t *interruptor) {
  if (goal <= latest_all_before_completed_) return;
  cond_t cond;
  // The map points at a cond on this coroutine's stack, so the entry has to be erased on both ways
  // out, the return and the throw.
  auto entry = waiters_.insert(std::make_pair(goal, &cond));
  try {
    wait_interruptible(&cond, interruptor);
  } catch (const interrupted_exc_t &) {
    waiters_.erase(entry);
    throw;
  }
  const uint64_t timestamp = latest_all_before_completed_;
  guarantee(timestamp >= goal);
  waiters_.erase(entry);
}

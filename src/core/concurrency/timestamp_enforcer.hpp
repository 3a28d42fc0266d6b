#pragma once
// Operations numbered after a starting point complete in any order; a waiter can wait until every operation up to a
// given number has completed.

#include <stdint.h>

#include <map>
#include <set>

#include "runtime/threading.hpp"

class cond_t;
class signal_t;

class timestamp_enforcer_t : public home_thread_mixin_debug_only_t {
 public:
  // Every number up to `initial` counts as completed.
  explicit timestamp_enforcer_t(uint64_t initial);
  timestamp_enforcer_t(const timestamp_enforcer_t &) = delete;
  timestamp_enforcer_t &operator=(const timestamp_enforcer_t &) = delete;

  // Records operation `completed` as finished; it must lie beyond every number up to which all have completed, and
  // must not have been recorded before.
  void complete(uint64_t completed);

  // Returns once every number up to `goal` has completed; throws interrupted_exc_t when the interruptor fires first.
  void wait_all_before(uint64_t goal, const signal_t *interruptor);

  // The highest number up to which every operation has completed.
  uint64_t get_latest_all_before_completed() const { return latest_all_before_completed_; }

 private:
  uint64_t latest_all_before_completed_;
  // Completed numbers beyond latest_all_before_completed_ + 1.
  std::set<uint64_t> future_completed_;
  std::multimap<uint64_t, cond_t *> waiters_;
};

#pragma once
// The "stack" statistics stage: the top of the disk stack, timing each action over its whole stay in the stack,
// conflict waits and fair queuing included.

#include <functional>
#include <string>

#include "base/time.hpp"
#include "disk/conflict_resolving.hpp"
#include "perfmon/core.hpp"
#include "perfmon/duration_sampler.hpp"

class stats_diskmgr_t {
 public:
  class action_t : public conflict_resolving_diskmgr_action_t {
   public:
    ticks_t start_time = 0;
  };

  // Registers name + "_read" and name + "_write" in the collection.
  stats_diskmgr_t(perfmon_collection_t *stats, const std::string &name);
  stats_diskmgr_t(const stats_diskmgr_t &) = delete;
  stats_diskmgr_t &operator=(const stats_diskmgr_t &) = delete;

  // Starts timing the action and passes it to submit_fun.
  void submit(action_t *action);
  // Ends the timing and passes the action to done_fun.
  void done(conflict_resolving_diskmgr_action_t *action);
  // The timing of a write made at once, past the stages below.
  ticks_t begin_write() { return write_sampler_.begin(); }
  void end_write(ticks_t start) { write_sampler_.end(start); }

  std::function<void(action_t *)> done_fun;
  std::function<void(conflict_resolving_diskmgr_action_t *)> submit_fun;

 private:
  perfmon_duration_sampler_t read_sampler_;
  perfmon_duration_sampler_t write_sampler_;
  perfmon_multi_membership_t membership_;
};

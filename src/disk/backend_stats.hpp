#pragma once
// The "backend" statistics stage: it sits right above the pool disk manager and times each action from the moment
// it leaves the fair-queuing stage until it has been performed.

#include <functional>
#include <string>

#include "base/time.hpp"
#include "disk/pool.hpp"
#include "perfmon/core.hpp"
#include "perfmon/duration_sampler.hpp"

class stats_diskmgr_2_action_t : public pool_diskmgr_action_t {
 public:
  ticks_t start_time = 0;
};

// Passes the items of its source on to the pool, sharing the source's availability.
class stats_diskmgr_2_t : public passive_producer_t<pool_diskmgr_action_t *> {
 public:
  // Registers name + "_read" and name + "_write" in the collection.
  stats_diskmgr_2_t(perfmon_collection_t *stats, const std::string &name,
                    passive_producer_t<stats_diskmgr_2_action_t *> *source);

  // Takes the next action from the source and starts timing it.
  pool_diskmgr_action_t *pop() override;
  // A finished action: the timing ends and the action goes on to done_fun.
  void done(pool_diskmgr_action_t *action);
  // The timing of a write made at once, past the pool.
  ticks_t begin_write() { return write_sampler_.begin(); }
  void end_write(ticks_t start) { write_sampler_.end(start); }

  std::function<void(stats_diskmgr_2_action_t *)> done_fun;

 private:
  passive_producer_t<stats_diskmgr_2_action_t *> *const source_;
  perfmon_duration_sampler_t read_sampler_;
  perfmon_duration_sampler_t write_sampler_;
  perfmon_multi_membership_t membership_;
};

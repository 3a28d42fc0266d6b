// The "backend" statistics stage of the disk stack.

#include "disk/backend_stats.hpp"

// Times actions on their way through: pop() stamps the start time into the action and done()
// closes the measurement before passing it on. The stage stores no actions and reports its
// source's availability as its own.
stats_diskmgr_2_t::stats_diskmgr_2_t(perfmon_collection_t *stats, const std::string &name,
                                     passive_producer_t<stats_diskmgr_2_action_t *> *source)
    : passive_producer_t<pool_diskmgr_action_t *>(source->availability()),
      source_(source),
      read_sampler_(secs_to_ticks(1), false),
      write_sampler_(secs_to_ticks(1), false),
      membership_(stats, {{&read_sampler_, name + "_read"}, {&write_sampler_, name + "_write"}}) {}

pool_diskmgr_action_t *stats_diskmgr_2_t::pop() {
  stats_diskmgr_2_action_t *action = source_->pop();
  action->start_time = action->get_is_read() ? read_sampler_.begin() : write_sampler_.begin();
  return action;
}

void stats_diskmgr_2_t::done(pool_diskmgr_action_t *pool_action) {
  stats_diskmgr_2_action_t *action = static_cast<stats_diskmgr_2_action_t *>(pool_action);
  // Must give the same answer as in pop(), or the start time would end in the wrong sampler.
  if (action->get_is_read()) {
    read_sampler_.end(action->start_time);
  } else {
    write_sampler_.end(action->start_time);
  }
  done_fun(action);
}

// The "stack" statistics stage of the disk stack.

#include "disk/stack_stats.hpp"

// The membership is given the samplers' addresses; being declared after them, it is built after
// them and destroyed first.
stats_diskmgr_t::stats_diskmgr_t(perfmon_collection_t *stats, const std::string &name)
    : read_sampler_(secs_to_ticks(1), false),
      write_sampler_(secs_to_ticks(1), false),
      membership_(stats, {{&read_sampler_, name + "_read"}, {&write_sampler_, name + "_write"}}) {}

void stats_diskmgr_t::submit(action_t *action) {
  action->start_time = action->get_is_read() ? read_sampler_.begin() : write_sampler_.begin();
  submit_fun(action);
}

void stats_diskmgr_t::done(conflict_resolving_diskmgr_action_t *finished) {
  // The cast relies on the action having been made as an action_t, as those passed down by submit
  // are.
  action_t *action = static_cast<action_t *>(finished);
  if (action->get_is_read()) {
    read_sampler_.end(action->start_time);
  } else {
    write_sampler_.end(action->start_time);
  }
  done_fun(action);
}

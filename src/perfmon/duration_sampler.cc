// The duration sampler: two counters and a sampler of durations in a collection of its own.

#include "perfmon/duration_sampler.hpp"

// Times operations through a begin and end pair, keeping its counters and sampler in a private
// collection that the perfmon calls are forwarded to.
perfmon_duration_sampler_t::perfmon_duration_sampler_t(ticks_t window, bool recording, perfmon_clock_t clock)
    : recent_(window, true, clock),
      active_membership_(&stat_, &active_count_, "active_count"),
      total_membership_(&stat_, &total_, "total"),
      recent_membership_(&stat_, &recent_, "recent_duration"),
      recording_(recording),
      clock_(clock) {}

ticks_t perfmon_duration_sampler_t::begin() {
  ++active_count_.get();
  ++total_.get();
  return recording_ ? clock_() : 0;
}

void perfmon_duration_sampler_t::end(ticks_t start) {
  --active_count_.get();
  // The start time decides, not recording_: an operation begun before a toggle to off is still
  // recorded, one begun while off is not.
  if (start != 0)
    recent_.record(ticks_to_secs(clock_() - start));
}

std::string perfmon_duration_sampler_t::toggle() {
  recording_ = !recording_;
  return recording_ ? "Enabled\n" : "Disabled\n";
}

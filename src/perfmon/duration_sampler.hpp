#pragma once
// Times an operation: how many are running ("active_count"), how many were started ("total") and, while recording
// is on, a sampler of their durations in seconds ("recent_duration").

#include <string>

#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "perfmon/sampler.hpp"

class perfmon_duration_sampler_t : public perfmon_t {
 public:
  perfmon_duration_sampler_t(ticks_t window, bool recording, perfmon_clock_t clock = get_ticks);

  void *begin_stats() override { return stat_.begin_stats(); }
  void visit_stats(void *context) override { stat_.visit_stats(context); }
  ql::datum_t end_stats(void *context) override { return stat_.end_stats(context); }

  // Counts an operation in; returns its start time, or 0 when not recording.
  ticks_t begin();
  // Counts it out and, when it was timed, records its duration.
  void end(ticks_t start);
  // Flips recording: "Enabled\n" when it is now on, "Disabled\n" when off.
  std::string toggle();

 private:
  perfmon_collection_t stat_;
  perfmon_counter_t active_count_;
  perfmon_counter_t total_;
  perfmon_sampler_t recent_;
  perfmon_membership_t active_membership_;
  perfmon_membership_t total_membership_;
  perfmon_membership_t recent_membership_;
  bool recording_;
  const perfmon_clock_t clock_;
};

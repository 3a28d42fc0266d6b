#pragma once
// The sampler: count, sum, minimum and maximum of the values recorded per time window. It reports the last complete
// window: the average, minimum and maximum, and optionally the number of values per second.

#include <stdint.h>

#include "perfmon/perthread.hpp"
#include "perfmon/window.hpp"

namespace perfmon_sampler {

// Empty: count 0 and sum 0; min and max mean something only when count is above 0.
struct stats_t {
  int32_t count = 0;
  double sum = 0;
  double min = 0;
  double max = 0;

  void record(double value);
  // Adds another window's values to these.
  void aggregate(const stats_t &other);
};

}  // namespace perfmon_sampler

class perfmon_sampler_t : public perfmon_perthread_t<perfmon_sampler::stats_t> {
 public:
  perfmon_sampler_t(ticks_t window, bool include_rate, perfmon_clock_t clock = get_ticks);

  void record(double value);

 private:
  void get_thread_stat(perfmon_sampler::stats_t *stat) override;
  perfmon_sampler::stats_t combine_stats(const perfmon_sampler::stats_t *stats) override;
  ql::datum_t output_stat(const perfmon_sampler::stats_t &stat) override;

  // The calling thread's slot, rolled to the present.
  perfmon_windowed_t<perfmon_sampler::stats_t> *current_slot();

  perfmon_windowed_t<perfmon_sampler::stats_t> slots_[perfmon_max_threads];
  const ticks_t window_;
  const bool include_rate_;
  const perfmon_clock_t clock_;
};

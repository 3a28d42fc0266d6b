#pragma once
// The rate monitor: events per second over a sliding window. Each thread sums the events of the current and of the
// previous window; the estimate weighs the previous window by the part of it that still lies within one window
// length of now.

#include "perfmon/cache_line_padded.hpp"
#include "perfmon/perthread.hpp"
#include "perfmon/window.hpp"

class perfmon_rate_monitor_t : public perfmon_perthread_t<double> {
 public:
  explicit perfmon_rate_monitor_t(ticks_t window, perfmon_clock_t clock = get_ticks);

  // Counts `events` more events now.
  void record(double events = 1.0);

 private:
  void get_thread_stat(double *stat) override;
  double combine_stats(const double *stats) override;
  ql::datum_t output_stat(const double &stat) override;

  cache_line_padded_t<perfmon_windowed_t<double>> slots_[perfmon_max_threads];
  const ticks_t window_;
  const perfmon_clock_t clock_;
};

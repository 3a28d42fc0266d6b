// The rate monitor: events go into the calling thread's current window; a gathering slides one window length back
// from now over each thread's current and previous window.

#include "perfmon/rate_monitor.hpp"

perfmon_rate_monitor_t::perfmon_rate_monitor_t(ticks_t window, perfmon_clock_t clock) : window_(window), clock_(clock) {
  const uint32_t now_index = perfmon_window_index(clock_(), window_);
  for (auto &slot : slots_) slot.value.index = now_index;
}

void perfmon_rate_monitor_t::record(double events) {
  perfmon_windowed_t<double> *slot = &slots_[slot_index()].value;
  slot->roll(perfmon_window_index(clock_(), window_));
  slot->current += events;
}

void perfmon_rate_monitor_t::get_thread_stat(double *stat) {
  perfmon_windowed_t<double> *slot = &slots_[slot_index()].value;
  const ticks_t now = clock_();
  slot->roll(perfmon_window_index(now, window_));
  // How far into the current window we are, 0 to 1.
  const double f = static_cast<double>(static_cast<uint64_t>(now) % static_cast<uint64_t>(window_)) / window_;
  *stat = slot->previous * (1.0 - f) + slot->current;
}

double perfmon_rate_monitor_t::combine_stats(const double *stats) {
  double sum = 0;
  for (int i = 0; i < get_thread_count(); ++i) sum += stats[i];
  return sum;
}

ql::datum_t perfmon_rate_monitor_t::output_stat(const double &stat) {
  return ql::datum_t(stat / ticks_to_secs(window_));
}

// The sampler: values go into the calling thread's current window; a gathering takes every thread's last complete
// window.

#include "perfmon/sampler.hpp"

#include "datum/datum_builder.hpp"

namespace perfmon_sampler {

// Keeps two windows of values per thread and reports the previous one, since the current one is
// still filling. Recording and gathering both go through current_slot, which rolls the slot first,
// so a thread that stopped recording does not go on reporting old values. The threads' copies are
// merged with aggregate and turned into one object.
void stats_t::record(double value) {
  if (count == 0) {
    min = value;
    max = value;
  } else {
    if (value < min)
      min = value;
    if (value > max)
      max = value;
  }
  ++count;
  sum += value;
}

void stats_t::aggregate(const stats_t &other) {
  // An empty window's min and max are 0 and must not enter: merged into values from 3 to 5 they
  // would make the minimum 0.
  if (other.count == 0)
    return;
  if (count == 0) {
    min = other.min;
    max = other.max;
  } else {
    if (other.min < min)
      min = other.min;
    if (other.max > max)
      max = other.max;
  }
  count += other.count;
  sum += other.sum;
}

}  // namespace perfmon_sampler

perfmon_sampler_t::perfmon_sampler_t(ticks_t window, bool include_rate, perfmon_clock_t clock)
    : window_(window), include_rate_(include_rate), clock_(clock) {}

perfmon_windowed_t<perfmon_sampler::stats_t> *perfmon_sampler_t::current_slot() {
  perfmon_windowed_t<perfmon_sampler::stats_t> *slot = &slots_[slot_index()];
  // With a window of 10 ticks, a value recorded at 25 is in window 2: gatherings at 30 to 39
  // report it, at 40 it is gone.
  slot->roll(perfmon_window_index(clock_(), window_));
  return slot;
}

void perfmon_sampler_t::record(double value) { current_slot()->current.record(value); }

void perfmon_sampler_t::get_thread_stat(perfmon_sampler::stats_t *stat) { *stat = current_slot()->previous; }

perfmon_sampler::stats_t perfmon_sampler_t::combine_stats(const perfmon_sampler::stats_t *stats) {
  perfmon_sampler::stats_t combined;
  for (int i = 0; i < get_thread_count(); ++i) combined.aggregate(stats[i]);
  return combined;
}

ql::datum_t perfmon_sampler_t::output_stat(const perfmon_sampler::stats_t &stat) {
  ql::object_builder_t builder;
  if (stat.count > 0) {
    builder.overwrite("avg", ql::datum_t(stat.sum / stat.count));
    builder.overwrite("min", ql::datum_t(stat.min));
    builder.overwrite("max", ql::datum_t(stat.max));
  } else {
    builder.overwrite("avg", ql::datum_t::null());
    builder.overwrite("min", ql::datum_t::null());
    builder.overwrite("max", ql::datum_t::null());
  }
  // An empty window still has a rate, 0, while its other fields are null.
  if (include_rate_)
    builder.overwrite("per_sec", ql::datum_t(stat.count / ticks_to_secs(window_)));
  return std::move(builder).to_datum();
}

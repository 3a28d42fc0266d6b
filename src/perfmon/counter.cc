// The plain counter's gathering: each thread's count, summed.

#include "perfmon/counter.hpp"

// Copies each thread's slot and sums the copies; one entry may be negative, as when a step moves
// threads: 1 and -1 give 0.
void perfmon_counter_t::get_thread_stat(int64_t *stat) { *stat = slots_[slot_index()].value; }

int64_t perfmon_counter_t::combine_stats(const int64_t *stats) {
  int64_t sum = 0;
  for (int i = 0; i < get_thread_count(); ++i) sum += stats[i];
  return sum;
}

ql::datum_t perfmon_counter_t::output_stat(const int64_t &stat) { return ql::datum_t(static_cast<double>(stat)); }

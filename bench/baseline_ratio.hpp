#pragma once
// The ratio a benchmark row carries beside its own time: the same number of moves of the baseline, timed right
// after the row's loop, and our time over theirs.

#include <benchmark/benchmark.h>

#include <chrono>

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs baseline() once per iteration of the row's loop and sets the row's counter `name` to ours_seconds, the
// loop's time, over the baseline's.
template <class baseline_t>
void set_time_ratio(benchmark::State &state, const char *name, double ours_seconds, baseline_t &&baseline) {
  const auto start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) baseline();
  const double baseline_seconds = seconds_since(start);
  if (baseline_seconds > 0)
    state.counters[name] = ours_seconds / baseline_seconds;
}

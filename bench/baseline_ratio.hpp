#pragma once
// The ratio a benchmark row carries beside its own time: the same number of moves of the baseline, timed right
// after the row's loop, and our time over theirs. Rows whose work is all on one thread time both sides by that
// thread's CPU time, so that preemption on a busy machine counts for neither; the others by the wall clock.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

// The CPU time of the calling thread, as a clock.
struct thread_cpu_clock_t {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<thread_cpu_clock_t>;
  static constexpr bool is_steady = true;

  static time_point now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

template <class clock_t = std::chrono::steady_clock>
double seconds_since(typename clock_t::time_point start) {
  return std::chrono::duration<double>(clock_t::now() - start).count();
}

// Runs baseline() once per iteration of the row's loop and sets the row's counter `name` to ours_seconds, the
// loop's time by the same clock, over the baseline's.
template <class clock_t = std::chrono::steady_clock, class baseline_t>
void set_time_ratio(benchmark::State &state, const char *name, double ours_seconds, baseline_t &&baseline) {
  const auto start = clock_t::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) baseline();
  const double baseline_seconds = seconds_since<clock_t>(start);
  if (baseline_seconds > 0)
    state.counters[name] = ours_seconds / baseline_seconds;
}

// The row's loop of ours(), then the ratio of its time to that of as many runs of baseline(), both by clock_t.
template <class clock_t = std::chrono::steady_clock, class ours_t, class baseline_t>
void run_against(benchmark::State &state, const char *name, ours_t &&ours, baseline_t &&baseline) {
  const auto start = clock_t::now();
  for (auto _ : state) ours();
  set_time_ratio<clock_t>(state, name, seconds_since<clock_t>(start), baseline);
}

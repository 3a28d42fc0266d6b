#pragma once
// Running mean and standard deviation: a count, mean and sum of squared deviations per thread (Welford's method),
// merged over the threads when gathered and reported as count, mean and population standard deviation.

#include <stddef.h>
#include <stdint.h>

#include "perfmon/cache_line_padded.hpp"
#include "perfmon/perthread.hpp"

class stddev_t {
 public:
  // Empty: count 0, mean and sum of squares not a number.
  stddev_t();

  void add(double value);

  uint32_t datapoints() const { return count_; }
  double mean() const { return mean_; }
  double sum_of_squares() const { return sum_of_squares_; }
  // The population variance and standard deviation; not a number when empty.
  double standard_variance() const;
  double standard_deviation() const;

  // The statistics of all values of the non-empty entries together; rounding never makes the sum of squares
  // negative.
  static stddev_t combine(const stddev_t *stats, size_t count);

 private:
  uint32_t count_;
  double mean_;
  double sum_of_squares_;
};

class perfmon_stddev_t : public perfmon_perthread_t<stddev_t> {
 public:
  perfmon_stddev_t() = default;

  void record(double value) { slots_[slot_index()].value.add(value); }

 private:
  void get_thread_stat(stddev_t *stat) override;
  stddev_t combine_stats(const stddev_t *stats) override;
  ql::datum_t output_stat(const stddev_t &stat) override;

  cache_line_padded_t<stddev_t> slots_[perfmon_max_threads];
};

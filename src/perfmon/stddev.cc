// Running mean and variance per thread, and their merge over the threads.

#include "perfmon/stddev.hpp"

#include <math.h>

#include <limits>

#include "datum/datum_builder.hpp"

// Folds values into a mean and a sum of squared deviations per thread without storing them, and
// merges the threads' results when gathered. The two fields hold no usable number while an entry
// is empty, so add and combine test count_ before using them.
stddev_t::stddev_t()
    : count_(0),
      mean_(std::numeric_limits<double>::quiet_NaN()),
      sum_of_squares_(std::numeric_limits<double>::quiet_NaN()) {}

void stddev_t::add(double value) {
  if (count_ == 0) {
    count_ = 1;
    mean_ = value;
    sum_of_squares_ = 0;
    return;
  }
  const double n = count_;
  ++count_;
  // The distance is taken from the old mean, before the next line moves it. Adding 4 after 2: n is
  // 1 and delta 2, so the mean becomes 3 and the sum of squares 1 * 4 / 2 = 2.
  const double delta = value - mean_;
  mean_ += delta / (n + 1);
  sum_of_squares_ += n * delta * delta / (n + 1);
}

double stddev_t::standard_variance() const { return sum_of_squares_ / count_; }

double stddev_t::standard_deviation() const { return sqrt(standard_variance()); }

stddev_t stddev_t::combine(const stddev_t *stats, size_t count) {
  uint64_t total = 0;
  double weighted_means = 0;
  double raw_squares = 0;
  for (size_t i = 0; i < count; ++i) {
    // Zero times a not-a-number mean is still not a number, so one empty entry would spoil both
    // sums.
    if (stats[i].count_ == 0)
      continue;
    total += stats[i].count_;
    weighted_means += stats[i].count_ * stats[i].mean_;
    raw_squares += stats[i].sum_of_squares_ + stats[i].count_ * stats[i].mean_ * stats[i].mean_;
  }
  stddev_t result;
  if (total == 0)
    return result;
  result.count_ = static_cast<uint32_t>(total);
  result.mean_ = weighted_means / total;
  // Entries {2, 4} and {6}: the total is 3, the mean 12 / 3 = 4 and the raw squares 20 + 36 = 56,
  // which leaves 56 - 3 * 16 = 8.
  result.sum_of_squares_ = (raw_squares / total - result.mean_ * result.mean_) * total;
  // Values that (nearly) all agree can leave the difference of the two large terms a little below zero.
  if (result.sum_of_squares_ < 0)
    result.sum_of_squares_ = 0;
  return result;
}

void perfmon_stddev_t::get_thread_stat(stddev_t *stat) { *stat = slots_[slot_index()].value; }

stddev_t perfmon_stddev_t::combine_stats(const stddev_t *stats) { return stddev_t::combine(stats, get_thread_count()); }

ql::datum_t perfmon_stddev_t::output_stat(const stddev_t &stat) {
  ql::object_builder_t builder;
  builder.overwrite("count", ql::datum_t(static_cast<double>(stat.datapoints())));
  if (stat.datapoints() > 0) {
    builder.overwrite("mean", ql::datum_t(stat.mean()));
    builder.overwrite("std_dev", ql::datum_t(stat.standard_deviation()));
  } else {
    builder.overwrite("mean", ql::datum_t::null());
    builder.overwrite("std_dev", ql::datum_t::null());
  }
  return std::move(builder).to_datum();
}

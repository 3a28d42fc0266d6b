#pragma once
// The plain counter: a signed 64-bit count per thread, reported as the sum over all threads.

#include <stdint.h>

#include "perfmon/cache_line_padded.hpp"
#include "perfmon/perthread.hpp"

class perfmon_counter_t : public perfmon_perthread_t<int64_t> {
 public:
  perfmon_counter_t() = default;

  // The calling thread's slot, for the caller to add to or subtract from.
  int64_t &get() { return slots_[slot_index()].value; }

 private:
  void get_thread_stat(int64_t *stat) override;
  int64_t combine_stats(const int64_t *stats) override;
  ql::datum_t output_stat(const int64_t &stat) override;

  cache_line_padded_t<int64_t> slots_[perfmon_max_threads];
};

// Counts one up for its lifetime: adds 1 on the thread that makes it and subtracts 1 on the thread that destroys it
// (the coroutine may have moved in between; the sum stays right).
class perfmon_counter_step_t {
 public:
  explicit perfmon_counter_step_t(perfmon_counter_t *counter) : counter_(counter) { ++counter_->get(); }
  ~perfmon_counter_step_t() { --counter_->get(); }
  perfmon_counter_step_t(const perfmon_counter_step_t &) = delete;
  perfmon_counter_step_t &operator=(const perfmon_counter_step_t &) = delete;

 private:
  perfmon_counter_t *counter_;
};

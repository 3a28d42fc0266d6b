#pragma once
// The base of counters that keep one slot per event-loop thread, written by that thread alone without locks. A
// gathering gives every thread an empty thread stat, has each thread copy its slot into its own entry, then
// combines the entries and turns the result into the counter's value.

#include <memory>

#include "base/errors.hpp"
#include "perfmon/core.hpp"
#include "runtime/message_hub.hpp"
#include "runtime/thread_pool.hpp"

// Thread numbers index the slot arrays of every counter.
constexpr int perfmon_max_threads = max_threads;

template <class thread_stat_t, class combined_stat_t = thread_stat_t>
class perfmon_perthread_t : public perfmon_t {
 public:
  void *begin_stats() override { return new thread_stat_t[get_thread_count()](); }
  void visit_stats(void *context) override { get_thread_stat(&static_cast<thread_stat_t *>(context)[get_thread_id()]); }
  ql::datum_t end_stats(void *context) override {
    std::unique_ptr<thread_stat_t[]> stats(static_cast<thread_stat_t *>(context));
    return output_stat(combine_stats(stats.get()));
  }

 protected:
  // The calling thread's part, from its own slot.
  virtual void get_thread_stat(thread_stat_t *stat) = 0;
  // Over one entry per thread of the pool.
  virtual combined_stat_t combine_stats(const thread_stat_t *stats) = 0;
  virtual ql::datum_t output_stat(const combined_stat_t &stat) = 0;

  // The calling thread's number, checked against the slot count.
  static int slot_index() {
    const int thread = get_thread_id();
    guarantee(thread >= 0 && thread < perfmon_max_threads, "perfmon counter used outside a pool thread");
    return thread;
  }
};

#pragma once
// Like pmap: calls a function for every index of [begin, end) in coroutines on the calling thread and returns
// when every call has returned, but with at most `capacity` calls running at once. Indices start in increasing
// order (each as soon as a running call has ended), and the last index runs in the calling coroutine itself, after
// every other index has started. With a capacity of 1 the calls run one after another in the caller.

#include <stdint.h>

#include <algorithm>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"

template <class callable_t>
class throttled_pmap_runner_t {
 public:
  throttled_pmap_runner_t(int64_t begin, int64_t end, const callable_t *fn)
      : next_(begin), last_(end - 1), fn_(fn), outstanding_workers_(0) {}
  throttled_pmap_runner_t(const throttled_pmap_runner_t &) = delete;
  throttled_pmap_runner_t &operator=(const throttled_pmap_runner_t &) = delete;

  void run(int64_t workers) {
    // workers - 1 helpers, started at once, take indices below the last one; the caller is the last worker.
    outstanding_workers_ = workers - 1;
    for (int64_t w = 0; w < workers - 1; ++w) {
      coro_t::spawn_now_dangerously([this]() {
        run_indices_before_last();
        if (--outstanding_workers_ == 0)
          helpers_done_.pulse();
      });
    }
    run_indices_before_last();
    (*fn_)(last_);
    if (workers > 1)
      helpers_done_.wait_lazily_ordered();
  }

 private:
  void run_indices_before_last() {
    while (next_ < last_) {
      int64_t index = next_++;
      (*fn_)(index);
    }
  }

  int64_t next_;
  const int64_t last_;
  const callable_t *fn_;
  int64_t outstanding_workers_;
  cond_t helpers_done_;
};

template <class callable_t>
void throttled_pmap(int64_t begin, int64_t end, const callable_t &fn, int64_t capacity) {
  guarantee(capacity > 0);
  guarantee(begin >= 0);
  guarantee(begin <= end);
  if (begin == end)
    return;
  throttled_pmap_runner_t<callable_t> runner(begin, end, &fn);
  runner.run(std::min(capacity, end - begin));
}

template <class callable_t>
void throttled_pmap(int64_t count, const callable_t &fn, int64_t capacity) {
  throttled_pmap(0, count, fn, capacity);
}

#pragma once
// Test helpers for performance counters: gathering one perfmon over every thread of the pool (the way the root is
// gathered), running a function on a given thread, a clock the test sets by hand, and datums as JSON text.

#include <stdint.h>

#include <atomic>
#include <string>

#include "base/time.hpp"
#include "core/concurrency/pmap.hpp"
#include "perfmon/core.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace perfmon_test {

inline ql::datum_t gather(perfmon_t *perfmon) {
  void *context = perfmon->begin_stats();
  pmap(get_thread_count(), [perfmon, context](int64_t thread) {
    on_thread_t mover(static_cast<threadnum_t>(thread));
    perfmon->visit_stats(context);
  });
  return perfmon->end_stats(context);
}

inline std::string gather_json(perfmon_t *perfmon) { return test_support::to_json(gather(perfmon)); }

template <class callable_t>
void on_thread(threadnum_t thread, const callable_t &callable) {
  on_thread_t mover(thread);
  callable();
}

// One second in ticks, and a clock that reads what the test last set.
constexpr ticks_t second = 1000000000;
inline std::atomic<ticks_t> manual_now{0};
inline ticks_t manual_clock() { return manual_now.load(); }

}  // namespace perfmon_test

#pragma once
// Test helpers of the table administration tests: a table manager timestamp, and the wait until a condition on
// this thread's copy of the known tables holds, which the table metadata client updates by messages.

#include <gtest/gtest.h>

#include <functional>

#include "contract/contract_test_values.hpp"
#include "core/timing.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/coroutines.hpp"
#include "table_manager/table_metadata.hpp"

namespace tables_test {

inline multi_table_manager_timestamp_t stamp(uint64_t log_index = 0) {
  multi_table_manager_timestamp_t t;
  t.epoch.timestamp = 5;
  t.epoch.id = contract_test::id(0xee);
  t.log_index = log_index;
  return t;
}

// Yields until the condition holds, failing the test after the common limit.
inline void wait_until(const std::function<bool()> &condition, const char *what) {
  signal_timer_t limit(rpc_test::wait_limit_ms);
  while (!condition() && !limit.is_pulsed()) coro_t::yield();
  EXPECT_TRUE(condition()) << what;
}

}  // namespace tables_test

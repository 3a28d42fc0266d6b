// Admission of write transactions and the capacities that follow the memory limit.

#include "buffer_cache/throttler.hpp"

#include <algorithm>

namespace alt {

void throttler_acq_t::update_dirty_page_count(int64_t new_count) {
  // The count only grows here: a ticket admitted for 5 ignores 3, while 9 raises both acquisitions
  // to 9.
  if (new_count > block_changes_acq.count()) {
    block_changes_acq.change_count(new_count);
    index_changes_acq.change_count(new_count);
  }
}

void throttler_acq_t::mark_dirty_pages_written() {
  if (block_changes_acq.count() != 0)
    block_changes_acq.change_count(0);
}

throttler_t::throttler_t() : min_change_limit_(1), block_changes_semaphore_(8000), index_changes_semaphore_(40000) {}

throttler_acq_t throttler_t::begin_txn_or_throttle(int64_t expected_change_count) {
  throttler_acq_t acq;
  // With this fixed order, no transaction holds block units while it waits here for index units.
  acq.index_changes_acq.init(&index_changes_semaphore_, expected_change_count);
  acq.index_changes_acq.acquisition_signal()->wait_lazily_unordered();
  acq.block_changes_acq.init(&block_changes_semaphore_, expected_change_count);
  acq.block_changes_acq.acquisition_signal()->wait_lazily_unordered();
  return acq;
}

void throttler_t::apply_new_memory_limit(int64_t memory_limit, block_size_t max_block_size) {
  // The integer division comes before the halving: a limit of 1,000,000 with 4096-byte blocks
  // gives 244, then 122 block changes and 610 index changes.
  int64_t change_limit = static_cast<int64_t>(0.5 * static_cast<double>(memory_limit / max_block_size.ser_value()));
  if (change_limit > 7999)
    change_limit = 8000;
  // A limit below two blocks halves to 0, which is raised to 1 so that neither capacity becomes
  // zero.
  change_limit = std::max(change_limit, min_change_limit_);
  index_changes_semaphore_.set_capacity(change_limit * 5);
  block_changes_semaphore_.set_capacity(change_limit);
}

}  // namespace alt

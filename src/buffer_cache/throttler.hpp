#pragma once
// Admission control for write transactions: two FIFO semaphores bound the changed blocks outstanding (one until
// their new images are in the block store's index, one until their flush has completed). Their capacities follow
// the memory limit that the evicter is given.

#include <stdint.h>

#include "core/concurrency/new_semaphore.hpp"
#include "serializer_types/types.hpp"

namespace alt {

// The admission ticket of one write transaction; a read transaction's ticket holds two empty acquisitions.
class throttler_acq_t {
 public:
  throttler_acq_t() = default;
  throttler_acq_t(throttler_acq_t &&movee) = default;
  throttler_acq_t &operator=(throttler_acq_t &&movee) = default;

  // Raises both acquisitions to `new_count` when it is above the count that block_changes_acq holds.
  void update_dirty_page_count(int64_t new_count);

  // The transaction's writes are in the block store's index: block_changes_acq drops to 0.
  void mark_dirty_pages_written();

  new_semaphore_in_line_t block_changes_acq;
  new_semaphore_in_line_t index_changes_acq;
};

class throttler_t {
 public:
  throttler_t();
  throttler_t(const throttler_t &) = delete;
  throttler_t &operator=(const throttler_t &) = delete;

  // Queues for the index line, waits, then for the block line, and waits.
  throttler_acq_t begin_txn_or_throttle(int64_t expected_change_count);

  // Half the number of maximum blocks that fit in the limit, within min_change_limit and 8000, for blocks; five
  // times that for index changes.
  void apply_new_memory_limit(int64_t memory_limit, block_size_t max_block_size);

  int64_t block_changes_capacity() const { return block_changes_semaphore_.get_capacity(); }
  int64_t index_changes_capacity() const { return index_changes_semaphore_.get_capacity(); }

 private:
  const int64_t min_change_limit_;
  new_semaphore_t block_changes_semaphore_;
  new_semaphore_t index_changes_semaphore_;
};

}  // namespace alt

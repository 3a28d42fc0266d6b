#pragma once
// How much of a stream one batch takes: the kind of batch, the least and most rows, the most bytes, the shrinking
// of a first batch, the longest time, and when the batch started. Streams read in batches of such a specification
// and carry it down to the shards.

#include <stdint.h>

#include "time.hpp"

namespace ql {

// NORMAL and NORMAL_FIRST batches answer a client's request (the first smaller), TERMINAL reads a whole stream
// without a time limit, SINDEX_CONSTANT reads while a secondary index is built.
enum class batch_type_t : int8_t { NORMAL = 0, NORMAL_FIRST = 1, TERMINAL = 2, SINDEX_CONSTANT = 3 };

class batchspec_t {
 public:
  // The whole stream in one batch: no row, size or time limit.
  static batchspec_t all();
  // The same with at most that many rows (and so at least as few).
  batchspec_t capped_at(int64_t max_els) const;

  batch_type_t get_batch_type() const { return batch_type_; }
  int64_t get_min_els() const { return min_els_; }
  int64_t get_max_els() const { return max_els_; }
  int64_t get_max_size() const { return max_size_; }
  int64_t get_first_scaledown() const { return first_scaledown_; }
  int64_t get_max_dur() const { return max_dur_; }
  microtime_t get_start_time() const { return start_time_; }

 private:
  batchspec_t(batch_type_t batch_type, int64_t min_els, int64_t max_els, int64_t max_size, int64_t first_scaledown,
              int64_t max_dur, microtime_t start_time);

  batch_type_t batch_type_;
  int64_t min_els_;
  int64_t max_els_;
  int64_t max_size_;
  int64_t first_scaledown_;
  int64_t max_dur_;
  microtime_t start_time_;
};

}  // namespace ql

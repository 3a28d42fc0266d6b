#pragma once
// How much of a stream one batch takes: the kind of batch, the least and most rows, the most bytes, the shrinking
// of a first batch, the longest time, and when the batch started. Streams read in batches of such a specification
// and carry it down to the shards. A client's stream takes its limits from the query's batching options.

#include <stdint.h>

#include "containers/archive/archive.hpp"
#include "time.hpp"

namespace ql {

class env_t;

// NORMAL and NORMAL_FIRST batches answer a client's request (the first smaller), TERMINAL reads a whole stream
// without a time limit, SINDEX_CONSTANT reads while a secondary index is built.
enum class batch_type_t : int8_t { NORMAL = 0, NORMAL_FIRST = 1, TERMINAL = 2, SINDEX_CONSTANT = 3 };

class batchspec_t {
 public:
  static constexpr int64_t no_limit = INT64_MAX;
  // max_batch_seconds must stay below it.
  static constexpr double max_batch_seconds = 86400;

  // The whole stream in one batch: no row, size or time limit.
  static batchspec_t all();
  // 1 MiB, half a second, no row limit, first batches a quarter.
  static batchspec_t default_for(batch_type_t batch_type);
  // The limits of the query's options "min_batch_rows", "max_batch_rows", "max_batch_bytes", "max_batch_seconds"
  // and "first_batch_scaledown_factor", each evaluated in the environment when given; the others as default_for.
  static batchspec_t from_optargs(batch_type_t batch_type, env_t *env);
  // The same with at most that many rows (and so at least as few).
  batchspec_t capped_at(int64_t max_els) const;
  // The share of one of n parts that read side by side: the row and byte limits each cut to value * 8 / (7 * n) +
  // 32 when that is smaller (unlimited stays unlimited), the row limit kept at least the least rows. n > 0.
  batchspec_t split_for_shards(int64_t n) const;

  batch_type_t get_batch_type() const { return batch_type_; }
  int64_t get_min_els() const { return min_els_; }
  int64_t get_max_els() const { return max_els_; }
  int64_t get_max_size() const { return max_size_; }
  int64_t get_first_scaledown() const { return first_scaledown_; }
  int64_t get_max_dur() const { return max_dur_; }
  microtime_t get_start_time() const { return start_time_; }

 private:
  friend void serialize_batchspec(write_message_t *wm, const batchspec_t &x);
  friend archive_result_t deserialize_batchspec(read_stream_t *s, batchspec_t *x);

  // Limits that no batch can keep (from a query's options, for one) fail the query with a sanity failure naming
  // the broken condition.
  batchspec_t(batch_type_t batch_type, int64_t min_els, int64_t max_els, int64_t max_size,
              int64_t first_scaledown_factor, int64_t max_dur, microtime_t start_time);

  batch_type_t batch_type_;
  int64_t min_els_;
  int64_t max_els_;
  int64_t max_size_;
  int64_t first_scaledown_;
  int64_t max_dur_;
  microtime_t start_time_;
};

// The batch type (one byte), the five limits in the order of the fields (8 bytes each), then the microseconds since
// the batch started (a start in the future counts as now); the reader puts the start that far before the present.
// Limits that no batch can keep, as the constructor checks them, are RANGE_ERROR.
void serialize_batchspec(write_message_t *wm, const batchspec_t &x);
archive_result_t deserialize_batchspec(read_stream_t *s, batchspec_t *x);

ARCHIVE_SAME_IN_EVERY_VERSION(batchspec_t, serialize_batchspec, deserialize_batchspec)

}  // namespace ql

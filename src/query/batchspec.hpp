#pragma once
// How much of a stream one batch takes: the kind of batch, the least and most rows, the most bytes, the shrinking
// of a first batch, the longest time, and when the batch started. Streams read in batches of such settings
// and carry it down to the shards. A client's stream takes its limits from the query's batching options.

#include <stdint.h>

#include <functional>
#include <optional>

#include "base/archive/archive.hpp"
#include "base/time.hpp"
#include "query/shard_settings.hpp"

namespace ql {

class env_t;
class batcher_t;

// The clock of batch settings and deadlines: the wall clock, unless a scoped_batch_clock_t has put another in
// its place for its lifetime (tests drive time-limited batches with it).
microtime_t batch_clock_now();
class scoped_batch_clock_t {
 public:
  explicit scoped_batch_clock_t(std::function<microtime_t()> clock);
  ~scoped_batch_clock_t();
  scoped_batch_clock_t(const scoped_batch_clock_t &) = delete;
  scoped_batch_clock_t &operator=(const scoped_batch_clock_t &) = delete;

 private:
  std::function<microtime_t()> previous_;
};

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
  // A count below 1 or a time out of range is refused with a query error.
  static batchspec_t from_optargs(batch_type_t batch_type, env_t *env);
  batchspec_t with_batch_type(batch_type_t batch_type) const;
  // Readers of an index read in this order instead of their own.
  batchspec_t with_sorting_override(sorting_t sorting) const;
  // The same with at most n rows (n of 2^63 or more counts as no limit); a cap of 1 also takes the least rows to 1,
  // any other cap never goes below the least rows.
  batchspec_t capped_at(uint64_t n) const;
  // The share of one of n parts that read side by side and whose rows are merged: the row limit cut to
  // value * 8 / (7 * n) + 1 and the byte limit to value * 8 / (7 * n) + 32 when that is smaller (unlimited stays
  // unlimited), the row limit kept at least the least rows. A merge that needs more of one part reads that part
  // again. n > 0.
  batchspec_t divided_among(int64_t n) const;

  // The running limits of one batch of these settings, its deadline counted from now.
  batcher_t make_batcher() const;

  batch_type_t get_batch_type() const { return batch_type_; }
  // A batch for a client (NORMAL or NORMAL_FIRST), which an endless stream may fill.
  bool is_client_batch() const {
    return batch_type_ == batch_type_t::NORMAL || batch_type_ == batch_type_t::NORMAL_FIRST;
  }
  int64_t get_min_els() const { return min_els_; }
  int64_t get_max_els() const { return max_els_; }
  int64_t get_max_size() const { return max_size_; }
  int64_t get_first_scaledown() const { return first_scaledown_; }
  int64_t get_max_dur() const { return max_dur_; }
  microtime_t get_start_time() const { return start_time_; }
  const std::optional<sorting_t> &get_sorting_override() const { return sorting_override_; }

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
  // Not part of the byte form: only the query side reads it.
  std::optional<sorting_t> sorting_override_;
};

// The batch type (one byte), the five limits in the order of the fields (8 bytes each), then the microseconds since
// the batch started (a start in the future counts as now); the reader puts the start that far before the present.
// Limits that no batch can keep, as the constructor checks them, are RANGE_ERROR.
void serialize_batchspec(write_message_t *wm, const batchspec_t &x);
archive_result_t deserialize_batchspec(read_stream_t *s, batchspec_t *x);

ARCHIVE_SAME_IN_EVERY_VERSION(batchspec_t, serialize_batchspec, deserialize_batchspec)

}  // namespace ql

#pragma once
// How large a batch of a stream may grow: at least and at most how many elements, how many bytes, and for how long
// it may be collected. The limits come from the query's batching options or from fixed presets; the first batch of
// a client stream is made smaller than the later ones.

#include <stdint.h>

namespace ql {

class env_t;

enum class batch_type_t : int32_t {
  // A batch of a client stream after the first.
  NORMAL = 0,
  // The first batch of a client stream: its limits divided by the scale-down factor.
  NORMAL_FIRST = 1,
  // Batches read by an operation that consumes the whole stream; no deadline.
  TERMINAL = 2,
  // Batches that must not be cut by time; no deadline.
  SINDEX_CONSTANT = 3,
};

class batchspec_t {
 public:
  static constexpr int64_t no_limit = INT64_MAX;
  static constexpr double max_batch_seconds = 86400;

  // The whole stream in one batch.
  static batchspec_t all();
  // 1 MiB and half a second, no element limit.
  static batchspec_t default_for(batch_type_t type);
  // The limits of the query's options "min_batch_rows", "max_batch_rows", "max_batch_bytes", "max_batch_seconds"
  // and "first_batch_scaledown_factor", each evaluated in the environment when given.
  static batchspec_t from_optargs(batch_type_t type, env_t *env);

  batch_type_t get_batch_type() const { return batch_type_; }
  int64_t min_els() const { return min_els_; }
  int64_t max_els() const { return max_els_; }
  int64_t max_size() const { return max_size_; }
  int64_t first_scaledown_factor() const { return first_scaledown_factor_; }
  int64_t max_dur() const { return max_dur_; }
  uint64_t created_at() const { return created_at_; }

 private:
  // Refuses an impossible combination with a sanity failure naming the broken condition.
  batchspec_t(batch_type_t batch_type, int64_t min_els, int64_t max_els, int64_t max_size,
              int64_t first_scaledown_factor, int64_t max_dur, uint64_t created_at);

  batch_type_t batch_type_;
  int64_t min_els_;
  int64_t max_els_;
  int64_t max_size_;
  int64_t first_scaledown_factor_;
  // Microseconds.
  int64_t max_dur_;
  // Microseconds since 1970.
  uint64_t created_at_;
};

}  // namespace ql

#pragma once
// How far a key-ordered traversal of a store has come, estimated from a sample of how the store's keys are
// distributed: the backfiller and the post-construction of a secondary index read a store in key order and report
// the fraction done at the key they have reached.

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "base/archive/archive.hpp"
#include "btree/nodes/keys.hpp"

class signal_t;

// What the estimate reads from a store: a distribution read over the whole key and hash range, which samples the
// keys of the top `max_depth` levels of the store's trees (at most `result_limit` of them), each with the number of
// keys it stands for. Stores implement it; the wait can be interrupted (interrupted_exc_t).
class key_distribution_reader_t {
 public:
  virtual ~key_distribution_reader_t() {}
  virtual std::map<store_key_t, uint64_t> read_key_distribution(int max_depth, size_t result_limit,
                                                                signal_t *interruptor) = 0;
};

class distribution_progress_t {
 public:
  static constexpr int max_depth = 2;
  static constexpr size_t result_limit = 128;

  // No sampled keys: every estimate is 0. Filled in place by deserialization.
  distribution_progress_t() : total_(0) {}
  distribution_progress_t(key_distribution_reader_t *store, signal_t *interruptor);

  // In [0, 1]: the share of the sampled keys up to and including the first one not less than the key; 1 past every
  // sampled key, 0 for an empty store.
  double estimate_progress(const store_key_t &key) const;

  bool operator==(const distribution_progress_t &other) const = default;

 private:
  friend void serialize_distribution_progress(write_message_t *wm, const distribution_progress_t &p);
  friend archive_result_t deserialize_distribution_progress(read_stream_t *s, distribution_progress_t *p);

  // Each sampled key with the cumulative count of all entries up to and including it.
  std::map<store_key_t, uint64_t> key_counts_;
  uint64_t total_;
};

// Sent with a backfill's introduction: the varint count of sampled keys, each key (length byte and bytes) with its
// cumulative count as 8 signed bytes, then the total as 8 signed bytes. A count above 32 bits, a negative count or
// keys out of ascending order are RANGE_ERROR.
void serialize_distribution_progress(write_message_t *wm, const distribution_progress_t &p);
archive_result_t deserialize_distribution_progress(read_stream_t *s, distribution_progress_t *p);
ARCHIVE_SAME_IN_EVERY_VERSION(distribution_progress_t, serialize_distribution_progress,
                              deserialize_distribution_progress)

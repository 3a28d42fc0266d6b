#pragma once
// state_timestamp_t: the 64-bit count that orders the operations applied to a shard; a backfill takes its number
// unchanged as a repli_timestamp_t.

#include <stdint.h>

#include <compare>

#include "base/archive/archive.hpp"
#include "base/errors.hpp"
#include "base/repli_timestamp.hpp"

struct state_timestamp_t {
  uint64_t num = 0;

  static state_timestamp_t zero() { return state_timestamp_t{0}; }
  // Later than any timestamp a write can carry: stands for the end of a branch, however late.
  static state_timestamp_t max() { return state_timestamp_t{UINT64_MAX}; }

  // The timestamp of the write that follows this one on a branch.
  state_timestamp_t next() const { return state_timestamp_t{num + 1}; }
  // How many timestamps lie after since up to this one; since must not be later.
  uint64_t count_since(state_timestamp_t since) const {
    guarantee(*this >= since);
    return num - since.num;
  }
  repli_timestamp_t to_repli_timestamp() const { return repli_timestamp_t{num}; }

  bool operator==(const state_timestamp_t &other) const = default;
  std::strong_ordering operator<=>(const state_timestamp_t &other) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const state_timestamp_t &ts) {
  serialize<W>(wm, ts.num);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, state_timestamp_t *ts) {
  return deserialize<W>(s, &ts->num);
}

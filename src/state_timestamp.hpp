#pragma once
// state_timestamp_t: the 64-bit count that orders the operations applied to a shard; a backfill takes its number
// unchanged as a repli_timestamp_t.

#include <stdint.h>

#include <compare>

#include "containers/archive/archive.hpp"
#include "repli_timestamp.hpp"

struct state_timestamp_t {
  uint64_t num = 0;

  static state_timestamp_t zero() { return state_timestamp_t{0}; }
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

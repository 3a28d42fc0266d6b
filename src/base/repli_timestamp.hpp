#pragma once
// repli_timestamp_t: the recency stamp that the B-tree keeps on its entries and blocks and that backfills compare to
// find what changed since a point in time. Larger is more recent; `invalid` stands for no stamp at all.

#include <stdint.h>

#include <compare>

#include "base/archive/archive.hpp"

class printf_buffer_t;

struct repli_timestamp_t {
  // All bits set; never a real time.
  static const repli_timestamp_t invalid;

  bool operator==(const repli_timestamp_t &other) const = default;
  std::strong_ordering operator<=>(const repli_timestamp_t &other) const = default;

  uint64_t value;
};

inline constexpr repli_timestamp_t repli_timestamp_t::invalid = {UINT64_MAX};

// The stamp that supersedes both: the later of two real stamps; `invalid` loses against every real stamp.
repli_timestamp_t repli_timestamp_max(repli_timestamp_t a, repli_timestamp_t b);

// The value in decimal.
void debug_print(printf_buffer_t *buf, repli_timestamp_t tstamp);

// Eight bytes, little-endian, in every version.
template <cluster_version_t W>
void serialize(write_message_t *wm, const repli_timestamp_t &tstamp) {
  serialize<W>(wm, tstamp.value);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, repli_timestamp_t *tstamp) {
  return deserialize<W>(s, &tstamp->value);
}

template <cluster_version_t W>
constexpr size_t serialized_size(const repli_timestamp_t &) {
  return sizeof(uint64_t);
}

#pragma once
// The archive forms of records that are their fields one after the other: every field written in the same version,
// and read in turn until the first one that fails.

#include "base/archive/archive.hpp"

template <cluster_version_t W, class... T>
void serialize_in_turn(write_message_t *wm, const T &...fields) {
  (serialize<W>(wm, fields), ...);
}

// The result of the first field that fails, or SUCCESS; the fields after it keep what they held.
template <cluster_version_t W, class... T>
archive_result_t deserialize_in_turn(read_stream_t *s, T *...fields) {
  archive_result_t res = archive_result_t::SUCCESS;
  (void)((res = deserialize<W>(s, fields), res == archive_result_t::SUCCESS) && ...);
  return res;
}

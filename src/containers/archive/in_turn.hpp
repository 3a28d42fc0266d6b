#pragma once
// Records whose byte form is their fields one after another: written in turn, and read in turn up to the first field
// that fails, whose result is the record's (the fields after it are left as they were).

#include "containers/archive/archive.hpp"

template <cluster_version_t W, class... T>
void serialize_in_turn(write_message_t *wm, const T &...fields) {
  (serialize<W>(wm, fields), ...);
}

template <cluster_version_t W, class... T>
archive_result_t deserialize_in_turn(read_stream_t *s, T *...fields) {
  archive_result_t res = archive_result_t::SUCCESS;
  (void)((res = deserialize<W>(s, fields), res == archive_result_t::SUCCESS) && ...);
  return res;
}

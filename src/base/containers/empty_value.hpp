#pragma once
// A value without contents, for watchable maps that serve as sets: all of its values are equal, and its archive
// form has no bytes.

#include "base/archive/archive.hpp"

struct empty_value_t {
  bool operator==(const empty_value_t &) const { return true; }
};

template <cluster_version_t W>
void serialize(write_message_t *, const empty_value_t &) {}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *, empty_value_t *) {
  return archive_result_t::SUCCESS;
}

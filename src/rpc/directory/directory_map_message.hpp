#pragma once
// The body of a directory-map message after the tag: the writer's change counter (8 bytes little-endian), the key,
// a presence byte (1: the value follows, 0: the key has no entry), then the value. Key and value are written by
// their serializers at the current cluster version. One message describes one key.

#include <stdint.h>

#include <optional>

#include "base/archive/archive.hpp"

template <class key_t, class value_t>
struct directory_map_message_t {
  uint64_t timestamp = 0;
  key_t key{};
  std::optional<value_t> value;
};

template <class key_t, class value_t>
void write_directory_map_message(write_message_t *wm, uint64_t timestamp, const key_t &key,
                                 const std::optional<value_t> &value) {
  serialize_universal(wm, timestamp);
  serialize<cluster_version_t::CLUSTER>(wm, key);
  serialize_universal(wm, value.has_value());
  if (value.has_value())
    serialize<cluster_version_t::CLUSTER>(wm, *value);
}

// A presence byte other than 0 or 1 is RANGE_ERROR.
template <class key_t, class value_t>
archive_result_t read_directory_map_message(read_stream_t *s, directory_map_message_t<key_t, value_t> *out) {
  archive_result_t res = deserialize_universal(s, &out->timestamp);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize<cluster_version_t::CLUSTER>(s, &out->key);
  if (res != archive_result_t::SUCCESS)
    return res;
  bool present = false;
  res = deserialize_universal(s, &present);
  if (res != archive_result_t::SUCCESS)
    return res;
  out->value.reset();
  if (!present)
    return archive_result_t::SUCCESS;
  out->value.emplace();
  return deserialize<cluster_version_t::CLUSTER>(s, &*out->value);
}

#pragma once
// The bodies of per-server directory messages after the tag: the code 'I' (the value a new connection starts with)
// or 'U' (a later change), the whole value at the current cluster version, then two 8-byte little-endian numbers:
// for 'I' the writer's order state (last change number, read count), for 'U' the change's order token (its
// number, the reads before it). The read counts are always 0 from our writers.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "core/concurrency/fifo_enforcer.hpp"

enum class directory_code_t : uint8_t { initialization = 'I', update = 'U' };

template <class T>
struct directory_message_t {
  directory_code_t code = directory_code_t::initialization;
  T value{};
  uint64_t timestamp = 0;
  int64_t reads = 0;
};

template <class T>
void write_directory_message(write_message_t *wm, directory_code_t code, const T &value, uint64_t timestamp,
                             int64_t reads) {
  serialize_universal(wm, static_cast<uint8_t>(code));
  serialize<cluster_version_t::CLUSTER>(wm, value);
  serialize_universal(wm, timestamp);
  serialize_universal(wm, reads);
}

// An unknown code is RANGE_ERROR, and so is a read count other than 0: the reader applies no reads, so an update
// that counted some could never be applied.
template <class T>
archive_result_t read_directory_message(read_stream_t *s, directory_message_t<T> *out) {
  uint8_t code;
  archive_result_t res = deserialize_universal(s, &code);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (code != static_cast<uint8_t>(directory_code_t::initialization) &&
      code != static_cast<uint8_t>(directory_code_t::update))
    return archive_result_t::RANGE_ERROR;
  out->code = static_cast<directory_code_t>(code);
  res = deserialize<cluster_version_t::CLUSTER>(s, &out->value);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_universal(s, &out->timestamp);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_universal(s, &out->reads);
  if (res == archive_result_t::SUCCESS && out->reads != 0)
    return archive_result_t::RANGE_ERROR;
  return res;
}

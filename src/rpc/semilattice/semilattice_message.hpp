#pragma once
// The bodies of semilattice manager messages after the tag: one code byte, then the code's fields. 'M' carries a
// value and the sender's version; 'F' (sync-from query) and 't' (sync-to reply) a query id; 'f' (sync-from reply)
// and 'T' (sync-to query) a query id and a version. Numbers are 8-byte little-endian images; the value is written
// by its type's serializer at the current cluster version.

#include <stdint.h>

#include "base/archive/archive.hpp"

enum class semilattice_code_t : uint8_t {
  metadata = 'M',
  sync_from_query = 'F',
  sync_from_reply = 'f',
  sync_to_query = 'T',
  sync_to_reply = 't',
};

template <class T>
struct semilattice_message_t {
  semilattice_code_t code = semilattice_code_t::metadata;
  T value{};              // 'M' only
  uint64_t query_id = 0;  // all but 'M'
  uint64_t version = 0;   // 'M', 'f', 'T'
};

inline bool semilattice_code_has_version(semilattice_code_t code) {
  return code == semilattice_code_t::metadata || code == semilattice_code_t::sync_from_reply ||
         code == semilattice_code_t::sync_to_query;
}

template <class T>
void write_semilattice_metadata(write_message_t *wm, const T &value, uint64_t version) {
  serialize_universal(wm, static_cast<uint8_t>(semilattice_code_t::metadata));
  serialize<cluster_version_t::CLUSTER>(wm, value);
  serialize_universal(wm, version);
}

// A query or reply: the query id, and the version for the codes that carry one.
inline void write_semilattice_query(write_message_t *wm, semilattice_code_t code, uint64_t query_id,
                                    uint64_t version = 0) {
  serialize_universal(wm, static_cast<uint8_t>(code));
  serialize_universal(wm, query_id);
  if (semilattice_code_has_version(code))
    serialize_universal(wm, version);
}

// Reads a whole body. An unknown code is RANGE_ERROR; every field must be complete.
template <class T>
archive_result_t read_semilattice_message(read_stream_t *s, semilattice_message_t<T> *out) {
  uint8_t code;
  archive_result_t res = deserialize_universal(s, &code);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (static_cast<semilattice_code_t>(code)) {
    case semilattice_code_t::metadata:
      res = deserialize<cluster_version_t::CLUSTER>(s, &out->value);
      if (res != archive_result_t::SUCCESS)
        return res;
      out->code = semilattice_code_t::metadata;
      return deserialize_universal(s, &out->version);
    case semilattice_code_t::sync_from_query:
    case semilattice_code_t::sync_from_reply:
    case semilattice_code_t::sync_to_query:
    case semilattice_code_t::sync_to_reply:
      out->code = static_cast<semilattice_code_t>(code);
      res = deserialize_universal(s, &out->query_id);
      if (res != archive_result_t::SUCCESS || !semilattice_code_has_version(out->code))
        return res;
      return deserialize_universal(s, &out->version);
    default:
      return archive_result_t::RANGE_ERROR;
  }
}

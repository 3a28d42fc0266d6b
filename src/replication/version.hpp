#pragma once
// Versions of replicated data: the branch of history whose writes produced a piece of data and the timestamp of the
// last of them, and the birth certificate of a branch (where it starts and what data it was born from).

#include <compare>

#include "base/archive/archive.hpp"
#include "base/state_timestamp.hpp"
#include "core/uuid.hpp"
#include "region/region_map.hpp"

class printf_buffer_t;

// Names a branch; the nil uuid is the branch of the zero version and never names a real branch.
typedef uuid_u branch_id_t;

class version_t {
 public:
  // A placeholder (the unset uuid as branch) that is always overwritten before use; not the zero version.
  version_t() = default;
  version_t(const branch_id_t &b, state_timestamp_t ts) : branch(b), timestamp(ts) {}

  // The version of data that no branch has written: the nil branch at timestamp 0.
  static version_t zero() { return version_t(nil_uuid(), state_timestamp_t::zero()); }

  bool operator==(const version_t &other) const = default;
  // By branch in uuid byte order, then by timestamp; for ordered containers only, it says nothing of ancestry.
  std::strong_ordering operator<=>(const version_t &other) const = default;

  branch_id_t branch;
  state_timestamp_t timestamp;
};

// The 16 bytes of the branch id, then the 8-byte timestamp, in every version.
void serialize_version(write_message_t *wm, const version_t &v);
archive_result_t deserialize_version(read_stream_t *s, version_t *v);
ARCHIVE_SAME_IN_EVERY_VERSION(version_t, serialize_version, deserialize_version)

// "st_t{", the counter as a quoted decimal number, "}".
void debug_print(printf_buffer_t *buf, const state_timestamp_t &ts);
// "v{", the branch id's text, ", ", the timestamp, "}".
void debug_print(printf_buffer_t *buf, const version_t &v);

class branch_birth_certificate_t {
 public:
  // The branch's data at (branch, initial_timestamp) is exactly what origin describes.
  state_timestamp_t initial_timestamp;
  // For each part of the branch's region (the map's domain), the version the data had when the branch was born.
  region_map_t<version_t> origin;

  bool operator==(const branch_birth_certificate_t &other) const = default;
};

// The 8-byte initial timestamp, then the origin. Read in the versions that keep branch histories (v2_1 on); older
// versions have no such form (RANGE_ERROR).
void serialize_branch_birth_certificate(write_message_t *wm, const branch_birth_certificate_t &c);
archive_result_t deserialize_branch_birth_certificate(cluster_version_t v, read_stream_t *s,
                                                      branch_birth_certificate_t *c);
ARCHIVE_READ_BY_VERSION(branch_birth_certificate_t, serialize_branch_birth_certificate,
                        deserialize_branch_birth_certificate)

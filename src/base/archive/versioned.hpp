#pragma once
// Reading and writing by a version chosen at run time: every type has one reader per accepted cluster_version_t and
// a writer for the current version only.

#include <functional>

#include "base/archive/archive.hpp"

// Writes value in the given version, which must be the current one.
template <class T>
void serialize_for_version(cluster_version_t version, write_message_t *wm, const T &value) {
  guarantee(version == cluster_version_t::CLUSTER, "Attempted to serialize for a non-current version");
  serialize<cluster_version_t::CLUSTER>(wm, value);
}

// Reads with the reader of the given version. Versions read from outside must have been checked before.
template <class T>
archive_result_t deserialize_for_version(cluster_version_t version, read_stream_t *s, T *thing) {
  switch (version) {
    case cluster_version_t::v1_14:
      return deserialize<cluster_version_t::v1_14>(s, thing);
    case cluster_version_t::v1_15:
      return deserialize<cluster_version_t::v1_15>(s, thing);
    case cluster_version_t::v1_16:
      return deserialize<cluster_version_t::v1_16>(s, thing);
    case cluster_version_t::v2_0:
      return deserialize<cluster_version_t::v2_0>(s, thing);
    case cluster_version_t::v2_1:
      return deserialize<cluster_version_t::v2_1>(s, thing);
    case cluster_version_t::v2_2:
      return deserialize<cluster_version_t::v2_2>(s, thing);
    case cluster_version_t::v2_3:
      return deserialize<cluster_version_t::v2_3>(s, thing);
    default:
      unreachable("deserialize_for_version: unsupported cluster version");
  }
}

// Reads the version byte that a record carries in front of itself. A byte of 0 or 1, or no byte at all, means a
// record too old to read: obsolete_cb, the caller's handling of that, is run and must throw. A byte above 8 (or
// negative) throws archive_exc_t. The destination is set to the current version before anything is read.
archive_result_t deserialize_cluster_version(read_stream_t *s, cluster_version_t *thing,
                                             const std::function<void()> &obsolete_cb);

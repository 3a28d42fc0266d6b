#pragma once
// What the files of releases 1.14 to 2.0 share: the version of their records, told by the magic at the start of
// block 0, and the records kept in blobs whose references lie in that block.

#include <functional>

#include "base/archive/archive.hpp"
#include "buffer_cache/alt.hpp"

// The version of a legacy metadata file by its magic: "QMme" to "QMmh" give 1.14 to 2.0; any other magic stops the
// process with the user error that such metadata cannot be migrated.
cluster_version_t cluster_metadata_version_from_magic(const char *magic);

// The version of a legacy authentication file by its magic: "QMme" to "QMmh" give 1.14 to 2.0; any other magic
// stops the process with the user error that such metadata cannot be migrated.
cluster_version_t auth_metadata_version_from_magic(const char *magic);

// Runs the deserializer once over the blob whose reference (at most maxreflen bytes) is at ref, below parent; bytes
// after the record are not read. A result other than SUCCESS stops the process with the deserialization report.
// The blob's blocks are neither changed nor freed.
void read_legacy_metadata_blob(buf_parent_t parent, const char *ref, int maxreflen,
                               const std::function<archive_result_t(read_stream_t *)> &deserializer);

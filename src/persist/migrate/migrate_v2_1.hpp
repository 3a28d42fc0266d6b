#pragma once
// The rewrite of a metadata file of releases 2.1 and 2.2 (versions 6 and 7), or of the output of the older
// conversions (version 8), into the current encoding: every value of the eleven key kinds is read with the reader of
// its version and written back with the current writer, kind after kind, all of a kind read before any is written;
// then the old authentication key becomes the "admin" user. Runs inside the opening's write transaction, which
// carries every change to the file at once.

#include "persist/file.hpp"

class signal_t;

// The version must be 6, 7 or 8.
void migrate_cluster_metadata_to_v2_3(cluster_version_t from, metadata_file_t::write_txn_t *txn,
                                      const signal_t *interruptor);

#pragma once
// The legacy authentication file "auth_metadata" that releases 1.14 to 2.0 kept beside the metadata file: at serve
// start its key becomes the password of "admin", the only user, in one write transaction of the metadata file, and
// the file is then removed. Runs for every existing directory that holds the file, so a file left behind replaces
// the users again at the next start.

#include "base/base_path.hpp"
#include "persist/file.hpp"

class disk_io_service_t;
class signal_t;

// Nothing happens without the file. Throws file_in_use_exc_t when another process holds it; a file whose magic is
// not of those releases, or that cannot be removed afterwards, ends the process with a user error.
void migrate_legacy_auth_file(disk_io_service_t *io_backender, const base_path_t &base_path,
                              metadata_file_t *metadata_file, const signal_t *interruptor);

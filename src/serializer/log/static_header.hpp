#pragma once
// The 512-byte header at the start of every data file: the software's name, the on-disk format version and the
// store's static configuration. Written at creation, checked first at every opening, rewritten once to migrate a
// file of the older version.

#include <stddef.h>

class file_t;

struct static_header_read_callback_t {
  virtual void on_static_header_read() = 0;
  virtual ~static_header_read_callback_t() {}
};

// Writes the header with the configuration bytes (at most 16) and waits until it is on disk. In a coroutine.
void static_header_write(file_t *file, void *data, size_t data_size);

// Reads and checks the header in a coroutine of its own, copies the configuration bytes out, tells whether the file
// needs migration, then calls the callback (always later, never from within this call). A file that is not a data
// file or has an unknown version ends the process with a user error.
void static_header_read(file_t *file, static_header_read_callback_t *cb, void *data_out, size_t data_size,
                        bool *needs_migration_out);

// Rewrites an older-version header as the current version with the same configuration and waits. In a coroutine.
void migrate_static_header(file_t *file, size_t data_size);

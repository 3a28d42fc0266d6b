#pragma once
// The process's limit on open file descriptors, which every socket and file counts against: a serving process
// raises it as far as it is allowed before it sizes its caps on client connections.

#include <stdint.h>

// Raises the soft limit to the hard one and returns the soft limit in force afterwards; a limit that cannot be
// raised stays as it was.
uint64_t raise_open_file_limit();

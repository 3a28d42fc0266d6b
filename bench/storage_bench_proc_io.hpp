#pragma once
// What this process has written so far, by the kernel's own count in /proc/self/io: the same yardstick for our
// store and for the peers, whose libraries keep no count we could read.

#include <stdint.h>

namespace storage_bench {

struct proc_io_t {
  // Bytes handed to write calls (wchar).
  uint64_t handed = 0;
  // Bytes of file pages this process made dirty, that is bytes bound for the disk (write_bytes); a page dirtied again
  // before it is written back counts once.
  uint64_t to_disk = 0;
};

// Exits when /proc/self/io cannot be read.
proc_io_t read_proc_io();

}  // namespace storage_bench

// Reads the write counts of /proc/self/io.

#include "storage_bench_proc_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace storage_bench {

// Scans the process's own counters as pairs of name and number, keeps two of them, and exits with
// a message unless both were found, so a caller never sees a half-filled result.
proc_io_t read_proc_io() {
  FILE *file = fopen("/proc/self/io", "re");
  if (file == nullptr) {
    fprintf(stderr, "storage_bench: cannot read /proc/self/io: %s\n", strerror(errno));
    exit(1);
  }
  proc_io_t io;
  int found = 0;
  char name[64];
  unsigned long long value = 0;
  // The width 63 leaves room for the terminating null in name.
  while (fscanf(file, "%63[^:]: %llu\n", name, &value) == 2) {
    if (strcmp(name, "wchar") == 0) {
      io.handed = value;
      ++found;
    } else if (strcmp(name, "write_bytes") == 0) {
      io.to_disk = value;
      ++found;
    }
  }
  fclose(file);
  if (found != 2) {
    fprintf(stderr, "storage_bench: /proc/self/io has no wchar or write_bytes line\n");
    exit(1);
  }
  return io;
}

}  // namespace storage_bench

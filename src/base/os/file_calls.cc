// The table of blocking file-system calls and the plain Linux one.

#include "base/os/file_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

// The system's open is variadic, so its address does not fit the table's three-argument pointer.
int linux_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Entries follow the member order of file_calls_t; fsync and fdatasync share a type, so swapping
// them would still compile.
const file_calls_t linux_calls = {linux_open,  ::pread, ::pwrite, ::pwritev, ::fdatasync, ::fsync,
                                  ::ftruncate, ::mkdir, ::rename, ::unlink,  ::rmdir};

std::atomic<const file_calls_t *> calls_in_use{&linux_calls};

}  // namespace

// Pairs with the exchange below, so a thread that sees a new table also sees its contents.
const file_calls_t &file_calls() { return *calls_in_use.load(std::memory_order_acquire); }

const file_calls_t &linux_file_calls() { return linux_calls; }

const file_calls_t *install_file_calls(const file_calls_t *calls) {
  return calls_in_use.exchange(calls, std::memory_order_acq_rel);
}

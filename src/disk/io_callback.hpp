#pragma once
// The completion callback of a disk action: exactly one of its two operations is called per action, on the thread
// that submitted it.

#include <stdint.h>

// How a failed disk action ends the process: with the out-of-disk-space user error and exit status 1 for ENOSPC,
// with a crash report naming the error otherwise. On an event-loop thread.
[[noreturn]] void end_after_io_failure(int errsv, int64_t offset, int64_t count);

class linux_iocallback_t {
 public:
  virtual ~linux_iocallback_t() {}

  virtual void on_io_complete() = 0;
  // errsv is the error number. By default the process ends, by end_after_io_failure.
  virtual void on_io_failure(int errsv, int64_t offset, int64_t count);
};

#pragma once
// What a worker process writes on its standard output and standard error (a crash report, the engine's fatal
// messages) goes into the server's log file, line by line, each line marked with the worker's process id, so that a
// worker's report is kept and never reads as the server's own: the server's console does not show it.

#include <stddef.h>
#include <sys/types.h>

#include "core/concurrency/cond_var.hpp"
#include "runtime/threading.hpp"

class scoped_fd_t;

class worker_output_log_t : public home_thread_mixin_t {
 public:
  // Takes the server's end (non-blocking) of the worker's output and reads it on this thread until the worker's end
  // is closed.
  worker_output_log_t(scoped_fd_t *output, pid_t pid);
  // Waits until everything the worker wrote is logged, which is once the worker has ended; from a coroutine on any
  // thread.
  ~worker_output_log_t();
  worker_output_log_t(const worker_output_log_t &) = delete;
  worker_output_log_t &operator=(const worker_output_log_t &) = delete;

  // A line longer than this is logged in pieces of this length.
  static constexpr size_t longest_line = 4096;

 private:
  void read_until_closed(int fd);

  const pid_t pid_;
  cond_t done_;
};

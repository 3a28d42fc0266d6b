#pragma once
// The channel between the server and a worker process: a connected pair of Unix-domain stream sockets, and an
// archive stream over one end of it. The server's end waits through an event watcher, interruptibly; the worker's
// end blocks.

#include <stdint.h>

#include "base/archive/archive.hpp"
#include "base/os/io_utils.hpp"
#include "io/event_watcher.hpp"

// A connected pair: the first end non-blocking (for use with an event watcher), the second blocking.
void make_socket_pipe(scoped_fd_t *nonblocking_end, scoped_fd_t *blocking_end);

class socket_stream_t : public read_stream_t, public write_stream_t {
 public:
  // Without an event watcher the calls block; with one (for fd, on this thread) they wait through it. The stream
  // does not own fd.
  socket_stream_t(int fd, event_watcher_t *event_watcher);

  // 0 once the other end closed; -1 (errno EIO) on failure. Throws interrupted_exc_t when the interruptor ends a
  // wait.
  int64_t read(void *p, int64_t n) override;
  ~socket_stream_t() override {}
  // All n bytes, or -1 (errno EIO); throws interrupted_exc_t like read.
  int64_t write(const void *p, int64_t n) override;

  // The interruptor of the following waits (none at first).
  void set_interruptor(const signal_t *interruptor) { interruptor_ = interruptor; }

 private:
  // Waits for the operation's result, interruptibly when there is an interruptor.
  void wait(overlapped_operation_t *op);

  int fd_;
  const signal_t *interruptor_;
  event_watcher_t *event_watcher_;
};

// Reads and writes over one end of a worker channel.

#include "io/socket_stream.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>

#include "base/logger.hpp"
#include "base/utils.hpp"

// Creates the two connected ends of a channel and moves bytes over one of them. Both directions go
// through one helper that makes a single recv or send. With an event watcher, the helper runs
// inside an overlapped operation that is repeated until the socket is ready; without one, it is
// called directly and blocks in the system call. Only the first end is made non-blocking, so that
// is the one to pair with a watcher.
void make_socket_pipe(scoped_fd_t *nonblocking_end, scoped_fd_t *blocking_end) {
  int fds[2];
  const int res = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  guarantee_err(res == 0, "Could not create a socket pair");
  const int flags = fcntl(fds[0], F_GETFL);
  guarantee_err(flags != -1 && fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == 0, "Could not make a socket non-blocking");
  nonblocking_end->reset(fds[0]);
  blocking_end->reset(fds[1]);
}

socket_stream_t::socket_stream_t(int fd, event_watcher_t *event_watcher)
    : fd_(fd), interruptor_(nullptr), event_watcher_(event_watcher) {}

void socket_stream_t::wait(overlapped_operation_t *op) {
  if (interruptor_ != nullptr) {
    op->wait_interruptible_or_throw(interruptor_);
  } else {
    op->completed()->wait_lazily_unordered();
  }
}

namespace {

// One recv or send; false when the socket is not ready.
bool transfer_once(int fd, char *read_buf, const char *write_buf, size_t size, size_t *bytes, int *error) {
  ssize_t res;
  do {
    // A non-null read_buf selects recv. MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE
    // instead of raising SIGPIPE, which would by default kill the process.
    res = read_buf != nullptr ? recv(fd, read_buf, size, 0) : send(fd, write_buf, size, MSG_NOSIGNAL);
  } while (res == -1 && errno == EINTR);
  if (res == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return false;
  if (res == -1) {
    *error = errno;
  } else {
    *bytes = res;
  }
  return true;
}

}  // namespace

int64_t socket_stream_t::read(void *p, int64_t n) {
  size_t bytes = 0;
  int error = 0;
  if (event_watcher_ == nullptr) {
    transfer_once(fd_, static_cast<char *>(p), nullptr, n, &bytes, &error);
  } else {
    overlapped_operation_t op(event_watcher_);
    op.start(poll_event_in,
             [this, p, n](size_t *b, int *e) { return transfer_once(fd_, static_cast<char *>(p), nullptr, n, b, e); });
    wait(&op);
    bytes = op.bytes();
    error = op.error();
  }
  // A reset by the other end is its going away, as much as an orderly close.
  if (error == ECONNRESET)
    return 0;
  if (error != 0) {
    logWRN("recv failed: %s", errno_string(error).c_str());
    // Set after logging, which may change errno.
    errno = EIO;
    return -1;
  }
  // May be fewer than n: one recv returns what has arrived.
  return bytes;
}

int64_t socket_stream_t::write(const void *p, int64_t n) {
  const char *buf = static_cast<const char *>(p);
  int64_t done = 0;
  while (done < n) {
    size_t bytes = 0;
    int error = 0;
    if (event_watcher_ == nullptr) {
      transfer_once(fd_, nullptr, buf + done, n - done, &bytes, &error);
    } else {
      overlapped_operation_t op(event_watcher_);
      // The lambda copies the current progress, and each round builds a new operation.
      op.start(poll_event_out, [this, buf, done, n](size_t *b, int *e) {
        return transfer_once(fd_, nullptr, buf + done, n - done, b, e);
      });
      wait(&op);
      bytes = op.bytes();
      error = op.error();
    }
    if (error != 0) {
      logWRN("send failed: %s", errno_string(error).c_str());
      errno = EIO;
      return -1;
    }
    // If 300 of 1000 bytes were sent, the next round sends 700 from buf + 300.
    done += bytes;
  }
  return n;
}

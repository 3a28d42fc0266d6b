// Opening, reading, shutting down and moving TCP connections.

#include "io/network/tcp_conn.hpp"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "runtime/thread_pool.hpp"

namespace {

// What the connect failures report: the platform's causes are all one I/O error to our callers.
constexpr int connect_failure_error = EIO;

// The socket is non-blocking, so connect() and recv() return at once and waiting is left to the
// event watcher. Close-on-exec keeps child programs from inheriting it.
int create_connecting_socket(int address_family) {
  const int fd = socket(address_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd == -1) {
    logERR("Failed to create socket: %s", errno_string(errno).c_str());
    throw linux_tcp_conn_t::connect_failed_exc_t(connect_failure_error);
  }
  return fd;
}

// Fills the socket address of ip:port; returns its length.
socklen_t make_sockaddr(const ip_address_t &ip, int port, sockaddr_storage *out) {
  // Clearing the whole structure leaves fields not set below, such as the IPv6 flow information,
  // at zero.
  memset(out, 0, sizeof(*out));
  if (ip.is_ipv4()) {
    sockaddr_in *sa = reinterpret_cast<sockaddr_in *>(out);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr = ip.get_ipv4_addr();
    return sizeof(sockaddr_in);
  }
  sockaddr_in6 *sa = reinterpret_cast<sockaddr_in6 *>(out);
  sa->sin6_family = AF_INET6;
  sa->sin6_port = htons(port);
  sa->sin6_addr = ip.get_ipv6_addr();
  sa->sin6_scope_id = ip.get_ipv6_scope_id();
  return sizeof(sockaddr_in6);
}

}  // namespace

linux_tcp_conn_t::connect_failed_exc_t::connect_failed_exc_t(int en)
    : error(en), info_("Could not make connection: " + errno_string(en)) {}

// Once the delegated constructor has returned, the object counts as constructed, so an exception
// thrown in this body runs the destructor. That is why the shutdown methods must cope with a
// socket that never connected.
linux_tcp_conn_t::linux_tcp_conn_t(const ip_address_t &host, int port, const signal_t *interruptor, int local_port)
    : linux_tcp_conn_t(create_connecting_socket(host.get_address_family())) {
  const int fd = sock_.get();
  // Address reuse matters only for a port the caller chose. Failing to set it is not fatal, as the
  // connect may still work.
  if (local_port != 0) {
    const int reuse = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
      logWRN("Failed to set socket reuse to true: %s", errno_string(errno).c_str());
    }
  }
  {
    const int sockoptval = 1;
    // Turns off the delay that gathers small writes into larger packets.
    const int res = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &sockoptval, sizeof(sockoptval));
    if (res == -1 && errno == EINVAL)
      throw connect_failed_exc_t(EINVAL);
    guarantee_err(res != -1, "Could not set TCP_NODELAY option");
  }

  sockaddr_storage local_addr;
  // Local port 0 lets the system pick a free port. A failed bind is only logged, and the connect
  // then goes ahead from a port of the system's choosing.
  const socklen_t local_len = make_sockaddr(ip_address_t::any(host.get_address_family()), local_port, &local_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local_addr), local_len) != 0) {
    logWRN("Failed to bind to local port %d: %s", local_port, errno_string(errno).c_str());
  }

  sockaddr_storage remote_addr;
  const socklen_t remote_len = make_sockaddr(host, port, &remote_addr);
  bool started = false;
  overlapped_operation_t op(event_watcher_.get());
  // The function returns true when the connect has ended, well or badly, and false to be run again
  // at the next readiness report. Its first run starts the connect. It refers to locals of this
  // constructor, which are declared before the operation and so outlive it.
  op.start(poll_event_out, [&](size_t *, int *error) {
    if (!started) {
      started = true;
      if (connect(fd, reinterpret_cast<sockaddr *>(&remote_addr), remote_len) == 0)
        return true;
      // An interrupted connect() carries on in the background just like one in progress, so both
      // wait for readiness instead of calling it again.
      if (errno == EINPROGRESS || errno == EINTR)
        return false;
      *error = errno;
      return true;
    }
    // The socket reported readiness: the connect has ended, unless the report was for something else.
    int so_error = 0;
    socklen_t so_error_len = sizeof(so_error);
    // A background connect leaves its outcome in SO_ERROR, where 0 means no failure so far, not
    // yet success.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_error_len) != 0)
      so_error = errno;
    if (so_error != 0) {
      *error = so_error;
      return true;
    }
    sockaddr_storage peer;
    socklen_t peer_len = sizeof(peer);
    // Only a connected socket has a peer name. ENOTCONN with no pending error means the connect is
    // still running, so the wait goes on.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len) == 0)
      return true;
    if (errno == ENOTCONN)
      return false;
    *error = errno;
    return true;
  });
  op.wait_interruptible_or_throw(interruptor);
  if (op.error() != 0)
    throw connect_failed_exc_t(connect_failure_error);
}

// The write pool has a single worker, so queued buffers are handled one at a time.
linux_tcp_conn_t::linux_tcp_conn_t(int sock)
    : sock_(sock),
      event_watcher_(std::make_unique<event_watcher_t>(sock_.get(), this)),
      read_buffer_offset_(0),
      read_buffer_compaction_threshold_(READ_CHUNK_SIZE),
      write_handler_(this),
      write_queue_limiter_(WRITE_QUEUE_MAX_SIZE),
      write_coro_pool_(1, &write_queue_, &write_handler_),
      current_write_buffer_(acquire_write_buffer()),
      write_queue_drainer_(std::make_unique<auto_drainer_t>()) {}

// Shutting the halves first ends pending reads and writes, so the drain below does not wait on a
// silent peer. The checks skip a half that is already closed.
linux_tcp_conn_t::~linux_tcp_conn_t() {
  if (is_read_open())
    shutdown_read();
  if (is_write_open())
    shutdown_write();
  // Every queued buffer is handled (only recycled, the write half being closed) before the rest goes.
  write_queue_drainer_.reset();
}

// An event reported here closes both halves, which wakes whoever waits on either. With both closed
// the callback has nothing left to do and is removed.
void linux_tcp_conn_t::on_event(int) {
  if (is_write_open())
    shutdown_write();
  if (is_read_open())
    shutdown_read();
  event_watcher_->clear_error_callback();
}

// The signal is pulsed even when shutdown() fails, because waiting readers depend on it and not on
// the socket. ENOTCONN is expected when the peer has gone or the connect never finished, so it is
// not logged.
void linux_tcp_conn_t::shutdown_read() {
  const int res = shutdown(sock_.get(), SHUT_RD);
  if (res != 0 && errno != ENOTCONN) {
    logERR("Could not shutdown socket for reading: %s", errno_string(errno).c_str());
  }
  read_closed_.pulse();
}

void linux_tcp_conn_t::shutdown_write() {
  const int res = shutdown(sock_.get(), SHUT_WR);
  if (res != 0 && errno != ENOTCONN) {
    logERR("Could not shutdown socket for writing: %s", errno_string(errno).c_str());
  }
  write_closed_.pulse();
}

void linux_tcp_conn_t::enable_keepalive() {
  const int sockoptval = 1;
  const int res = setsockopt(sock_.get(), SOL_SOCKET, SO_KEEPALIVE, &sockoptval, sizeof(sockoptval));
  // EINVAL is treated as a connection that has already closed, which callers can handle; other
  // failures end the process.
  if (res == -1 && errno == EINVAL)
    throw tcp_conn_write_closed_exc_t();
  guarantee_err(res != -1, "Could not set SO_KEEPALIVE option.");
}

// On failure returns false and leaves the output untouched.
bool linux_tcp_conn_t::getpeername(ip_and_port_t *out) {
  sockaddr_storage addr;
  socklen_t addr_len = sizeof(addr);
  if (::getpeername(sock_.get(), reinterpret_cast<sockaddr *>(&addr), &addr_len) != 0)
    return false;
  *out = ip_and_port_t(reinterpret_cast<sockaddr *>(&addr));
  return true;
}

// Moving takes two calls. To go from thread 2 to thread 5, call rethread(-1) on thread 2, then
// rethread(5) while running on thread 5. In between the connection belongs to no thread and must
// not be used.
void linux_tcp_conn_t::rethread(threadnum_t thread) {
  const threadnum_t current = get_thread_id();
  if (home_thread() == current && thread == -1) {
    // Leaving this thread.
  } else if (home_thread() == -1 && thread == current) {
    // Arriving here.
  } else {
    crash(
        "linux_tcp_conn_t can be rethread()ed from no thread to the current thread or from the current thread "
        "to no thread, but no other combination is legal. The current thread is %i; the old thread is %i; the "
        "new thread is %i.\n",
        current, home_thread(), thread);
  }
  // The write coroutine (spawned, perhaps not yet run, when a buffer was queued) lives on this thread and holds the
  // pool and the queue's drainer: it handles everything up to the empty operation and ends before this coroutine
  // resumes, unless more was queued meanwhile.
  while (thread == -1 && write_coro_pool_.active_workers() > 0) {
    cond_t handled;
    wait_for_write_queue(&handled);
  }
  // Every member bound to a thread moves together; one left out would still belong to the old
  // thread.
  event_watcher_->set_owning_thread(thread);
  real_home_thread_ = thread;
  read_closed_.rethread(thread);
  write_closed_.rethread(thread);
  write_coro_pool_.rethread(thread);
  write_queue_drainer_->rethread(thread);
}

// Returns as soon as some bytes have arrived, perhaps fewer than asked for. The size must not be
// 0, because a result of 0 bytes is taken as the peer's end of stream. End of stream and errors
// both close the read half for good and throw the same exception.
size_t linux_tcp_conn_t::perform_read(void *buf, size_t size) {
  // The attempt refers to what it reads with, which lies here, so that the operation holds it without an allocation.
  struct read_call_t {
    int fd;
    void *buf;
    size_t size;
  } call{sock_.get(), buf, size};
  overlapped_operation_t op(event_watcher_.get());
  op.start(poll_event_in, [&call, &op](size_t *bytes, int *error) {
    ssize_t res;
    do {
      res = recv(call.fd, call.buf, call.size, 0);
    } while (res == -1 && errno == EINTR);
    // Nothing has arrived yet, so the operation stays pending until the socket is readable.
    if (res == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    if (res == -1) {
      *error = errno;
    } else {
      *bytes = res;
      // A stream socket that gives less than asked for has nothing more now; arriving bytes are reported.
      if (res > 0 && static_cast<size_t>(res) < call.size)
        op.note_drained();
    }
    return true;
  });
  // A shutdown of the read half ends the wait, whatever the socket does.
  op.wait_interruptible(&read_closed_);
  // This is checked first because the signal may be what ended the wait; the branches below pulse
  // it themselves and must find it not yet pulsed.
  if (read_closed_.is_pulsed())
    throw tcp_conn_read_closed_exc_t();
  if (op.error() == 0 && op.bytes() == 0) {
    read_closed_.pulse();
    throw tcp_conn_read_closed_exc_t();
  }
  if (op.error() != 0) {
    logERR("Could not read from socket: %s", errno_string(op.error()).c_str());
    read_closed_.pulse();
    throw tcp_conn_read_closed_exc_t();
  }
  return op.bytes();
}

// Ties a read to the caller's closer while the wrapper lives. When the closer pulses, run() shuts
// the read half, which pulses read_closed_ and ends the wait in perform_read(). The closer
// therefore ends reading on this connection altogether, not just the current call. A closer
// already pulsed does so at once, and the constructor throws before any read starts.
linux_tcp_conn_t::read_op_wrapper_t::read_op_wrapper_t(linux_tcp_conn_t *parent, const signal_t *closer)
    : parent_(parent) {
  if (closer->is_pulsed()) {
    if (parent_->is_read_open())
      parent_->shutdown_read();
  } else {
    reset(closer);
  }
  if (!parent_->is_read_open())
    throw tcp_conn_read_closed_exc_t();
}

void linux_tcp_conn_t::read_op_wrapper_t::run() {
  if (parent_->is_read_open())
    parent_->shutdown_read();
}

// Grows the buffer by a full chunk, reads into the new tail and trims what was not filled: with
// 100 bytes held and 30 received it ends at 130. On an exception the old size is restored, or the
// unfilled tail would pass for received data.
void linux_tcp_conn_t::read_chunk_into_buffer() {
  const size_t old_size = read_buffer_.size();
  read_buffer_.resize(old_size + READ_CHUNK_SIZE);
  size_t got = 0;
  try {
    got = perform_read(read_buffer_.data() + old_size, READ_CHUNK_SIZE);
  } catch (...) {
    read_buffer_.resize(old_size);
    throw;
  }
  read_buffer_.resize(old_size + got);
}

// Consuming normally just moves the offset, since erasing the front on each small read would shift
// the rest every time. Once the offset reaches the threshold the used bytes are dropped and it
// restarts at 0. The size must not exceed the bytes buffered.
void linux_tcp_conn_t::consume_read_buffer(size_t size) {
  read_buffer_offset_ += size;
  if (read_buffer_offset_ >= read_buffer_compaction_threshold_) {
    if (read_buffer_offset_ == read_buffer_.size()) {
      read_buffer_.clear();
    } else {
      read_buffer_.erase(read_buffer_.begin(), read_buffer_.begin() + read_buffer_offset_);
    }
    read_buffer_offset_ = 0;
  }
}

void linux_tcp_conn_t::read_more_buffered(const signal_t *closer) {
  read_op_wrapper_t op_wrapper(this, closer);
  read_chunk_into_buffer();
}

// Shows what is buffered without waiting, possibly an empty range. The pointers hold only until
// the next call that reads or consumes, as either may move the buffer.
std::pair<const char *, const char *> linux_tcp_conn_t::peek() const {
  if (!is_read_open())
    throw tcp_conn_read_closed_exc_t();
  const char *begin = read_buffer_.data() + read_buffer_offset_;
  return std::make_pair(begin, begin + buffered_bytes());
}

std::pair<const char *, const char *> linux_tcp_conn_t::peek(size_t size, const signal_t *closer) {
  // One chunk may bring fewer bytes than are missing, hence the loop. When enough is buffered
  // already, neither the closer nor the read half is looked at.
  while (buffered_bytes() < size) {
    read_op_wrapper_t op_wrapper(this, closer);
    read_chunk_into_buffer();
  }
  const char *begin = read_buffer_.data() + read_buffer_offset_;
  return std::make_pair(begin, begin + size);
}

void linux_tcp_conn_t::pop(size_t size, const signal_t *closer) {
  if (!is_read_open())
    throw tcp_conn_read_closed_exc_t();
  // Called for its waiting: it makes sure that the bytes to be dropped have arrived.
  peek(size, closer);
  consume_read_buffer(size);
}

// Buffered bytes go first and are never topped up from the socket: with 100 buffered and 300
// wanted it returns 100. Only an empty buffer leads to a receive, straight into the caller's
// memory.
size_t linux_tcp_conn_t::read_some(void *buf, size_t size, const signal_t *closer) {
  read_op_wrapper_t op_wrapper(this, closer);
  if (buffered_bytes() == 0)
    return perform_read(buf, size);
  const size_t count = std::min(size, buffered_bytes());
  memcpy(buf, read_buffer_.data() + read_buffer_offset_, count);
  consume_read_buffer(count);
  return count;
}

// The buffer is emptied first because its bytes came earlier in the stream. The rest is received
// directly into the destination, which saves a copy and never reads past the requested size.
void linux_tcp_conn_t::read_exactly_direct(void *buf, size_t size, const signal_t *closer) {
  read_op_wrapper_t op_wrapper(this, closer);
  char *out = static_cast<char *>(buf);
  const size_t from_buffer = std::min(size, buffered_bytes());
  if (from_buffer > 0) {
    memcpy(out, read_buffer_.data() + read_buffer_offset_, from_buffer);
    consume_read_buffer(from_buffer);
  }
  size_t done = from_buffer;
  while (done < size) done += perform_read(out + done, size - done);
}

// Small reads go through the buffer, so that one receive can serve several of them. For 10 bytes
// with 4 buffered, the first round takes 4, then a chunk is read and 6 are taken from it; any
// surplus stays for the next call. A size of 0 returns at once, even on a closed connection.
void linux_tcp_conn_t::read_exactly(void *buf, size_t size, const signal_t *closer) {
  char *out = static_cast<char *>(buf);
  while (size > 0) {
    if (!is_read_open())
      throw tcp_conn_read_closed_exc_t();
    if (buffered_bytes() == 0) {
      // With the buffer empty and at least a chunk still wanted, buffering would only add a copy.
      if (size >= READ_CHUNK_SIZE) {
        read_exactly_direct(out, size, closer);
        return;
      }
      read_op_wrapper_t op_wrapper(this, closer);
      read_chunk_into_buffer();
      if (!is_read_open())
        throw tcp_conn_read_closed_exc_t();
    }
    const size_t count = std::min(size, buffered_bytes());
    memcpy(out, read_buffer_.data() + read_buffer_offset_, count);
    // The count never exceeds what is buffered, so this does not wait.
    pop(count, closer);
    out += count;
    size -= count;
  }
}

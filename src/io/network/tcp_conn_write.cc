// The write side of TCP connections: the ordered write queue, its single write coroutine, the write a caller sends
// itself when nothing is queued, buffered writes under the back-pressure bound, and the platform send.

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "io/network/tcp_conn.hpp"

void linux_tcp_conn_t::perform_write(const void *buf, size_t size) {
  if (write_closed_.is_pulsed())
    return;
  const int fd = sock_.get();
  // The attempt refers to what it sends and how much went out, which lie here, so that the operation holds it
  // without an allocation.
  struct write_call_t {
    const char *bytes;
    size_t size;
    size_t sent;
  } call{static_cast<const char *>(buf), size, 0};
  overlapped_operation_t op(event_watcher_.get());
  // A non-blocking send may take part of the range; the call is done when all of it went out.
  op.start(poll_event_out, [fd, &call](size_t *bytes, int *error) {
    while (call.sent < call.size) {
      const ssize_t res = send(fd, call.bytes + call.sent, call.size - call.sent, MSG_NOSIGNAL);
      if (res == -1 && errno == EINTR)
        continue;
      if (res == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
      if (res == -1) {
        *error = errno;
        break;
      }
      if (res == 0)
        break;
      call.sent += res;
    }
    *bytes = call.sent;
    return true;
  });
  op.wait_interruptible(&write_closed_);
  if (write_closed_.is_pulsed())
    return;
  if (op.error() != 0) {
    logERR("Could not write to socket %x: %s", static_cast<unsigned>(fd), errno_string(op.error()).c_str());
    write_closed_.pulse();
  } else if (op.bytes() == 0 && size != 0) {
    write_closed_.pulse();
  }
}

linux_tcp_conn_t::write_op_wrapper_t::write_op_wrapper_t(linux_tcp_conn_t *parent, const signal_t *closer,
                                                         const signal_t *handed_over)
    : parent_(parent), handed_over_(handed_over) {
  if (closer->is_pulsed()) {
    if (parent_->is_write_open())
      parent_->shutdown_write();
  } else {
    reset(closer);
  }
  if (!parent_->is_write_open())
    throw tcp_conn_write_closed_exc_t();
}

void linux_tcp_conn_t::write_op_wrapper_t::run() {
  if (handed_over_ != nullptr && handed_over_->is_pulsed())
    return;
  if (parent_->is_write_open())
    parent_->shutdown_write();
}

linux_tcp_conn_t::write_buffer_t *linux_tcp_conn_t::acquire_write_buffer() {
  write_buffer_t *buffer = unused_write_buffers_.empty() ? new write_buffer_t : unused_write_buffers_.pop_front();
  buffer->size = 0;
  return buffer;
}

linux_tcp_conn_t::write_queue_op_t *linux_tcp_conn_t::acquire_write_queue_op() {
  return unused_write_queue_ops_.empty() ? new write_queue_op_t : unused_write_queue_ops_.pop_front();
}

void linux_tcp_conn_t::queue_write_buffer() {
  write_queue_op_t *op = acquire_write_queue_op();
  write_buffer_t *buffer = current_write_buffer_.release();
  op->buffer = buffer->buffer;
  op->size = buffer->size;
  op->dealloc = buffer;
  op->cond = nullptr;
  op->keepalive = write_queue_drainer_->lock();
  current_write_buffer_.reset(acquire_write_buffer());
  // Back-pressure: wait until what is queued and unwritten, with this buffer, fits the bound.
  write_queue_limiter_.co_lock(op->size);
  write_queue_.push(op);
}

void linux_tcp_conn_t::write_handler_t::coro_pool_callback(write_queue_op_t *operation, const signal_t *) {
  // What was queued while a write went out from its caller goes after all of it.
  if (parent_->writing_directly_) {
    cond_t direct_write_done;
    parent_->direct_write_waiter_ = &direct_write_done;
    direct_write_done.wait_lazily_unordered();
  }
  if (operation->buffer != nullptr) {
    parent_->perform_write(operation->buffer, operation->size);
    if (operation->dealloc != nullptr) {
      parent_->unused_write_buffers_.push_front(operation->dealloc);
      parent_->write_queue_limiter_.unlock(operation->size);
    }
  }
  if (operation->cond != nullptr)
    operation->cond->pulse();
  if (operation->dealloc != nullptr) {
    operation->keepalive.reset();
    parent_->unused_write_queue_ops_.push_front(operation);
  }
}

void linux_tcp_conn_t::write(const void *buf, size_t size, const signal_t *closer) {
  cond_t done;
  write_op_wrapper_t op_wrapper(this, closer, &done);
  if (current_write_buffer_->size > 0)
    queue_write_buffer();
  if (size <= WRITE_OP_MAX_SIZE && write_queue_.empty() && write_coro_pool_.active_workers() == 0 &&
      !writing_directly_) {
    // Nothing is ahead of it: the caller sends the bytes itself, with no hand-over to the write coroutine and
    // back. Writes that come meanwhile queue, and the write coroutine holds them until this one is out.
    writing_directly_ = true;
    perform_write(buf, size);
    writing_directly_ = false;
    if (direct_write_waiter_ != nullptr)
      std::exchange(direct_write_waiter_, nullptr)->pulse();
    done.pulse();
  } else {
    // All pieces are queued at once, so that no other write comes between them; the queue is served in order, so
    // the last one's end is the end of all.
    const size_t count = size == 0 ? 1 : (size - 1) / WRITE_OP_MAX_SIZE + 1;
    write_queue_op_t first;
    std::unique_ptr<write_queue_op_t[]> more(count > 1 ? new write_queue_op_t[count - 1] : nullptr);
    for (size_t i = 0; i < count; ++i) {
      write_queue_op_t *op = i == 0 ? &first : &more[i - 1];
      op->dealloc = nullptr;
      op->buffer = static_cast<const char *>(buf) + i * WRITE_OP_MAX_SIZE;
      op->size = static_cast<uint32_t>(std::min(size - i * WRITE_OP_MAX_SIZE, WRITE_OP_MAX_SIZE));
      op->cond = i + 1 == count ? &done : nullptr;
      write_queue_.push(op);
    }
    done.wait_lazily_unordered();
  }
  if (!is_write_open())
    throw tcp_conn_write_closed_exc_t();
}

void linux_tcp_conn_t::write_buffered(const void *vbuf, size_t size, const signal_t *closer) {
  write_op_wrapper_t op_wrapper(this, closer);
  const char *buf = static_cast<const char *>(vbuf);
  while (size > 0) {
    if (!is_write_open())
      throw tcp_conn_write_closed_exc_t();
    const size_t count = std::min(WRITE_CHUNK_SIZE - current_write_buffer_->size, size);
    memcpy(current_write_buffer_->buffer + current_write_buffer_->size, buf, count);
    current_write_buffer_->size += count;
    buf += count;
    size -= count;
    if (current_write_buffer_->size == WRITE_CHUNK_SIZE)
      queue_write_buffer();
  }
  if (!is_write_open())
    throw tcp_conn_write_closed_exc_t();
}

void linux_tcp_conn_t::writef(const signal_t *closer, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  printf_buffer_t buffer(ap, format);
  va_end(ap);
  write(buffer.c_str(), buffer.size(), closer);
}

void linux_tcp_conn_t::wait_for_write_queue(cond_t *done) {
  write_queue_op_t op;
  op.dealloc = nullptr;
  op.buffer = nullptr;
  op.size = 0;
  op.cond = done;
  write_queue_.push(&op);
  done->wait_lazily_unordered();
}

void linux_tcp_conn_t::flush_buffer(const signal_t *closer) {
  cond_t done;
  write_op_wrapper_t op_wrapper(this, closer, &done);
  if (current_write_buffer_->size > 0)
    queue_write_buffer();
  wait_for_write_queue(&done);
  if (!is_write_open())
    throw tcp_conn_write_closed_exc_t();
}

void linux_tcp_conn_t::flush_buffer_eventually(const signal_t *closer) {
  write_op_wrapper_t op_wrapper(this, closer);
  if (current_write_buffer_->size > 0)
    queue_write_buffer();
  if (!is_write_open())
    throw tcp_conn_write_closed_exc_t();
}

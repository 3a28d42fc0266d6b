// Archive reads and writes over TCP connections.

#include "io/network/tcp_conn_stream.hpp"

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"

// Adapts a TCP connection's exception-based calls to archive streams, where a closed half shows up
// as a return value. Reads and writes pass to the owned connection, and the closed exception of
// the half in use is caught here. The keep-alive variant notifies its callback around the same
// base calls. The rethreader moves a stream's connection for a scope and puts it back at the end.
tcp_conn_stream_t::tcp_conn_stream_t(linux_tcp_conn_t *conn) : conn_(conn) { guarantee(conn_ != nullptr); }

tcp_conn_stream_t::tcp_conn_stream_t(const ip_address_t &host, int port, const signal_t *interruptor, int local_port)
    : conn_(new linux_tcp_conn_t(host, port, interruptor, local_port)) {}

tcp_conn_stream_t::~tcp_conn_stream_t() {}

// Every call waits with a closer that is never pulsed: it ends by completion or by the connection closing.

int64_t tcp_conn_stream_t::read(void *p, int64_t n) {
  guarantee(n >= 0);
  cond_t closer;
  try {
    // A request for 0 bytes also returns 0, so that result means closure only when n was positive.
    conn_->read_exactly(p, n, &closer);
    return n;
  } catch (const tcp_conn_read_closed_exc_t &) {
    return 0;
  }
}

int64_t tcp_conn_stream_t::write(const void *p, int64_t n) {
  cond_t closer;
  try {
    conn_->write(p, n, &closer);
    return n;
  } catch (const tcp_conn_write_closed_exc_t &) {
    return -1;
  }
}

int64_t tcp_conn_stream_t::write_buffered(const void *p, int64_t n) {
  cond_t closer;
  try {
    // Success means copied, not sent: a later send failure surfaces only in a subsequent write or
    // flush.
    conn_->write_buffered(p, n, &closer);
    return n;
  } catch (const tcp_conn_write_closed_exc_t &) {
    return -1;
  }
}

bool tcp_conn_stream_t::flush_buffer() {
  cond_t closer;
  try {
    conn_->flush_buffer(&closer);
    return true;
  } catch (const tcp_conn_write_closed_exc_t &) {
    return false;
  }
}

int64_t keepalive_tcp_conn_stream_t::read(void *p, int64_t n) {
  const int64_t res = tcp_conn_stream_t::read(p, n);
  // A closed read half yields 0 and so never counts as traffic.
  if (res > 0 && callback_ != nullptr)
    callback_->keepalive_read();
  return res;
}

int64_t keepalive_tcp_conn_stream_t::write(const void *p, int64_t n) {
  // Runs before the outcome is known, so a write that returns -1 is reported too.
  if (callback_ != nullptr)
    callback_->keepalive_write();
  return tcp_conn_stream_t::write(p, n);
}

int64_t keepalive_tcp_conn_stream_t::write_buffered(const void *p, int64_t n) {
  if (callback_ != nullptr)
    callback_->keepalive_write();
  return tcp_conn_stream_t::write_buffered(p, n);
}

bool keepalive_tcp_conn_stream_t::flush_buffer() {
  if (callback_ != nullptr)
    callback_->keepalive_write();
  return tcp_conn_stream_t::flush_buffer();
}

tcp_conn_stream_rethreader_t::tcp_conn_stream_rethreader_t(tcp_conn_stream_t *conn, threadnum_t thread)
    : conn_(conn), old_thread_(conn->home_thread()), new_thread_(thread) {
  conn->rethread(thread);
  guarantee(conn->home_thread() == thread);
}

tcp_conn_stream_rethreader_t::~tcp_conn_stream_rethreader_t() {
  guarantee(conn_->home_thread() == new_thread_);
  // After a move to -1, this must run on the old thread, since a connection without a thread can
  // only join the current one.
  conn_->rethread(old_thread_);
  guarantee(conn_->home_thread() == old_thread_);
}

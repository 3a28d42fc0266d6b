#pragma once
// Archive streams over a TCP connection: the plain stream that owns its connection, the variant that tells a
// keep-alive observer about traffic, a write stream that routes writes into the connection's write buffer, and a
// scoped move of the connection to another thread.

#include <stdint.h>

#include <memory>

#include "base/archive/archive.hpp"
#include "io/network/tcp_conn.hpp"

class tcp_conn_stream_t : public read_stream_t, public write_stream_t {
 public:
  // Takes over an open connection.
  explicit tcp_conn_stream_t(linux_tcp_conn_t *conn);
  // Opens the connection; throws what opening throws.
  tcp_conn_stream_t(const ip_address_t &host, int port, const signal_t *interruptor, int local_port = 0);

  // Exactly n bytes, or 0 when the read half is or becomes closed (the bytes of the request already taken are lost).
  int64_t read(void *p, int64_t n) override;
  ~tcp_conn_stream_t() override;
  // Into the connection's write buffer; n, or -1 when the write half is closed.
  virtual int64_t write_buffered(const void *p, int64_t n);
  // Sends the write buffer; false when the write half is closed.
  virtual bool flush_buffer();

  // All n bytes through the write queue, or -1 when the write half is closed.
  int64_t write(const void *p, int64_t n) override;

  threadnum_t home_thread() const { return conn_->home_thread(); }
  bool is_read_open() const { return conn_->is_read_open(); }
  bool is_write_open() const { return conn_->is_write_open(); }
  void shutdown_read() { conn_->shutdown_read(); }
  void shutdown_write() { conn_->shutdown_write(); }
  void rethread(threadnum_t thread) { conn_->rethread(thread); }

 private:
  std::unique_ptr<linux_tcp_conn_t> conn_;
};

class keepalive_tcp_conn_stream_t : public tcp_conn_stream_t {
 public:
  class keepalive_callback_t {
   public:
    virtual ~keepalive_callback_t() {}
    virtual void keepalive_read() = 0;
    virtual void keepalive_write() = 0;
  };

  explicit keepalive_tcp_conn_stream_t(linux_tcp_conn_t *conn) : tcp_conn_stream_t(conn), callback_(nullptr) {}
  keepalive_tcp_conn_stream_t(const ip_address_t &host, int port, const signal_t *interruptor, int local_port = 0)
      : tcp_conn_stream_t(host, port, interruptor, local_port), callback_(nullptr) {}

  // keepalive_read after every read that delivered bytes; keepalive_write before every write and flush.
  void set_keepalive_callback(keepalive_callback_t *callback) { callback_ = callback; }

  int64_t read(void *p, int64_t n) override;
  ~keepalive_tcp_conn_stream_t() override {}
  int64_t write_buffered(const void *p, int64_t n) override;
  bool flush_buffer() override;
  int64_t write(const void *p, int64_t n) override;

 private:
  keepalive_callback_t *callback_;
};

// write() becomes write_buffered() on the wrapped stream; the caller flushes after a whole message.
class make_buffered_tcp_conn_stream_wrapper_t : public write_stream_t {
 public:
  explicit make_buffered_tcp_conn_stream_wrapper_t(tcp_conn_stream_t *inner) : inner_(inner) {}
  int64_t write(const void *p, int64_t n) override { return inner_->write_buffered(p, n); }

 private:
  tcp_conn_stream_t *inner_;
};

// Moves the stream's connection to another thread (in practice to no thread, -1, before the coroutine moves) for
// its lifetime, and back to the thread it came from at its end.
class tcp_conn_stream_rethreader_t {
 public:
  tcp_conn_stream_rethreader_t(tcp_conn_stream_t *conn, threadnum_t thread);
  ~tcp_conn_stream_rethreader_t();
  tcp_conn_stream_rethreader_t(const tcp_conn_stream_rethreader_t &) = delete;
  tcp_conn_stream_rethreader_t &operator=(const tcp_conn_stream_rethreader_t &) = delete;

 private:
  tcp_conn_stream_t *conn_;
  threadnum_t old_thread_;
  threadnum_t new_thread_;
};

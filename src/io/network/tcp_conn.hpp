#pragma once
// A TCP connection used from the coroutines of its home thread: complete and partial reads through a read buffer
// that parsers can peek into, writes through one ordered write queue (waiting, or gathered into 8192-byte buffers
// under a 131072-byte back-pressure bound), independent shutdown of either half, and a per-call closer whose pulse
// shuts the call's half down.

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/event_watcher.hpp"
#include "base/os/io_utils.hpp"
#include "io/network/address.hpp"
#include "runtime/event_callback.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/coro_pool.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "core/concurrency/semaphore.hpp"
#include "base/containers/intrusive_list.hpp"
#include "base/containers/no_fill_allocator.hpp"
#include "base/errors.hpp"
#include "runtime/threading.hpp"

class tcp_conn_read_closed_exc_t : public std::exception {
 public:
  const char *what() const throw() override { return "Network connection read end closed"; }
};

class tcp_conn_write_closed_exc_t : public std::exception {
 public:
  const char *what() const throw() override { return "Network connection write end closed"; }
};

class linux_tcp_conn_t : public linux_event_callback_t, public home_thread_mixin_t {
 public:
  class connect_failed_exc_t : public std::exception {
   public:
    explicit connect_failed_exc_t(int en);
    const char *what() const throw() override { return info_.c_str(); }
    const int error;

   private:
    std::string info_;
  };

  // Opens a connection to host:port, bound locally to local_port (0: any). Throws connect_failed_exc_t, or
  // interrupted_exc_t when the interruptor is pulsed first.
  linux_tcp_conn_t(const ip_address_t &host, int port, const signal_t *interruptor, int local_port = 0);
  // Takes over an accepted, connected, non-blocking socket.
  explicit linux_tcp_conn_t(int sock);

  // The error callback of the socket's watcher: a failed operation shuts both halves down.
  void on_event(int event_mask) override;

  // Shuts both halves down and waits until every queued write was handled. Inside a coroutine.
  ~linux_tcp_conn_t() override;

  linux_tcp_conn_t(const linux_tcp_conn_t &) = delete;
  linux_tcp_conn_t &operator=(const linux_tcp_conn_t &) = delete;

  virtual void shutdown_read();
  virtual void shutdown_write();
  // From the current thread to no thread (-1), or from no thread to the current one; no call may be in progress.
  // Leaving waits (inside a coroutine) until the write coroutine has handled what is queued and ended, since it runs
  // on this thread: at once when the write half is closed, but a peer that does not read holds it while it is open.
  virtual void rethread(threadnum_t thread);

  // Every read throws tcp_conn_read_closed_exc_t when the read half is or becomes closed; a pulse of the closer
  // during the call shuts the read half down.
  void read_exactly(void *buf, size_t size, const signal_t *closer);
  // The same, without reading ahead: bytes not yet buffered go straight into buf.
  void read_exactly_direct(void *buf, size_t size, const signal_t *closer);
  // What is buffered (at most size bytes), or else the bytes of one platform read; at least 1.
  size_t read_some(void *buf, size_t size, const signal_t *closer);
  // One platform read of up to 4096 bytes, appended to the read buffer.
  void read_more_buffered(const signal_t *closer);
  // Every buffered, unconsumed byte; no I/O.
  std::pair<const char *, const char *> peek() const;
  // Exactly the first size unconsumed bytes, reading as needed; bytes already buffered are returned even after the
  // read half closed.
  std::pair<const char *, const char *> peek(size_t size, const signal_t *closer);
  // Consumes the first size unconsumed bytes, reading first if fewer are buffered.
  void pop(size_t size, const signal_t *closer);

  // Every write throws tcp_conn_write_closed_exc_t when the write half is or becomes closed; a pulse of the closer
  // during the call shuts the write half down.
  // Returns when the bytes were handed to the platform; the caller's memory is queued as it is.
  void write(const void *buf, size_t size, const signal_t *closer);
  // Copies into the current 8192-byte buffer, queueing every buffer that fills up; waits only for back-pressure.
  void write_buffered(const void *buf, size_t size, const signal_t *closer);
  void writef(const signal_t *closer, const char *format, ...) QM_PRINTF_FORMAT(3, 4);
  // Queues the partly filled buffer and waits until everything queued before was handed to the platform.
  void flush_buffer(const signal_t *closer);
  // Queues the partly filled buffer without waiting.
  void flush_buffer_eventually(const signal_t *closer);

  bool is_read_open() const { return !read_closed_.is_pulsed(); }
  bool is_write_open() const { return !write_closed_.is_pulsed(); }

  // Sets SO_KEEPALIVE; an invalid-argument failure (a socket already reset) throws tcp_conn_write_closed_exc_t.
  void enable_keepalive();

  // The remote address and port; false when the platform cannot tell, leaving out untouched.
  bool getpeername(ip_and_port_t *out);

 private:
  static constexpr size_t WRITE_CHUNK_SIZE = 8192;
  static constexpr int64_t WRITE_QUEUE_MAX_SIZE = 131072;
  static constexpr size_t READ_CHUNK_SIZE = 4096;
  // The most that one queued write carries (its size is 32 bits); a larger write goes as consecutive pieces.
  static constexpr size_t WRITE_OP_MAX_SIZE = size_t{1} << 30;

  // A cond_t whose home thread moves with the connection.
  class rethreading_cond_t : public cond_t {
   public:
    void rethread(threadnum_t thread) { real_home_thread_ = thread; }
  };

  // Both run while a public call is in progress: a pulse of the closer shuts the call's half down.
  class read_op_wrapper_t : public signal_t::subscription_t {
   public:
    read_op_wrapper_t(linux_tcp_conn_t *parent, const signal_t *closer);
    ~read_op_wrapper_t() override {}
    void run() override;

   private:
    linux_tcp_conn_t *parent_;
  };
  // A write call that waits for its bytes passes the signal that they were handed over: a closer pulsed after it,
  // while the caller has yet to resume, closes nothing, since the call has nothing left half-done.
  class write_op_wrapper_t : public signal_t::subscription_t {
   public:
    write_op_wrapper_t(linux_tcp_conn_t *parent, const signal_t *closer, const signal_t *handed_over = nullptr);
    ~write_op_wrapper_t() override {}
    void run() override;

   private:
    linux_tcp_conn_t *parent_;
    const signal_t *handed_over_;
  };

  struct write_buffer_t : public intrusive_list_node_t<write_buffer_t> {
    char buffer[WRITE_CHUNK_SIZE];
    uint32_t size;
  };

  struct write_queue_op_t : public intrusive_list_node_t<write_queue_op_t> {
    write_buffer_t *dealloc;
    const void *buffer;
    uint32_t size;
    cond_t *cond;
    auto_drainer_t::lock_t keepalive;
  };

  class write_handler_t : public coro_pool_callback_t<write_queue_op_t *> {
   public:
    explicit write_handler_t(linux_tcp_conn_t *parent) : parent_(parent) {}
    void coro_pool_callback(write_queue_op_t *operation, const signal_t *interruptor) override;

   private:
    linux_tcp_conn_t *parent_;
  };

  // A reuse list that frees what it still holds when it goes away.
  template <class T>
  class owning_list_t : public intrusive_list_t<T> {
   public:
    ~owning_list_t() {
      while (!this->empty()) delete this->pop_front();
    }
  };

  // The platform calls: the only places where bytes cross. perform_read throws tcp_conn_read_closed_exc_t;
  // perform_write never throws, a failure closes the write half.
  virtual size_t perform_read(void *buf, size_t size);
  virtual void perform_write(const void *buf, size_t size);

  void read_chunk_into_buffer();
  void consume_read_buffer(size_t size);
  size_t buffered_bytes() const { return read_buffer_.size() - read_buffer_offset_; }

  void queue_write_buffer();
  // Queues an empty operation that pulses done, and waits until the write coroutine handled it, and so everything
  // queued before.
  void wait_for_write_queue(cond_t *done);
  write_buffer_t *acquire_write_buffer();
  write_queue_op_t *acquire_write_queue_op();

  scoped_fd_t sock_;
  rethreading_cond_t read_closed_;
  rethreading_cond_t write_closed_;
  std::unique_ptr<event_watcher_t> event_watcher_;

  // Grown by a chunk before each platform read, which fills the new bytes.
  std::vector<char, no_fill_allocator_t<char>> read_buffer_;
  uint32_t read_buffer_offset_;
  const uint32_t read_buffer_compaction_threshold_;

  write_handler_t write_handler_;
  owning_list_t<write_buffer_t> unused_write_buffers_;
  owning_list_t<write_queue_op_t> unused_write_queue_ops_;
  unlimited_fifo_queue_t<write_queue_op_t *, intrusive_list_t<write_queue_op_t>> write_queue_;
  static_semaphore_t write_queue_limiter_;
  coro_pool_t<write_queue_op_t *> write_coro_pool_;
  std::unique_ptr<write_buffer_t> current_write_buffer_;
  // Whether a caller is sending its write itself, and the write coroutine's wait for it to be out, if it waits.
  bool writing_directly_ = false;
  cond_t *direct_write_waiter_ = nullptr;
  std::unique_ptr<auto_drainer_t> write_queue_drainer_;
};

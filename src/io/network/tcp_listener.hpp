#pragma once
// Listening for TCP connections on one port over a set of local addresses: the listener that reports a failed bind
// by returning false, the one that throws, a reservation that takes the port before the handler exists, the accepted
// socket in transit to the thread that will serve it, and the growing delay between failed accepts.

#include <stdint.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "io/event_watcher.hpp"
#include "base/os/io_utils.hpp"
#include "io/network/address.hpp"
#include "io/network/network_errors.hpp"
#include "io/network/tcp_conn.hpp"
#include "runtime/event_callback.hpp"
#include "core/concurrency/auto_drainer.hpp"

// An accepted socket; make_conn turns it into a connection on the calling thread.
class linux_tcp_conn_descriptor_t {
 public:
  explicit linux_tcp_conn_descriptor_t(int fd);
  // Closes the socket unless a connection took it.
  ~linux_tcp_conn_descriptor_t();
  linux_tcp_conn_descriptor_t(const linux_tcp_conn_descriptor_t &) = delete;
  linux_tcp_conn_descriptor_t &operator=(const linux_tcp_conn_descriptor_t &) = delete;

  void make_conn(linux_tcp_conn_t **tcp_conn_out);
  void make_conn(std::unique_ptr<linux_tcp_conn_t> *tcp_conn_out);

  // The IP address of the socket's remote end; false when it has none (a socket that is not IP) or the platform
  // cannot tell.
  bool peer_address(ip_address_t *out) const;

 private:
  int fd_;
};

// The delay after failed tries: none (a yield) after the first, then from min_backoff_ms growing by fail_factor
// up to max_backoff_ms; every success shrinks it by success_factor, to none below min_backoff_ms.
class exponential_backoff_t {
 public:
  exponential_backoff_t(uint64_t min_backoff_ms, uint64_t max_backoff_ms, double fail_factor, double success_factor)
      : min_backoff_ms_(min_backoff_ms),
        max_backoff_ms_(max_backoff_ms),
        fail_factor_(fail_factor),
        success_factor_(success_factor),
        backoff_ms_(0) {}

  // Throws interrupted_exc_t when the interruptor ends the sleep.
  void failure(const signal_t *interruptor);
  void success();

  uint64_t backoff_ms() const { return backoff_ms_; }

 private:
  uint64_t min_backoff_ms_;
  uint64_t max_backoff_ms_;
  double fail_factor_;
  double success_factor_;
  uint64_t backoff_ms_;
};

// Whether accept4 failing with the error only means that no connection can be taken now: none is pending (EAGAIN),
// the call was interrupted (EINTR), or the connection it took had failed already (ECONNABORTED, and the network
// errors that Linux passes on from the new socket). The accept loop then waits for the next connection as if none
// had been pending, without logging or backing off.
bool accept_error_is_transient(int error);

class linux_nonthrowing_tcp_listener_t : public linux_event_callback_t {
 public:
  typedef std::function<void(std::unique_ptr<linux_tcp_conn_descriptor_t> &)> callback_t;

  // An empty address set listens on :: and 0.0.0.0. Nothing is bound yet.
  linux_nonthrowing_tcp_listener_t(const std::set<ip_address_t> &bind_addresses, int port, const callback_t &callback);
  // Stops the accept loops and waits for them; handlers already running are not waited for.
  ~linux_nonthrowing_tcp_listener_t() override;
  linux_nonthrowing_tcp_listener_t(const linux_nonthrowing_tcp_listener_t &) = delete;
  linux_nonthrowing_tcp_listener_t &operator=(const linux_nonthrowing_tcp_listener_t &) = delete;

  // Binds unless bound, listens and starts the accept loops; false when binding failed.
  [[nodiscard]] bool begin_listening();
  bool is_bound() const { return bound_; }
  // The chosen port once a listener on port 0 is bound.
  int get_port() const { return port_; }

  // Errors on the listening sockets need no handling here.
  void on_event(int) override {}

 protected:
  friend class linux_tcp_port_reservation_t;
  friend class linux_throwing_tcp_listener_t;

  // Binds one socket per address, all on one port; throws tcp_socket_exc_t.
  void bind_sockets();

  callback_t callback_;

 private:
  int init_sockets();
  // Drops the IPv6 addresses (:: becomes 0.0.0.0); throws tcp_socket_exc_t when there were none.
  void fallback_to_ipv4(int error, int port);
  // Starts every bound socket listening: 0, or EADDRINUSE when another socket listens on the port already.
  int listen_on_every_socket();
  void accept_loop(const auto_drainer_t::lock_t &lock);
  void accept_loop_single(const auto_drainer_t::lock_t &lock, exponential_backoff_t backoff, size_t index);
  // Binds one socket to (address, *port); a port of 0 is replaced by the one the system chose. Returns 0 or the
  // failure's error number.
  static int bind_socket(int fd, const ip_address_t &address, int *port);
  void handle(int sock);

  std::unique_ptr<auto_drainer_t> accept_loop_drainer_;
  std::set<ip_address_t> local_addresses_;
  int port_;
  bool bound_;
  std::unique_ptr<scoped_fd_t[]> socks_;
  std::vector<std::unique_ptr<event_watcher_t>> event_watchers_;
};

// Binds the sockets of a listener early, so that the port is taken (and known, for port 0) before the handler of
// the connections exists.
class linux_tcp_port_reservation_t {
 public:
  // Throws tcp_socket_exc_t.
  linux_tcp_port_reservation_t(const std::set<ip_address_t> &bind_addresses, int port);
  int get_port() const;

 private:
  friend class linux_throwing_tcp_listener_t;
  std::unique_ptr<linux_nonthrowing_tcp_listener_t> listener_;
};

class linux_throwing_tcp_listener_t {
 public:
  typedef linux_nonthrowing_tcp_listener_t::callback_t callback_t;

  // Both throw address_in_use_exc_t ("localhost", port) when the sockets cannot be bound.
  linux_throwing_tcp_listener_t(const std::set<ip_address_t> &bind_addresses, int port, const callback_t &callback);
  linux_throwing_tcp_listener_t(linux_tcp_port_reservation_t *reservation, const callback_t &callback);

  int get_port() const { return listener_->get_port(); }

 private:
  std::unique_ptr<linux_nonthrowing_tcp_listener_t> listener_;
};

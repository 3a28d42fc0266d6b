#pragma once
// The cluster port of a running server while clustering is not part of the build: the port is bound and listened on
// like the cluster's own listener would be, so it is taken and reported, and every connection is closed at once.

#include <memory>
#include <set>

#include "arch/io/network/address.hpp"
#include "arch/io/network/tcp_listener.hpp"

class closing_port_listener_t {
 public:
  // Listens on the port (0: any free one) over the addresses (empty: all). Throws address_in_use_exc_t with
  // "Could not bind to cluster port: " and the listener's text when the port cannot be bound.
  closing_port_listener_t(const std::set<ip_address_t> &bind_addresses, int port);
  closing_port_listener_t(const closing_port_listener_t &) = delete;
  closing_port_listener_t &operator=(const closing_port_listener_t &) = delete;

  // The port really listened on.
  int get_port() const { return listener_->get_port(); }

 private:
  std::unique_ptr<linux_throwing_tcp_listener_t> listener_;
};

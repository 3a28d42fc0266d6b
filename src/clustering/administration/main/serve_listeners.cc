// The stand-in cluster listener of the serving sequence: bound and listening, closing what it accepts.

#include "clustering/administration/main/serve_listeners.hpp"

#include "arch/io/network/network_errors.hpp"
#include "containers/printf_buffer.hpp"

closing_port_listener_t::closing_port_listener_t(const std::set<ip_address_t> &bind_addresses, int port) {
  try {
    listener_ = std::make_unique<linux_throwing_tcp_listener_t>(
        bind_addresses, port, [](std::unique_ptr<linux_tcp_conn_descriptor_t> &conn) { conn.reset(); });
  } catch (const address_in_use_exc_t &e) {
    throw address_in_use_exc_t(strprintf("Could not bind to cluster port: %s", e.what()));
  }
}

#pragma once
// A connected pair of our TCP connections over a loopback listener, for the tests of connections and streams.

#include <memory>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "io/network/tcp_conn.hpp"
#include "io/network/tcp_listener.hpp"

namespace network_test {

// Inside a coroutine: a client connection to a fresh listener on addr and the server's end of it.
inline void make_loopback_pair(std::unique_ptr<linux_tcp_conn_t> *client, std::unique_ptr<linux_tcp_conn_t> *server,
                               const std::string &addr = "127.0.0.1") {
  cond_t accepted;
  linux_throwing_tcp_listener_t listener({ip_address_t(addr)}, 0,
                                         [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
                                           descriptor->make_conn(server);
                                           accepted.pulse();
                                         });
  cond_t never;
  client->reset(new linux_tcp_conn_t(ip_address_t(addr), listener.get_port(), &never));
  accepted.wait_lazily_unordered();
}

}  // namespace network_test

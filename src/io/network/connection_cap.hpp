#pragma once
// The cap on the client connections that one listening port keeps open at once. A listener's connection callback
// is wrapped so that an accepted connection is served only while it holds one of the cap's places, which it gives
// back when its serving ends; a connection past the cap is closed at once, and the refusals are logged at most once
// a minute per port. So that the silent sockets of one address cannot lock every other client out, an address holds
// at most its share of the places (an eighth of the cap, at least one) once half of them are taken.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "io/network/tcp_listener.hpp"

// No cap: every accepted connection is served.
constexpr size_t unlimited_connections = SIZE_MAX;
// An address's share of the places is the cap divided by this.
constexpr size_t per_address_share_divisor = 8;

// The callback that serves each accepted connection with `callback`, which serves it to its end, while fewer than
// max_connections connections accepted through the result (or any copy of it) are being served, and, while at least
// half of them are, the new connection's address holds fewer than its share; every other connection is closed at
// once. port_name names the port in the log line of refusals ("driver", "HTTP").
linux_nonthrowing_tcp_listener_t::callback_t cap_connections(size_t max_connections, const std::string &port_name,
                                                             linux_nonthrowing_tcp_listener_t::callback_t callback);

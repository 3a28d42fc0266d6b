#pragma once
// Whether a request's Host header names this machine's loopback interface: the name "localhost" or a loopback
// address, with or without a port. A browser page whose own name an attacker made resolve to a loopback address
// still sends that name, so a loopback peer with such a Host is a local client and not a page of another site.

#include <optional>
#include <string>

// "localhost" in any case, an IPv4 address in 127.0.0.0/8 in dotted form, or "[::1]" (in any IPv6 spelling), each
// with an optional ":port"; false for anything else and for a missing header.
bool http_host_is_loopback(const std::optional<std::string> &host);

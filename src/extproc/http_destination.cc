// Judging the addresses that the HTTP requests of queries connect to.

#include "extproc/http_destination.hpp"

#include <netinet/in.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "io/network/address.hpp"

namespace {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) reaches the IPv4 address a.b.c.d.
sockaddr_in mapped_ipv4(const sockaddr_in6 &address) {
  // Zeroed first so that the fields not set below, the padding included, hold no stray bytes.
  sockaddr_in out;
  memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  out.sin_port = address.sin6_port;
  memcpy(&out.sin_addr, address.sin6_addr.s6_addr + 12, 4);
  return out;
}

// 127.0.0.0/8, 0.0.0.0/8 (which reaches this machine) and 169.254.0.0/16.
bool is_local_ipv4(const in_addr &address) {
  const uint32_t host_order = ntohl(address.s_addr);
  const uint32_t first = host_order >> 24;
  return first == 127 || first == 0 || (host_order >> 16) == 0xa9fe;
}

bool is_local_ipv6(const in6_addr &address) {
  return IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LINKLOCAL(&address);
}

// The judged address is the one the connection reaches (the IPv4 one of a mapped address); the refusal names the
// address as it was given.
std::optional<std::string> judge(const http_destinations_t &destinations, const sockaddr *judged, bool is_local,
                                 const sockaddr *given) {
  const ip_and_port_t endpoint(judged);
  const std::vector<uint16_t> &ports = destinations.own_ports;
  const std::vector<std::string> &own = destinations.own_addresses;
  const bool own_port = std::find(ports.begin(), ports.end(), endpoint.port().value()) != ports.end();
  const std::string shown = ip_and_port_t(given).to_string();
  // Tested before allow_local, so that setting does not open this server's own ports. Port and
  // address must both match: the same port number on another machine is no reason to refuse.
  if (own_port && (is_local || std::find(own.begin(), own.end(), http_address_bytes(endpoint.ip())) != own.end()))
    return strprintf("refused to connect to %s, a port this server listens on", shown.c_str());
  if (is_local && !destinations.allow_local) {
    return strprintf(
        "refused to connect to %s, a loopback, link-local or unspecified address (allowed only with "
        "--quql-http-allow-local)",
        shown.c_str());
  }
  return std::nullopt;
}

}  // namespace

std::string http_address_bytes(const ip_address_t &address) {
  if (address.is_ipv4()) {
    const in_addr &v4 = address.get_ipv4_addr();
    return std::string(reinterpret_cast<const char *>(&v4), 4);
  }
  guarantee(address.is_ipv6());
  const in6_addr &v6 = address.get_ipv6_addr();
  const char *bytes = reinterpret_cast<const char *>(v6.s6_addr);
  return IN6_IS_ADDR_V4MAPPED(&v6) ? std::string(bytes + 12, 4) : std::string(bytes, 16);
}

std::optional<std::string> http_destination_refusal(const http_destinations_t &destinations, const sockaddr *address) {
  if (address->sa_family == AF_INET) {
    const sockaddr_in *v4 = reinterpret_cast<const sockaddr_in *>(address);
    return judge(destinations, address, is_local_ipv4(v4->sin_addr), address);
  }
  if (address->sa_family == AF_INET6) {
    const sockaddr_in6 *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // The copy only has to live through the call, since judge returns a string of its own.
      const sockaddr_in v4 = mapped_ipv4(*v6);
      return judge(destinations, reinterpret_cast<const sockaddr *>(&v4), is_local_ipv4(v4.sin_addr), address);
    }
    return judge(destinations, address, is_local_ipv6(v6->sin6_addr), address);
  }
  return strprintf("refused to connect to an address of family %d", address->sa_family);
}

void http_destinations_source_t::publish(http_destinations_t destinations) {
  guarantee(!is_published_.load(std::memory_order_acquire), "the HTTP destinations are published once");
  published_ = std::move(destinations);
  // Set only after the rules are in place: this release store pairs with the acquire load in
  // get(), so a thread that sees true also sees the complete rules.
  is_published_.store(true, std::memory_order_release);
}

// While the flag is false published_ is not touched, because publish() may be writing it at that
// moment.
http_destinations_t http_destinations_source_t::get() const {
  return is_published_.load(std::memory_order_acquire) ? published_ : http_destinations_t();
}

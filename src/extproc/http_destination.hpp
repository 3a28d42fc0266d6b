#pragma once
// Where the HTTP requests of queries may connect. A request never reaches a port this server listens on at an
// address of this machine (its own HTTP port would take a request from 127.0.0.1 for a local client's), and it
// reaches loopback, link-local and unspecified addresses only when the server allows it. The server publishes its
// rules once it listens on all its ports; the worker judges every address a transfer is about to connect to.

#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

class ip_address_t;

struct http_destinations_t {
  // Whether loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16, fe80::/10) and unspecified (0.0.0.0/8, ::)
  // addresses may be reached; this server's own ports never are.
  bool allow_local = false;
  // The ports this server listens on.
  std::vector<uint16_t> own_ports;
  // The addresses of this machine as http_address_bytes gives them. Loopback and unspecified addresses count as the
  // machine's whether listed or not.
  std::vector<std::string> own_addresses;
};

// The 4 bytes of an IPv4 address or the 16 of an IPv6 one; an IPv4-mapped IPv6 address gives its IPv4 bytes.
std::string http_address_bytes(const ip_address_t &address);

// Why a connection to the address (of family AF_INET or AF_INET6) is refused, or nothing when it is allowed. An
// IPv4-mapped IPv6 address is judged as its IPv4 address; an address of any other family is refused as local.
std::optional<std::string> http_destination_refusal(const http_destinations_t &destinations, const sockaddr *address);

// The server's rules for the HTTP requests of its queries. Until they are published local addresses are refused
// whatever the server allows, as its own ports are not all known yet.
class http_destinations_source_t {
 public:
  http_destinations_source_t() = default;
  http_destinations_source_t(const http_destinations_source_t &) = delete;
  http_destinations_source_t &operator=(const http_destinations_source_t &) = delete;

  // Once, before which get() gives the default rules; any thread may call get() meanwhile.
  void publish(http_destinations_t destinations);
  http_destinations_t get() const;

 private:
  http_destinations_t published_;
  std::atomic<bool> is_published_{false};
};

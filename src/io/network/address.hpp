#pragma once
// The names of network endpoints: IPv4 and IPv6 addresses (with the IPv6 scope), ports, an address with a port, a
// host name with a port and a peer's address record (the names it is known by and what they resolved to); host
// lookups on a blocking thread, this machine's own addresses, and the wire form of peer addresses.

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "base/archive/archive.hpp"
#include "base/archive/stl_types.hpp"

class printf_buffer_t;

class invalid_address_exc_t : public std::exception {
 public:
  explicit invalid_address_exc_t(std::string info) : info_(std::move(info)) {}
  const char *what() const throw() override { return info_.c_str(); }

 private:
  std::string info_;
};

class host_lookup_exc_t : public std::exception {
 public:
  // res is the lookup's result code, errno_val the C library's error number read right after the call.
  host_lookup_exc_t(const std::string &host, int res, int errno_val);
  const char *what() const throw() override { return info_.c_str(); }

  const std::string &host() const { return host_; }
  int res() const { return res_; }
  int errno_val() const { return errno_val_; }

 private:
  std::string host_;
  int res_;
  int errno_val_;
  std::string info_;
};

class ip_address_t {
 public:
  enum addr_type_t : int32_t { UNINITIALIZED = 0, RIPV4 = 1, RIPV6 = 2 };

  ip_address_t() : addr_type_(UNINITIALIZED), ipv4_addr_{}, ipv6_addr_{}, ipv6_scope_id_(0) {}
  explicit ip_address_t(const sockaddr *sa);
  // Dotted IPv4 text, or IPv6 text with an optional "%" and a scope (an interface name or number, interpreted by
  // the system's resolver). Throws invalid_address_exc_t, or host_lookup_exc_t when the scope cannot be resolved.
  explicit ip_address_t(const std::string &addr_str);

  // 0.0.0.0 for AF_INET, :: for AF_INET6.
  static ip_address_t any(int address_family);

  // AF_UNSPEC, AF_INET or AF_INET6.
  int get_address_family() const;
  bool is_ipv4() const { return addr_type_ == RIPV4; }
  bool is_ipv6() const { return addr_type_ == RIPV6; }

  // Each throws invalid_address_exc_t on an address of the other family.
  const in_addr &get_ipv4_addr() const;
  const in6_addr &get_ipv6_addr() const;
  uint32_t get_ipv6_scope_id() const;

  // 127.0.0.0/8 or ::1.
  bool is_loopback() const;
  // 0.0.0.0 or :: (whatever the scope).
  bool is_any() const;
  // fe80::/10.
  bool is_ipv6_link_local() const;

  // Dotted IPv4, or IPv6 text followed by "%" and the scope id for link-local addresses.
  std::string to_string() const;

  bool operator==(const ip_address_t &x) const;
  bool operator!=(const ip_address_t &x) const { return !(*this == x); }
  bool operator<(const ip_address_t &x) const;

 private:
  addr_type_t addr_type_;
  in_addr ipv4_addr_;
  in6_addr ipv6_addr_;
  uint32_t ipv6_scope_id_;
};

class port_t {
 public:
  explicit port_t(int port = 0) : value_(static_cast<uint16_t>(port)) {}
  explicit port_t(const sockaddr *sa);

  uint16_t value() const { return value_; }
  std::string to_string() const;

  bool operator==(const port_t &x) const { return value_ == x.value_; }
  bool operator!=(const port_t &x) const { return value_ != x.value_; }
  bool operator<(const port_t &x) const { return value_ < x.value_; }

 private:
  uint16_t value_;
};

class ip_and_port_t {
 public:
  ip_and_port_t() = default;
  ip_and_port_t(const ip_address_t &ip, port_t port) : ip_(ip), port_(port) {}
  explicit ip_and_port_t(const sockaddr *sa) : ip_(sa), port_(sa) {}

  const ip_address_t &ip() const { return ip_; }
  port_t port() const { return port_; }

  // "[%s]:%u" for IPv6, "%s:%u" otherwise.
  std::string to_string() const;

  bool operator==(const ip_and_port_t &x) const { return ip_ == x.ip_ && port_ == x.port_; }
  bool operator!=(const ip_and_port_t &x) const { return !(*this == x); }
  bool operator<(const ip_and_port_t &x) const;

 private:
  ip_address_t ip_;
  port_t port_;
};

class host_and_port_t {
 public:
  host_and_port_t() = default;
  host_and_port_t(const std::string &host, port_t port) : host_(host), port_(port) {}

  const std::string &host() const { return host_; }
  port_t port() const { return port_; }

  // Every address of the host name with the port; throws host_lookup_exc_t.
  std::set<ip_and_port_t> resolve() const;

  bool operator==(const host_and_port_t &x) const { return host_ == x.host_ && port_ == x.port_; }
  bool operator!=(const host_and_port_t &x) const { return !(*this == x); }
  bool operator<(const host_and_port_t &x) const;

 private:
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, host_and_port_t *x);

  std::string host_;
  port_t port_;
};

class peer_address_t {
 public:
  peer_address_t() = default;
  // Resolves every host; a failed lookup throws host_lookup_exc_t.
  explicit peer_address_t(const std::set<host_and_port_t> &hosts);

  const std::set<host_and_port_t> &hosts() const { return hosts_; }
  const std::set<ip_and_port_t> &ips() const { return resolved_ips_; }
  // The first of the hosts; there must be one.
  host_and_port_t primary_host() const;

  // Compares the hosts only, and only as far as the shorter of the two sets reaches.
  bool operator==(const peer_address_t &x) const;
  bool operator!=(const peer_address_t &x) const { return !(*this == x); }

 private:
  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const peer_address_t &x);
  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, peer_address_t *x);

  std::set<host_and_port_t> hosts_;
  std::set<ip_and_port_t> resolved_ips_;
};

// The IPv4 and IPv6 addresses of a name; throws host_lookup_exc_t only when both lookups fail (with the IPv6
// failure).
std::set<ip_address_t> resolve_host_name(const std::string &host);

enum local_address_mode_t { ONLY_LISTED = 0, LISTED_OR_LOOPBACK = 1, ALL_ADDRESSES = 2 };

// This machine's addresses: what its host name resolves to, the addresses of its network interfaces and 127.0.0.1.
std::set<ip_address_t> get_machine_ip_addresses();

// Of the machine's addresses: all of them, or those in the filter, or those in the filter and every loopback
// address.
std::set<ip_address_t> select_local_ip_addresses(const std::set<ip_address_t> &machine_addresses,
                                                 const std::set<ip_address_t> &filter, local_address_mode_t mode);

std::string get_host_name();

// Whether two address records can describe the same server.
bool peer_addresses_may_match(const peer_address_t &a, const peer_address_t &b);

// The port as 2 bytes, little-endian.
template <cluster_version_t W>
void serialize(write_message_t *wm, const port_t &x) {
  serialize<W>(wm, x.value());
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, port_t *x) {
  uint16_t value;
  const archive_result_t res = deserialize<W>(s, &value);
  if (res == archive_result_t::SUCCESS)
    *x = port_t(value);
  return res;
}

// The host as a string, then the port.
template <cluster_version_t W>
void serialize(write_message_t *wm, const host_and_port_t &x) {
  serialize<W>(wm, x.host());
  serialize<W>(wm, x.port());
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, host_and_port_t *x) {
  archive_result_t res = deserialize<W>(s, &x->host_);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize<W>(s, &x->port_);
}

// Only the hosts travel; reading leaves the resolved addresses as they were.
template <cluster_version_t W>
void serialize(write_message_t *wm, const peer_address_t &x) {
  serialize<W>(wm, x.hosts_);
}
template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, peer_address_t *x) {
  return deserialize<W>(s, &x->hosts_);
}

void debug_print(printf_buffer_t *buf, const ip_address_t &addr);
void debug_print(printf_buffer_t *buf, const ip_and_port_t &addr);
void debug_print(printf_buffer_t *buf, const host_and_port_t &addr);
void debug_print(printf_buffer_t *buf, const peer_address_t &address);

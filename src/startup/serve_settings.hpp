#pragma once
// The network settings read from the options: the listening addresses and ports (with --port-offset applied), the
// canonical addresses other servers use, and the join list; with the text form of a host and optional port.

#include <stdint.h>

#include <exception>
#include <set>
#include <string>
#include <vector>

#include "io/network/address.hpp"
#include "startup/options.hpp"

// A port outside 0..65535, as given or after the offset was added.
class invalid_port_exc_t : public std::exception {
 public:
  explicit invalid_port_exc_t(std::string info) : info_(std::move(info)) {}
  const char *what() const throw() override { return info_.c_str(); }

 private:
  std::string info_;
};

// A bind address that cannot be read or is not one of this machine's.
class address_lookup_exc_t : public std::exception {
 public:
  explicit address_lookup_exc_t(std::string info) : info_(std::move(info)) {}
  const char *what() const throw() override { return info_.c_str(); }

 private:
  std::string info_;
};

// Throws invalid_port_exc_t when the port is above 65535 or below 0; the message notes a non-zero offset.
void check_port_limit(int32_t port, const char *name, int32_t port_offset);

struct service_ports_t {
  // Checks port, client_port, http_port and quql_port, in that order, with check_port_limit.
  service_ports_t(const std::set<ip_address_t> &bind_addresses, const std::set<ip_address_t> &cluster_bind_addresses,
                  const std::set<ip_address_t> &driver_bind_addresses,
                  const std::set<ip_address_t> &http_bind_addresses, const peer_address_t &canonical_address_set,
                  int32_t port, int32_t client_port, bool http_admin_disabled, int32_t http_port, int32_t quql_port,
                  int32_t port_offset);

  // For each set, empty means every address.
  std::set<ip_address_t> bind_addresses;
  std::set<ip_address_t> cluster_bind_addresses;
  std::set<ip_address_t> driver_bind_addresses;
  std::set<ip_address_t> http_bind_addresses;
  peer_address_t canonical_address_set;
  // The cluster, HTTP and driver ports include the offset, except that 0 stays 0; the client port has none.
  int32_t port;
  int32_t client_port;
  bool http_admin_disabled;
  int32_t http_port;
  int32_t quql_port;
  int32_t port_offset;
};

// The ports and addresses of --port-offset, --cluster-port, --driver-port, --http-port, --client-port,
// --no-http-admin, --bind, --bind-cluster, --bind-driver, --bind-http, --no-default-bind and --canonical-address,
// with the bind addresses taken from the machine's addresses (get_machine_ip_addresses). Throws what the readers
// below throw, or invalid_port_exc_t.
service_ports_t derive_service_ports(const options::option_map_t &opts,
                                     const std::set<ip_address_t> &machine_addresses);

// The addresses a listener binds to: those of `specific`, or of `general` when `specific` is empty. "all" or an
// any-address listens everywhere (the empty result); otherwise the requested addresses, and with
// LISTED_OR_LOOPBACK the loopback ones too. Every requested address must be one of the machine's addresses.
// Throws address_lookup_exc_t.
std::set<ip_address_t> find_bind_addresses(const std::vector<std::string> &specific,
                                           const std::vector<std::string> &general, local_address_mode_t mode,
                                           const std::set<ip_address_t> &machine_addresses);

// The --canonical-address values (default port as given), resolved; throws options::value_error_t for bad text and
// host_lookup_exc_t for a host that cannot be resolved.
peer_address_t read_canonical_addresses(const options::option_map_t &opts, int32_t default_port);

// "host", "host:port", an IPv6 address alone, "[ipv6]" or "[ipv6]:port"; a port must lie in 1..65535. Throws
// options::value_error_t with the source and the option name.
host_and_port_t parse_host_port(const std::string &source, const std::string &option_name, const std::string &text,
                                int32_t default_port);

// The --join values in order.
std::vector<host_and_port_t> read_join_addresses(const options::option_map_t &opts, int32_t default_port);

/*
 * Turns option values into checked listening ports, bind addresses, canonical addresses and join
 * targets. derive_service_ports drives most of it: it reads the ports, adds the offset, resolves
 * each listener's addresses through find_bind_addresses and passes the results to the
 * service_ports_t constructor, which does the final range checks. Canonical and join entries share
 * the parser parse_host_port. No state is kept between calls, and bad input leaves as an exception
 * whose type tells a bad port, a bad bind address and a malformed option apart.
 */
#include "startup/serve_settings.hpp"

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "base/containers/printf_buffer.hpp"

namespace {

const int32_t min_port = 0;
const int32_t max_port = 65535;

// Leading white space, an optional sign and the leading decimal digits; the rest is ignored. Values too large to
// be ports saturate.
int64_t leading_port_number(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits stop being added once the value passes 65535, so it never exceeds 655359 and a long
    // digit string cannot overflow. "70000000" stops at 70000, which is still out of range for the
    // caller to refuse.
    if (value <= max_port)
      value = value * 10 + (text[i] - '0');
  }
  // Text without leading digits yields 0, and "80abc" yields 80.
  return negative ? -value : value;
}

// A port option's value as given. Only a configuration file can give a negative one (on the command line a value
// never begins with a dash), and it is refused before any offset is added.
int32_t given_port(const options::option_map_t &opts, const char *option, const char *name) {
  const int32_t port = options::single_int_value(opts, option);
  // Without this test, -5 with an offset of 100 would become 95 and pass the later range check.
  // The offset is passed as 0 because none has been added yet, which keeps the note about it out
  // of the message. Values that are too large are left to the constructor's check.
  if (port < min_port)
    check_port_limit(port, name, 0);
  return port;
}

bool only_chars_of(const std::string &text, const char *allowed) {
  // Empty text passes, so a bracket at the very start of an entry is accepted.
  return text.find_first_not_of(allowed) == std::string::npos;
}

const char *const blanks_and_open = " \t\r\n[";
const char *const blanks_and_close = " \t\r\n]";

}  // namespace

void check_port_limit(int32_t port, const char *name, int32_t port_offset) {
  if (port >= min_port && port <= max_port)
    return;
  // Past the early return the port is outside the range on one side or the other, so this flag
  // alone picks both the wording and the limit shown: 68015 is reported as above the maximum of
  // 65535.
  const bool above = port > max_port;
  std::string message = strprintf("%s has a value (%d) %s allowed port (%d).", name, port,
                                  above ? "above the maximum" : "below the minimum", above ? max_port : min_port);
  if (port_offset != 0)
    message += strprintf(" Note port_offset is set to %d which may cause this error.", port_offset);
  throw invalid_port_exc_t(message);
}

service_ports_t::service_ports_t(const std::set<ip_address_t> &bind_addresses_in,
                                 const std::set<ip_address_t> &cluster_bind_addresses_in,
                                 const std::set<ip_address_t> &driver_bind_addresses_in,
                                 const std::set<ip_address_t> &http_bind_addresses_in,
                                 const peer_address_t &canonical_address_set_in, int32_t port_in,
                                 int32_t client_port_in, bool http_admin_disabled_in, int32_t http_port_in,
                                 int32_t quql_port_in, int32_t port_offset_in)
    : bind_addresses(bind_addresses_in),
      cluster_bind_addresses(cluster_bind_addresses_in),
      driver_bind_addresses(driver_bind_addresses_in),
      http_bind_addresses(http_bind_addresses_in),
      canonical_address_set(canonical_address_set_in),
      port(port_in),
      client_port(client_port_in),
      http_admin_disabled(http_admin_disabled_in),
      http_port(http_port_in),
      quql_port(quql_port_in),
      port_offset(port_offset_in) {
  // The first port out of range decides the message. The HTTP port is checked even when
  // http_admin_disabled is set.
  check_port_limit(port, "port", port_offset);
  check_port_limit(client_port, "client_port", port_offset);
  check_port_limit(http_port, "http_port", port_offset);
  check_port_limit(quql_port, "quql_port", port_offset);
}

service_ports_t derive_service_ports(const options::option_map_t &opts,
                                     const std::set<ip_address_t> &machine_addresses) {
  // A port of 0 lets the system choose, so the offset does not apply to it. The sums are taken in 64 bits so that
  // an offset cannot wrap a port back into range.
  auto with_offset = [](int32_t base, int32_t offset) -> int32_t {
    if (base == 0)
      return 0;
    // A port of 28015 with an offset of 2147483647 sums to 2147511662, which is clamped to
    // INT32_MAX and then refused as above the maximum.
    const int64_t sum = static_cast<int64_t>(base) + offset;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
  };

  const int32_t port_offset = options::single_int_value(opts, "--port-offset");
  const int32_t port = with_offset(given_port(opts, "--cluster-port", "port"), port_offset);
  const local_address_mode_t default_mode =
      options::option_present(opts, "--no-default-bind") ? ONLY_LISTED : LISTED_OR_LOOPBACK;
  const std::vector<std::string> &bind = options::option_values(opts, "--bind");

  // Needs the cluster port with its offset already added, since a canonical address given without
  // a port takes it: 29015 with an offset of 10 gives 29025.
  const peer_address_t canonical_address_set = read_canonical_addresses(opts, port);

  auto bind_addresses_of = [&](const char *option) {
    return find_bind_addresses(options::option_values(opts, option), bind, default_mode, machine_addresses);
  };
  const std::set<ip_address_t> http_bind_addresses = bind_addresses_of("--bind-http");
  const std::set<ip_address_t> driver_bind_addresses = bind_addresses_of("--bind-driver");
  const std::set<ip_address_t> cluster_bind_addresses = bind_addresses_of("--bind-cluster");
  // Passing the same list twice makes the choice between specific and general values irrelevant
  // here.
  const std::set<ip_address_t> bind_addresses = find_bind_addresses(bind, bind, default_mode, machine_addresses);

  const int32_t quql_port = with_offset(given_port(opts, "--driver-port", "quql_port"), port_offset);
  const int32_t http = given_port(opts, "--http-port", "http_port");
  const bool http_admin_disabled = options::option_present(opts, "--no-http-admin");
  const int32_t client_port = given_port(opts, "--client-port", "client_port");
  const int32_t http_port = with_offset(http, port_offset);

  // The four address sets share one type, as do the ports, so arguments in the wrong order would
  // still compile.
  return service_ports_t(bind_addresses, cluster_bind_addresses, driver_bind_addresses, http_bind_addresses,
                         canonical_address_set, port, client_port, http_admin_disabled, http_port, quql_port,
                         port_offset);
}

std::set<ip_address_t> find_bind_addresses(const std::vector<std::string> &specific,
                                           const std::vector<std::string> &general, local_address_mode_t mode,
                                           const std::set<ip_address_t> &machine_addresses) {
  // A listener's own option replaces the --bind values; the two lists are not merged.
  const std::vector<std::string> &values = specific.empty() ? general : specific;
  std::set<ip_address_t> requested;
  for (const std::string &value : values) {
    if (value == "all") {
      // The loop goes on after "all", so later values must still parse and still belong to this
      // machine.
      mode = ALL_ADDRESSES;
      continue;
    }
    ip_address_t addr;
    try {
      addr = ip_address_t(value);
    } catch (const std::exception &ex) {
      throw address_lookup_exc_t(strprintf("bind ip address '%s' could not be parsed: %s", value.c_str(), ex.what()));
    }
    if (addr.is_any()) {
      mode = ALL_ADDRESSES;
    } else {
      requested.insert(addr);
    }
  }

  const std::set<ip_address_t> local = select_local_ip_addresses(machine_addresses, requested, mode);
  for (const ip_address_t &addr : requested) {
    // This also runs when every address was asked for, so "all" beside an address the selection
    // lacks is an error.
    if (local.count(addr) == 0) {
      throw address_lookup_exc_t(strprintf(
          "Could not find bind ip address '%s'%s", addr.to_string().c_str(),
          addr.is_ipv6_link_local() ? ", this is an IPv6 link-local address, make sure the scope is correct" : ""));
    }
  }
  // Must precede the returns below: callers read an empty set as every address, so an empty
  // selection handed back would mean listening everywhere.
  if (local.empty())
    throw address_lookup_exc_t("No local addresses found to bind to.");
  if (mode == ALL_ADDRESSES)
    return std::set<ip_address_t>();
  return local;
}

peer_address_t read_canonical_addresses(const options::option_map_t &opts, int32_t default_port) {
  std::string source;
  const std::vector<std::string> &values = options::option_values(opts, "--canonical-address", &source);
  // The set drops repeated entries and does not keep the order given, unlike the join list.
  std::set<host_and_port_t> hosts;
  for (const std::string &value : values) {
    hosts.insert(parse_host_port(source, "--canonical-address", value, default_port));
  }
  return peer_address_t(hosts);
}

host_and_port_t parse_host_port(const std::string &source, const std::string &option_name, const std::string &text,
                                int32_t default_port) {
  auto format_error = [&]() {
    return options::value_error_t(
        source, option_name,
        strprintf("Option '%s' has invalid host and port format '%s'", option_name.c_str(), text.c_str()));
  };
  auto port_from = [&](const std::string &port_text) {
    const int64_t port = leading_port_number(port_text);
    // Port 0 is refused here, although a listening port may be 0. "host:" and "host:abc" fail as
    // well, because both read as 0.
    if (port < 1 || port > max_port)
      throw format_error();
    return port_t(static_cast<int>(port));
  };

  const size_t colons = std::count(text.begin(), text.end(), ':');
  // A host name with a port has one colon, so two or more mean an IPv6 address. Without brackets a
  // port cannot be told from the address: "fe80::1:29015" is taken whole, with the default port.
  if (colons >= 2) {
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    const size_t last_colon = text.rfind(':');
    if (close != std::string::npos && (open == std::string::npos || open > close))
      throw format_error();
    if (open == std::string::npos || close == std::string::npos)
      return host_and_port_t(text, port_t(default_port));
    if (!only_chars_of(text.substr(0, open), blanks_and_open))
      throw format_error();
    // For "[::1]:29015", open is 0 and close is 4, so the host is "::1"; the last colon at 5 lies
    // past the bracket, and the port text starts at 6.
    const std::string host = text.substr(open + 1, close - open - 1);
    // A last colon inside the brackets belongs to the address, so no port was given and only
    // blanks or closing brackets may follow.
    if (last_colon < close) {
      if (!only_chars_of(text.substr(close), blanks_and_close))
        throw format_error();
      return host_and_port_t(host, port_t(default_port));
    }
    // The colon must directly follow the bracket, so "[::1] :80" is refused.
    if (close + 1 >= text.size() || text[close + 1] != ':')
      throw format_error();
    return host_and_port_t(host, port_from(text.substr(close + 2)));
  }

  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    // An entry such as ":29015" has no host.
    if (colon == 0)
      throw format_error();
    return host_and_port_t(text.substr(0, colon), port_from(text.substr(colon + 1)));
  }
  if (text.empty())
    throw format_error();
  return host_and_port_t(text, port_t(default_port));
}

std::vector<host_and_port_t> read_join_addresses(const options::option_map_t &opts, int32_t default_port) {
  std::string source;
  const std::vector<std::string> &values = options::option_values(opts, "--join", &source);
  // Order and repeats are kept here; resolve_join_targets skips the repeats later.
  std::vector<host_and_port_t> joins;
  for (const std::string &value : values) joins.push_back(parse_host_port(source, "--join", value, default_port));
  return joins;
}

// Address text forms, ordering, host lookups and this machine's addresses.

#include "io/network/address.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "runtime/run_in_blocker_pool.hpp"

// Host names reach the system resolver through one helper, which waits on a blocking thread and
// adds each address it gets to a set. Peer records, host names and this machine's own name ask it
// for both IP families, while the text constructor uses it just to learn an IPv6 scope. Each
// address carries a type tag that says which stored field counts, and accessors, comparison and
// printing branch on it first. The orderings exist so that the values can live in sets, which also
// merge duplicates. Failed lookups surface as exceptions, whereas an unexpected address family
// ends the process.
host_lookup_exc_t::host_lookup_exc_t(const std::string &host, int res, int errno_val)
    : host_(host),
      res_(res),
      errno_val_(errno_val),
      info_(strprintf("getaddrinfo() failed for hostname '%s': %s", host.c_str(),
                      strprintf("%s (gai_errno %d)", gai_strerror(res), res).c_str())) {}

namespace {

// Adds to the set without clearing it, so that calls for several families can share one set. A
// failed lookup throws before anything is inserted.
void lookup_host_addresses(const std::string &host, int address_family, std::set<ip_address_t> *out) {
  addrinfo hint;
  memset(&hint, 0, sizeof(hint));
  hint.ai_family = address_family;
  // Naming one socket type makes the resolver return one entry per address instead of one for each
  // socket type.
  hint.ai_socktype = SOCK_STREAM;

  addrinfo *addrs = nullptr;
  int res = 0;
  int errno_res = 0;
  // getaddrinfo() can block for seconds on a slow name server, so it runs away from the calling
  // thread. errno belongs to the thread that made the call and must therefore be copied inside the
  // lambda; read after it, it would be another thread's value.
  run_in_blocker_pool([&] {
    res = getaddrinfo(host.c_str(), nullptr, &hint, &addrs);
    if (res != 0)
      errno_res = errno;
  });
  if (res != 0)
    throw host_lookup_exc_t(host, res, errno_res);
  guarantee(addrs);

  const socklen_t wanted_size = address_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  for (addrinfo *ai = addrs; ai != nullptr; ai = ai->ai_next) {
    // The length is checked as well as the family, because the constructor reads a whole
    // sockaddr_in or sockaddr_in6 behind the pointer. An entry that does not fit is logged and
    // skipped, and the rest are still used.
    if (ai->ai_family == address_family && ai->ai_addrlen >= wanted_size) {
      out->insert(ip_address_t(ai->ai_addr));
    } else {
      logWRN("Invalid address family returned by `getaddrinfo` (%d), are you using nscd with EGLIBC 2.19?",
             ai->ai_family);
    }
  }
  freeaddrinfo(addrs);
}

}  // namespace

// A name with addresses in just one family is normal, so one failed lookup is swallowed. With an
// IPv4-only name the second lookup throws, ipv4_failed is false, and the IPv4 addresses are
// returned.
std::set<ip_address_t> resolve_host_name(const std::string &host) {
  std::set<ip_address_t> ips;
  bool ipv4_failed = false;
  try {
    lookup_host_addresses(host, AF_INET, &ips);
  } catch (const host_lookup_exc_t &) {
    ipv4_failed = true;
  }
  try {
    lookup_host_addresses(host, AF_INET6, &ips);
  } catch (const host_lookup_exc_t &) {
    if (ipv4_failed)
      throw;
  }
  return ips;
}

// Delegating to the default constructor zeroes the fields of the family that is not used.
ip_address_t::ip_address_t(const sockaddr *sa) : ip_address_t() {
  if (sa->sa_family == AF_INET) {
    addr_type_ = RIPV4;
    ipv4_addr_ = reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
  } else if (sa->sa_family == AF_INET6) {
    const sockaddr_in6 *sa6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    addr_type_ = RIPV6;
    ipv6_addr_ = sa6->sin6_addr;
    ipv6_scope_id_ = sa6->sin6_scope_id;
  } else {
    crash("ip_address_t constructed with unexpected address family: %d", sa->sa_family);
  }
}

// IPv4 is tried first, and whatever it rejects must be IPv6. For "fe80::1%eth0" the part before
// the percent sign is parsed here, since inet_pton() knows no scopes; the resolver then gets the
// whole text. Text without a scope keeps scope id 0 and needs no lookup.
ip_address_t::ip_address_t(const std::string &addr_str) : ip_address_t() {
  if (inet_pton(AF_INET, addr_str.c_str(), &ipv4_addr_) == 1) {
    addr_type_ = RIPV4;
    return;
  }
  addr_type_ = RIPV6;
  // Without a percent sign find() gives npos, and substr(0, npos) is the whole text.
  const size_t percent = addr_str.find('%');
  const std::string address_part = addr_str.substr(0, percent);
  if (inet_pton(AF_INET6, address_part.c_str(), &ipv6_addr_) != 1) {
    throw invalid_address_exc_t(strprintf("Could not parse IP address from string: '%s'", addr_str.c_str()));
  }
  if (percent == std::string::npos)
    return;

  // The resolver knows what the scope names: an interface name or number.
  std::set<ip_address_t> candidates;
  lookup_host_addresses(addr_str, AF_INET6, &candidates);
  for (const ip_address_t &candidate : candidates) {
    // Only the 16 address bytes are compared, as the scope id is the very thing still unknown on
    // this side.
    if (memcmp(&candidate.ipv6_addr_, &ipv6_addr_, sizeof(ipv6_addr_)) == 0) {
      ipv6_scope_id_ = candidate.ipv6_scope_id_;
      return;
    }
  }
  throw invalid_address_exc_t(strprintf("Could not determine the scope id of address: '%s'", addr_str.c_str()));
}

ip_address_t ip_address_t::any(int address_family) {
  ip_address_t result;
  if (address_family == AF_INET) {
    result.addr_type_ = RIPV4;
    result.ipv4_addr_.s_addr = INADDR_ANY;
  } else if (address_family == AF_INET6) {
    result.addr_type_ = RIPV6;
    result.ipv6_addr_ = in6addr_any;
  } else {
    crash("ip_address_t constructed with unexpected address family: %d", address_family);
  }
  return result;
}

int ip_address_t::get_address_family() const {
  switch (addr_type_) {
    case UNINITIALIZED:
      return AF_UNSPEC;
    case RIPV4:
      return AF_INET;
    case RIPV6:
      return AF_INET6;
    default:
      crash("unknown ip_address_t address type: %d", addr_type_);
  }
}

// The reference points into this object and must not outlive it.
const in_addr &ip_address_t::get_ipv4_addr() const {
  if (addr_type_ != RIPV4)
    throw invalid_address_exc_t("get_ipv4_addr() called on a non-IPv4 ip_address_t");
  return ipv4_addr_;
}

const in6_addr &ip_address_t::get_ipv6_addr() const {
  if (addr_type_ != RIPV6)
    throw invalid_address_exc_t("get_ipv6_addr() called on a non-IPv6 ip_address_t");
  return ipv6_addr_;
}

uint32_t ip_address_t::get_ipv6_scope_id() const {
  if (addr_type_ != RIPV6)
    throw invalid_address_exc_t("get_ipv6_scope_id() called on a non-IPv6 ip_address_t");
  return ipv6_scope_id_;
}

bool ip_address_t::is_loopback() const {
  if (addr_type_ == RIPV4)
    return (ntohl(ipv4_addr_.s_addr) >> 24) == 127;
  if (addr_type_ == RIPV6)
    return IN6_IS_ADDR_LOOPBACK(&ipv6_addr_);
  return false;
}

bool ip_address_t::is_any() const {
  if (addr_type_ == RIPV4)
    return ipv4_addr_.s_addr == INADDR_ANY;
  if (addr_type_ == RIPV6)
    return IN6_IS_ADDR_UNSPECIFIED(&ipv6_addr_);
  return false;
}

bool ip_address_t::is_ipv6_link_local() const {
  // Ten bits are fixed: the first byte and the top two bits of the second. febf:: passes because
  // 0xbf & 0xc0 is 0x80, while fec0:: gives 0xc0 and does not.
  return addr_type_ == RIPV6 && ipv6_addr_.s6_addr[0] == 0xfe && (ipv6_addr_.s6_addr[1] & 0xc0) == 0x80;
}

std::string ip_address_t::to_string() const {
  char buffer[65];
  const char *result;
  if (addr_type_ == RIPV4) {
    result = inet_ntop(AF_INET, &ipv4_addr_, buffer, sizeof(buffer));
  } else if (addr_type_ == RIPV6) {
    result = inet_ntop(AF_INET6, &ipv6_addr_, buffer, sizeof(buffer));
  } else {
    crash("to_string called on an uninitialized ip_address_t, addr_type: %d", addr_type_);
  }
  guarantee(result == buffer, "Could not format IP address");
  std::string text(buffer);
  // A link-local address means nothing without its interface, so the numeric scope follows it, as
  // in "fe80::1%3". The string constructor accepts this form again. Scopes of other IPv6 addresses
  // are not printed.
  if (is_ipv6_link_local())
    text += strprintf("%%%u", ipv6_scope_id_);
  return text;
}

bool ip_address_t::operator==(const ip_address_t &x) const {
  if (addr_type_ != x.addr_type_)
    return false;
  switch (addr_type_) {
    case UNINITIALIZED:
      return true;
    case RIPV4:
      return ipv4_addr_.s_addr == x.ipv4_addr_.s_addr;
    case RIPV6:
      // The scope is part of the identity: the same link-local address on two interfaces is two
      // addresses.
      return memcmp(&ipv6_addr_, &x.ipv6_addr_, sizeof(ipv6_addr_)) == 0 && ipv6_scope_id_ == x.ipv6_scope_id_;
    default:
      crash("unknown ip_address_t address type: %d", addr_type_);
  }
}

bool ip_address_t::operator<(const ip_address_t &x) const {
  if (addr_type_ != x.addr_type_)
    return addr_type_ < x.addr_type_;
  switch (addr_type_) {
    case UNINITIALIZED:
      return false;
    // The stored word as it lies in memory, not the numeric order of the dotted form.
    case RIPV4:
      return ipv4_addr_.s_addr < x.ipv4_addr_.s_addr;
    case RIPV6: {
      const int cmp = memcmp(&ipv6_addr_, &x.ipv6_addr_, sizeof(ipv6_addr_));
      if (cmp != 0)
        return cmp < 0;
      return ipv6_scope_id_ < x.ipv6_scope_id_;
    }
    default:
      crash("unknown ip_address_t address type: %d", addr_type_);
  }
}

port_t::port_t(const sockaddr *sa) {
  if (sa->sa_family == AF_INET) {
    value_ = ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    value_ = ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
  } else {
    crash("port_t constructed with unexpected address family: %d", sa->sa_family);
  }
}

std::string port_t::to_string() const { return strprintf("%u", static_cast<unsigned>(value_)); }

std::string ip_and_port_t::to_string() const {
  // The brackets keep the port's colon apart from those of the address, as in "[::1]:80".
  const char *format = ip_.is_ipv6() ? "[%s]:%u" : "%s:%u";
  return strprintf(format, ip_.to_string().c_str(), static_cast<unsigned>(port_.value()));
}

bool ip_and_port_t::operator<(const ip_and_port_t &x) const {
  if (ip_ != x.ip_)
    return ip_ < x.ip_;
  return port_ < x.port_;
}

// Host names are ordered as plain strings, so "db10" comes before "db2". This order also decides
// which host primary_host() returns.
bool host_and_port_t::operator<(const host_and_port_t &x) const {
  if (host_ != x.host_)
    return host_ < x.host_;
  return port_ < x.port_;
}

std::set<ip_and_port_t> host_and_port_t::resolve() const {
  std::set<ip_and_port_t> result;
  for (const ip_address_t &ip : resolve_host_name(host_)) result.insert(ip_and_port_t(ip, port_));
  return result;
}

// The hosts are looked up one after another, and the first failure leaves the constructor, so no
// partly resolved record comes into being. Hosts that share an address and port contribute it
// once.
peer_address_t::peer_address_t(const std::set<host_and_port_t> &hosts) : hosts_(hosts) {
  for (const host_and_port_t &host : hosts_) {
    const std::set<ip_and_port_t> resolved = host.resolve();
    resolved_ips_.insert(resolved.begin(), resolved.end());
  }
}

host_and_port_t peer_address_t::primary_host() const {
  guarantee(!hosts_.empty());
  return *hosts_.begin();
}

bool peer_address_t::operator==(const peer_address_t &x) const {
  auto it = hosts_.begin();
  auto jt = x.hosts_.begin();
  for (; it != hosts_.end() && jt != x.hosts_.end(); ++it, ++jt) {
    if (it->port() != jt->port() || it->host() != jt->host())
      return false;
  }
  return true;
}

std::string get_host_name() {
  char name[256];
  const int res = gethostname(name, sizeof(name));
  guarantee_err(res == 0, "gethostname() failed");
  // A name that fills the buffer may be cut off without a terminator, so the last byte is set
  // before the string is built.
  name[sizeof(name) - 1] = '\0';
  return std::string(name);
}

namespace {

// The addresses of the network interfaces that are up.
void add_interface_addresses(std::set<ip_address_t> *out) {
  ifaddrs *ifaddrs_list = nullptr;
  if (getifaddrs(&ifaddrs_list) != 0) {
    logWRN("getifaddrs failed: %s", errno_string(errno).c_str());
    return;
  }
  for (ifaddrs *entry = ifaddrs_list; entry != nullptr; entry = entry->ifa_next) {
    // An interface entry may carry no address at all.
    if (entry->ifa_addr == nullptr)
      continue;
    const int family = entry->ifa_addr->sa_family;
    // Other families, such as link-layer entries, must be filtered out here because the
    // constructor crashes on them.
    if (family == AF_INET || family == AF_INET6)
      out->insert(ip_address_t(entry->ifa_addr));
  }
  freeifaddrs(ifaddrs_list);
}

}  // namespace

std::set<ip_address_t> get_machine_ip_addresses() {
  std::set<ip_address_t> all_ips;
  try {
    all_ips = resolve_host_name(get_host_name());
  } catch (const host_lookup_exc_t &) {
  }
  add_interface_addresses(&all_ips);
  all_ips.insert(ip_address_t("127.0.0.1"));
  return all_ips;
}

std::set<ip_address_t> select_local_ip_addresses(const std::set<ip_address_t> &all_ips,
                                                 const std::set<ip_address_t> &filter, local_address_mode_t mode) {
  if (mode == ALL_ADDRESSES)
    return all_ips;
  std::set<ip_address_t> filtered;
  for (const ip_address_t &ip : all_ips) {
    if (filter.count(ip) != 0 || (mode == LISTED_OR_LOOPBACK && ip.is_loopback()))
      filtered.insert(ip);
  }
  return filtered;
}

namespace {

bool same_non_loopback_endpoint(const ip_and_port_t &a, const ip_and_port_t &b) {
  if (a.port() != b.port() || a.ip().get_address_family() != b.ip().get_address_family())
    return false;
  if (a.ip().is_ipv4())
    return a.ip().get_ipv4_addr().s_addr == b.ip().get_ipv4_addr().s_addr;
  // The scope id is left out, since it numbers an interface on one machine and may differ on
  // another for the same address.
  return memcmp(&a.ip().get_ipv6_addr(), &b.ip().get_ipv6_addr(), sizeof(in6_addr)) == 0;
}

}  // namespace

bool peer_addresses_may_match(const peer_address_t &a, const peer_address_t &b) {
  // A default-constructed record filled from the wire has hosts but no resolved addresses, so
  // nothing can be ruled out.
  if (a.ips().empty())
    return true;
  bool a_has_non_loopback = false;
  bool b_has_non_loopback = false;
  for (const ip_and_port_t &y : b.ips()) b_has_non_loopback = b_has_non_loopback || !y.ip().is_loopback();
  for (const ip_and_port_t &x : a.ips()) {
    if (x.ip().is_loopback())
      continue;
    a_has_non_loopback = true;
    for (const ip_and_port_t &y : b.ips()) {
      if (!y.ip().is_loopback() && same_non_loopback_endpoint(x, y))
        return true;
    }
  }
  return !(a_has_non_loopback && b_has_non_loopback);
}

void debug_print(printf_buffer_t *buf, const ip_address_t &addr) { buf->appendf("%s", addr.to_string().c_str()); }

void debug_print(printf_buffer_t *buf, const ip_and_port_t &addr) {
  buf->appendf("%s:%d", addr.ip().to_string().c_str(), addr.port().value());
}

void debug_print(printf_buffer_t *buf, const host_and_port_t &addr) {
  buf->appendf("%s:%d", addr.host().c_str(), addr.port().value());
}

// Prints the hosts and leaves out the resolved addresses, for example "peer_address [a:1, b:2]".
void debug_print(printf_buffer_t *buf, const peer_address_t &address) {
  buf->appendf("peer_address [");
  bool first = true;
  for (const host_and_port_t &host : address.hosts()) {
    if (!first)
      buf->appendf(", ");
    first = false;
    debug_print(buf, host);
  }
  buf->appendf("]");
}

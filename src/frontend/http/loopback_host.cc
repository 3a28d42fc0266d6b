// Recognising loopback names and addresses in a Host header.

#include "frontend/http/loopback_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace {

// Decides from the text alone, resolving no name, whether a Host value means loopback: an optional
// port is split off, then the rest is tested as "localhost", IPv4 or bracketed IPv6.
bool is_port(const std::string &text) { return text.find_first_not_of("0123456789") == std::string::npos; }

bool is_loopback_name_or_ipv4(const std::string &name) {
  if (strcasecmp(name.c_str(), "localhost") == 0) {
    return true;
  }
  in_addr address;
  return inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool http_host_is_loopback(const std::optional<std::string> &host) {
  // c_str() would end at a NUL and hide the text after it.
  if (!host.has_value() || host->find('\0') != std::string::npos) {
    return false;
  }
  const std::string &text = *host;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      return false;
    }
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !is_port(rest.substr(1)))) {
      return false;
    }
    in6_addr address;
    return inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return is_loopback_name_or_ipv4(text);
  }
  // An empty port passes, as in "localhost:"; unbracketed "::1" fails because ":1" is no port.
  return is_port(text.substr(colon + 1)) && is_loopback_name_or_ipv4(text.substr(0, colon));
}

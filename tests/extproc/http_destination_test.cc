// Where the HTTP requests of queries may connect, over a table of addresses: loopback, link-local and unspecified
// addresses of both families (also IPv4-mapped) refused unless allowed, their neighbours allowed, this server's own
// ports refused at every address of the machine even when local addresses are allowed; and the rules a server
// publishes once.

#include "extproc/http_destination.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>

#include <string>

#include "io/network/address.hpp"

namespace {
namespace http_destination_test {

sockaddr_storage socket_address(const std::string &text, int port) {
  sockaddr_storage storage;
  // Zeroing also leaves the IPv6 scope at 0, which the expected texts for link-local addresses
  // show as "%0".
  memset(&storage, 0, sizeof(storage));
  auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    EXPECT_EQ(1, inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr)) << text;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  }
  return storage;
}

// An allowed destination yields the empty string, so one comparison checks both the verdict and
// its wording.
std::string refusal(const http_destinations_t &destinations, const std::string &address, int port) {
  const sockaddr_storage storage = socket_address(address, port);
  return http_destination_refusal(destinations, reinterpret_cast<const sockaddr *>(&storage)).value_or("");
}

// A machine whose other addresses are 192.0.2.7 and 2001:db8::7, serving on 8080, 28015 and 29015.
http_destinations_t server_rules(bool allow_local) {
  http_destinations_t destinations;
  destinations.allow_local = allow_local;
  destinations.own_ports = {8080, 28015, 29015};
  for (const char *address : {"192.0.2.7", "2001:db8::7"})
    destinations.own_addresses.push_back(http_address_bytes(ip_address_t(address)));
  return destinations;
}

enum class verdict_t { allowed, local, own };

TEST(HttpDestinations, AddressesAndPorts) {
  struct case_t {
    const char *address;
    int port;
    verdict_t without_option;
    verdict_t with_option;
  } cases[] = {
      {"127.0.0.1", 80, verdict_t::local, verdict_t::allowed},
      {"127.8.9.10", 80, verdict_t::local, verdict_t::allowed},
      {"0.0.0.0", 80, verdict_t::local, verdict_t::allowed},
      {"0.1.2.3", 80, verdict_t::local, verdict_t::allowed},
      {"169.254.169.254", 80, verdict_t::local, verdict_t::allowed},
      {"::1", 80, verdict_t::local, verdict_t::allowed},
      {"::", 80, verdict_t::local, verdict_t::allowed},
      {"fe80::1", 80, verdict_t::local, verdict_t::allowed},
      {"febf::1", 80, verdict_t::local, verdict_t::allowed},
      {"::ffff:127.0.0.1", 80, verdict_t::local, verdict_t::allowed},
      {"::ffff:0.0.0.0", 80, verdict_t::local, verdict_t::allowed},
      {"::ffff:169.254.1.1", 80, verdict_t::local, verdict_t::allowed},
      // The neighbours of the local ranges, and other addresses.
      {"1.0.0.0", 80, verdict_t::allowed, verdict_t::allowed},
      {"126.255.255.255", 80, verdict_t::allowed, verdict_t::allowed},
      {"128.0.0.1", 80, verdict_t::allowed, verdict_t::allowed},
      {"169.253.255.255", 80, verdict_t::allowed, verdict_t::allowed},
      {"169.255.0.1", 80, verdict_t::allowed, verdict_t::allowed},
      {"192.168.1.5", 80, verdict_t::allowed, verdict_t::allowed},
      {"8.8.8.8", 80, verdict_t::allowed, verdict_t::allowed},
      {"::2", 80, verdict_t::allowed, verdict_t::allowed},
      {"fec0::1", 80, verdict_t::allowed, verdict_t::allowed},
      {"::ffff:8.8.8.8", 80, verdict_t::allowed, verdict_t::allowed},
      {"2001:4860::8888", 80, verdict_t::allowed, verdict_t::allowed},
      // The server's own ports: at local addresses and at the machine's own, in any spelling, never elsewhere.
      {"127.0.0.1", 8080, verdict_t::own, verdict_t::own},
      {"127.0.0.2", 28015, verdict_t::own, verdict_t::own},
      {"0.0.0.0", 29015, verdict_t::own, verdict_t::own},
      {"::1", 28015, verdict_t::own, verdict_t::own},
      {"::", 8080, verdict_t::own, verdict_t::own},
      {"fe80::1", 29015, verdict_t::own, verdict_t::own},
      {"::ffff:127.0.0.1", 8080, verdict_t::own, verdict_t::own},
      {"192.0.2.7", 8080, verdict_t::own, verdict_t::own},
      {"::ffff:192.0.2.7", 28015, verdict_t::own, verdict_t::own},
      {"2001:db8::7", 29015, verdict_t::own, verdict_t::own},
      {"192.0.2.7", 8081, verdict_t::allowed, verdict_t::allowed},
      {"192.0.2.8", 8080, verdict_t::allowed, verdict_t::allowed},
      {"8.8.8.8", 28015, verdict_t::allowed, verdict_t::allowed},
  };
  for (const case_t &c : cases) {
    for (const bool allow_local : {false, true}) {
      const std::string text = refusal(server_rules(allow_local), c.address, c.port);
      const verdict_t expected = allow_local ? c.with_option : c.without_option;
      // IPv6 addresses in brackets, link-local ones with their scope.
      const bool v6 = strchr(c.address, ':') != nullptr;
      const std::string scope = strncmp(c.address, "fe", 2) == 0 && c.address[2] != 'c' ? "%0" : "";
      const std::string shown =
          (v6 ? "[" + std::string(c.address) + scope + "]" : c.address) + ":" + std::to_string(c.port);
      // The whole message is compared, so rewording a refusal means changing it here too. Only the
      // local one names the option, since the option does not open the server's own ports.
      switch (expected) {
        case verdict_t::allowed:
          EXPECT_EQ("", text) << shown << " " << allow_local;
          break;
        case verdict_t::local:
          EXPECT_EQ("refused to connect to " + shown +
                        ", a loopback, link-local or unspecified address (allowed only with --quql-http-allow-local)",
                    text)
              << allow_local;
          break;
        case verdict_t::own:
          EXPECT_EQ("refused to connect to " + shown + ", a port this server listens on", text) << allow_local;
          break;
      }
    }
  }
  // The ports are this server's only when it has them.
  EXPECT_EQ("", refusal(http_destinations_t{true, {}, {}}, "127.0.0.1", 8080));

  // An address of a family other than the two IP ones is refused even under rules that allow local
  // addresses, so what cannot be judged as an IP address does not pass.
  sockaddr_un local;
  memset(&local, 0, sizeof(local));
  local.sun_family = AF_UNIX;
  EXPECT_EQ(std::string("refused to connect to an address of family ") + std::to_string(AF_UNIX),
            http_destination_refusal(server_rules(true), reinterpret_cast<const sockaddr *>(&local)).value_or(""));
}

TEST(HttpDestinations, AddressBytes) {
  EXPECT_EQ(std::string("\xc0\x00\x02\x07", 4), http_address_bytes(ip_address_t("192.0.2.7")));
  EXPECT_EQ(std::string("\xc0\x00\x02\x07", 4), http_address_bytes(ip_address_t("::ffff:192.0.2.7")));
  // A true IPv6 address keeps all 16 bytes, the last of them 1 for ::1; only the mapped form
  // shrinks to four.
  std::string loopback(16, '\0');
  loopback[15] = 1;
  EXPECT_EQ(loopback, http_address_bytes(ip_address_t("::1")));
}

// The source can be read before anything is published and then gives the strict default with no
// own ports. Code that reads it early therefore gets an answer, but one that does not yet know
// which ports belong to the server.
TEST(HttpDestinations, TheServerPublishesItsRulesOnce) {
  http_destinations_source_t source;
  // Until then local addresses are refused, whatever the server allows.
  EXPECT_FALSE(source.get().allow_local);
  EXPECT_TRUE(source.get().own_ports.empty());
  source.publish(server_rules(true));
  EXPECT_TRUE(source.get().allow_local);
  // The extra parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ((std::vector<uint16_t>{8080, 28015, 29015}), source.get().own_ports);
  EXPECT_EQ(2u, source.get().own_addresses.size());
}

}  // namespace http_destination_test
}  // namespace

// Addresses and endpoints: parsing and printing of both families with scopes, the rejected texts, the orders the
// sets rely on, peer-address equality and matching, the wire form of peer addresses, and the lookups of this
// machine's addresses.

#include "io/network/address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "base/archive/vector_stream.hpp"
#include "base/containers/printf_buffer.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace address_test {

// Covers the path from address text to peer matching. Text or a sockaddr becomes an address, an
// address with a port becomes an endpoint, and a peer holds named hosts together with the
// endpoints they resolve to. Two ways of building a peer are used: the constructor, which looks
// the hosts up, and deserialization, which fills in the hosts and leaves the resolved endpoints
// empty. Tests that need made-up host names take the second way. The expected orderings depend on
// how IPv4 words are stored on a little-endian host.
constexpr cluster_version_t W = cluster_version_t::CLUSTER;

// Builds the expected set of endpoints from address literals and ports; duplicates collapse
// because the result is a set.
std::set<ip_and_port_t> ips_of(const std::vector<std::pair<std::string, int>> &entries) {
  std::set<ip_and_port_t> result;
  for (const auto &e : entries) result.insert(ip_and_port_t(ip_address_t(e.first), port_t(e.second)));
  return result;
}

TEST(IpAddress, ParsesAndPrintsBothFamilies) {
  struct case_t {
    const char *text;
    int family;
    // Differs from the input where printing normalises: "2001:DB8:0:0::1" comes back lower-cased
    // and shortened, and a link-local address gains its scope, even when that is 0.
    const char *printed;
    bool loopback, any, link_local;
  };
  // The link-local block is fe80::/10, which fixes the first ten bits. It therefore runs from fe80
  // to febf, and fec0 is the first prefix outside it.
  const case_t cases[] = {
      {"10.0.0.1", AF_INET, "10.0.0.1", false, false, false},
      {"127.255.0.9", AF_INET, "127.255.0.9", true, false, false},
      {"0.0.0.0", AF_INET, "0.0.0.0", false, true, false},
      {"::1", AF_INET6, "::1", true, false, false},
      {"::", AF_INET6, "::", false, true, false},
      {"2001:DB8:0:0::1", AF_INET6, "2001:db8::1", false, false, false},
      {"fe80::1", AF_INET6, "fe80::1%0", false, false, true},
      {"febf::1", AF_INET6, "febf::1%0", false, false, true},
      {"fec0::1", AF_INET6, "fec0::1", false, false, false},
      {"::ffff:1.2.3.4", AF_INET6, "::ffff:1.2.3.4", false, false, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    const ip_address_t ip{std::string(c.text)};
    EXPECT_EQ(c.family, ip.get_address_family());
    EXPECT_EQ(c.printed, ip.to_string());
    EXPECT_EQ(c.loopback, ip.is_loopback());
    EXPECT_EQ(c.any, ip.is_any());
    EXPECT_EQ(c.link_local, ip.is_ipv6_link_local());
    // The scope getter throws for an IPv4 address, so it is asked of IPv6 rows alone.
    if (c.family == AF_INET6) {
      EXPECT_EQ(0u, ip.get_ipv6_scope_id());
    }
  }
  EXPECT_EQ(AF_UNSPEC, ip_address_t().get_address_family());
  EXPECT_EQ("0.0.0.0", ip_address_t::any(AF_INET).to_string());
  EXPECT_EQ("::", ip_address_t::any(AF_INET6).to_string());
  // Both sides are in network byte order, so the words compare without conversion.
  EXPECT_EQ(ip_address_t("1.2.3.4").get_ipv4_addr().s_addr, inet_addr("1.2.3.4"));
}

TEST(IpAddress, ScopesComeFromTheResolverAndShowOnlyForLinkLocal) {
  // The loopback interface is number 1 on Linux; the resolver accepts the number as well as the name.
  const ip_address_t by_number("fe80::1%1");
  EXPECT_EQ(1u, by_number.get_ipv6_scope_id());
  EXPECT_EQ("fe80::1%1", by_number.to_string());
  const ip_address_t by_name("fe80::1%lo");
  EXPECT_EQ(by_number, by_name);
  // The scope takes part in equality: 1 on one side, 0 on the other.
  EXPECT_NE(by_number, ip_address_t("fe80::1"));

  // A global address keeps its scope, but the text does not show it.
  sockaddr_in6 sa = {};
  sa.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::1", &sa.sin6_addr);
  sa.sin6_scope_id = 3;
  const ip_address_t global(reinterpret_cast<sockaddr *>(&sa));
  EXPECT_EQ(3u, global.get_ipv6_scope_id());
  EXPECT_EQ("2001:db8::1", global.to_string());
  // Only the address bytes are replaced; scope 3 stays in the struct, and this time it is printed.
  inet_pton(AF_INET6, "fe80::1", &sa.sin6_addr);
  EXPECT_EQ("fe80::1%3", ip_address_t(reinterpret_cast<sockaddr *>(&sa)).to_string());

  // The address part is well formed but the interface is unknown, so this is a lookup failure and
  // not an invalid address.
  EXPECT_THROW(ip_address_t("fe80::1%no-such-interface-here"), host_lookup_exc_t);
}

TEST(IpAddress, RejectsTextsAndWrongFamilyAccess) {
  // Near misses as well as nonsense: three octets, an octet above 255, a scope on an IPv4 address,
  // a scope with no address, and the brackets that belong to endpoint text.
  const struct {
    const char *text;
  } bad[] = {{"abc"}, {""}, {"1.2.3"}, {"256.1.1.1"}, {"1.2.3.4%1"}, {"::g"}, {"%1"}, {"[::1]"}};
  for (const auto &c : bad) {
    SCOPED_TRACE(c.text);
    try {
      ip_address_t ip{std::string(c.text)};
      // Reached when the constructor did not throw. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const invalid_address_exc_t &e) {
      EXPECT_EQ(std::string("Could not parse IP address from string: '") + c.text + "'", e.what());
    }
  }
  const ip_address_t v4("1.2.3.4"), v6("::1");
  // Returns the text of the exception the call throws. If nothing is thrown, the placeholder text
  // matches no expected message, so the comparison fails.
  auto message = [](auto f) {
    try {
      f();
    } catch (const invalid_address_exc_t &e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ("get_ipv4_addr() called on a non-IPv4 ip_address_t", message([&] { v6.get_ipv4_addr(); }));
  EXPECT_EQ("get_ipv6_addr() called on a non-IPv6 ip_address_t", message([&] { v4.get_ipv6_addr(); }));
  EXPECT_EQ("get_ipv6_scope_id() called on a non-IPv6 ip_address_t", message([&] { v4.get_ipv6_scope_id(); }));
  // An address that was never set has neither family, so the IPv4 getter refuses it too.
  EXPECT_EQ("get_ipv4_addr() called on a non-IPv4 ip_address_t", message([] { ip_address_t().get_ipv4_addr(); }));
}

TEST(IpAddress, MisuseCrashesWithItsMessage) {
  const struct {
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {[] { ip_address_t().to_string(); }, "to_string called on an uninitialized ip_address_t, addr_type: 0"},
      {[] { ip_address_t::any(AF_UNIX); }, "ip_address_t constructed with unexpected address family: 1"},
      {[] {
         sockaddr sa = {};
         sa.sa_family = AF_UNIX;
         port_t p(&sa);
       },
       "port_t constructed with unexpected address family: 1"},
      {[] { peer_address_t().primary_host(); }, "Guarantee failed: [!hosts_.empty()] "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(test_support::stops_with(c.body, c.message));
  }
}

TEST(IpAddress, OrdersByTypeThenStoredBytesThenScope) {
  // IPv4 compares the address word as stored, so on this little-endian host the last octet weighs most.
  const std::vector<std::pair<const char *, const char *>> less_pairs = {
      {"10.0.0.2", "9.0.0.3"},   {"255.0.0.1", "0.0.0.2"}, {"1.2.3.4", "1.2.3.5"},
      {"255.255.255.255", "::"}, {"::1", "::2"},           {"fe80::1%lo", "fe80::2"},
  };
  for (const auto &p : less_pairs) {
    SCOPED_TRACE(std::string(p.first) + " < " + p.second);
    const ip_address_t a{std::string(p.first)}, b{std::string(p.second)};
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_NE(a, b);
  }
  EXPECT_TRUE(ip_address_t() < ip_address_t("0.0.0.0"));
  // A value must not be less than itself, or std::set could not recognise duplicates.
  EXPECT_FALSE(ip_address_t() < ip_address_t());
  EXPECT_EQ(ip_address_t(), ip_address_t());
  // With equal bytes the scope decides: 0 sorts before 1.
  EXPECT_TRUE(ip_address_t("fe80::1") < ip_address_t("fe80::1%lo"));

  const ip_and_port_t a(ip_address_t("1.2.3.4"), port_t(80)), b(ip_address_t("1.2.3.4"), port_t(81));
  EXPECT_TRUE(a < b);
  // The address outranks the port: 0x01000005 is below 0x02000004, so the larger port on the left
  // does not matter.
  EXPECT_TRUE(ip_and_port_t(ip_address_t("5.0.0.1"), port_t(1)) < ip_and_port_t(ip_address_t("4.0.0.2"), port_t(0)));
  // Host names compare as strings before ports are looked at, and a prefix sorts before the longer
  // name.
  EXPECT_TRUE(host_and_port_t("ab", port_t(9)) < host_and_port_t("abc", port_t(1)));
  EXPECT_TRUE(host_and_port_t("abc", port_t(1)) < host_and_port_t("abc", port_t(2)));
  // The comparison is by character code, so upper case 'B' (0x42) precedes lower case 'a' (0x61).
  EXPECT_TRUE(host_and_port_t("B", port_t(1)) < host_and_port_t("a", port_t(1)));
}

TEST(Endpoints, PrintAsTextAndIntoBuffers) {
  // Brackets keep the colons of an IPv6 address apart from the one before the port; IPv4 needs
  // none.
  EXPECT_EQ("[::1]:28015", ip_and_port_t(ip_address_t("::1"), port_t(28015)).to_string());
  EXPECT_EQ("127.0.0.1:28015", ip_and_port_t(ip_address_t("127.0.0.1"), port_t(28015)).to_string());
  // Ports are kept in 16 bits, so larger values wrap: 70000 - 65536 = 4464.
  EXPECT_EQ(4464, port_t(70000).value());
  EXPECT_EQ("65535", port_t(65535).to_string());

  printf_buffer_t buf;
  debug_print(&buf, ip_and_port_t(ip_address_t("::1"), port_t(5)));
  buf.appendf(" ");
  debug_print(&buf, ip_address_t("10.1.2.3"));
  buf.appendf(" ");
  // Inserted as b, a, but the set orders them, which is why a:1 is printed first.
  std::set<host_and_port_t> hosts = {host_and_port_t("b", port_t(2)), host_and_port_t("a", port_t(1))};
  peer_address_t peer;
  write_message_t wm;
  // A peer's wire form is just its set of hosts, so a serialized set can be read back as a peer.
  // This avoids the lookup of "a" and "b" that the constructor would make.
  serialize<W>(&wm, hosts);
  vector_stream_t out;
  ASSERT_EQ(0, send_write_message(&out, &wm));
  std::vector<char> bytes = out.vector();
  vector_read_stream_t in(std::move(bytes));
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&in, &peer));
  debug_print(&buf, peer);
  buf.appendf(" ");
  debug_print(&buf, peer_address_t());
  // The debug form of an endpoint has no brackets, unlike to_string: "::1:5" here against
  // "[::1]:28015" above.
  EXPECT_STREQ("::1:5 10.1.2.3 peer_address [a:1, b:2] peer_address []", buf.c_str());
}

TEST(PeerAddress, TravelsAsItsHostsOnly) {
  run_in_thread_pool(
      [] {
        const std::set<host_and_port_t> hosts = {host_and_port_t("127.0.0.1", port_t(29015)),
                                                 host_and_port_t("localhost", port_t(29016))};
        const peer_address_t peer(hosts);
        // Counts one endpoint instead of comparing the whole set, because what localhost resolves
        // to depends on the machine.
        EXPECT_EQ(1u, peer.ips().count(ip_and_port_t(ip_address_t("127.0.0.1"), port_t(29015))));
        // The expected primary host is also the first in set order, since '1' sorts before 'l'.
        EXPECT_EQ(host_and_port_t("127.0.0.1", port_t(29015)), peer.primary_host());

        write_message_t wm;
        serialize<W>(&wm, peer);
        vector_stream_t out;
        ASSERT_EQ(0, send_write_message(&out, &wm));
        // Count 2, then "127.0.0.1" and 29015 = 0x7157 little-endian, then "localhost" and 29016.
        const std::string expected =
            std::string("\x02\x09", 2) + "127.0.0.1" + "\x57\x71" + "\x09" + "localhost" + "\x58\x71";
        EXPECT_EQ(expected, std::string(out.vector().begin(), out.vector().end()));

        peer_address_t read_back;
        std::vector<char> bytes = out.vector();
        vector_read_stream_t in(std::move(bytes));
        ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&in, &read_back));
        EXPECT_EQ(hosts, read_back.hosts());
        // Resolved endpoints are not sent, and reading does not look the hosts up again.
        EXPECT_TRUE(read_back.ips().empty());
        // One side has endpoints and the other has none, so equality must rest on the hosts.
        EXPECT_EQ(peer, read_back);
      },
      1);
}

TEST(PeerAddress, ReadingStopsAtTheFirstBadPiece) {
  const struct {
    // Built with explicit lengths where a literal holds zero bytes. The pieces before "a" are
    // separate literals because a hex escape would otherwise take that letter in as another digit.
    std::string bytes;
    archive_result_t result;
  } cases[] = {
      {"", archive_result_t::SOCK_EOF},
      {std::string("\x80\x80\x80\x80\x10", 5), archive_result_t::RANGE_ERROR},  // a count beyond 32 bits
      {std::string("\x01\x01"
                   "a",
                   3),
       archive_result_t::SOCK_EOF},  // the port is missing
      {std::string("\x01\x01"
                   "a\x05",
                   4),
       archive_result_t::SOCK_EOF},  // half a port
      {std::string("\x02\x01"
                   "a\x05\x00\x05",
                   6),
       archive_result_t::SOCK_EOF},  // the second host is short
      {std::string("\x00", 1), archive_result_t::SUCCESS},
  };
  // Counts use seven bits per byte, lowest first, so the second row encodes 0x10 << 28 = 2^32, one
  // more than 32 bits can hold. In the fifth row the first host is complete with port 5, and then
  // a length of 5 is followed by nothing. A count of zero is a valid, empty peer.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    vector_read_stream_t in(std::move(bytes));
    peer_address_t peer;
    EXPECT_EQ(c.result, deserialize<W>(&in, &peer));
  }
}

TEST(PeerAddress, EqualityLooksAtTheCommonPrefixOfHosts) {
  const host_and_port_t a("a", port_t(1)), b("b", port_t(2));
  // Makes a peer by writing the host set and reading it back, so names such as "a" never reach the
  // resolver.
  auto peer = [](std::set<host_and_port_t> hosts) {
    write_message_t wm;
    serialize<W>(&wm, hosts);
    vector_stream_t out;
    send_write_message(&out, &wm);
    std::vector<char> bytes = out.vector();
    vector_read_stream_t in(std::move(bytes));
    peer_address_t p;
    deserialize<W>(&in, &p);
    return p;
  };
  // The sets are compared in order up to the length of the shorter one: a equals a, and the extra
  // b is not looked at.
  EXPECT_EQ(peer({a}), peer({a, b}));
  // With no hosts on one side there is nothing to differ on, so the two count as equal.
  EXPECT_EQ(peer({}), peer({a}));
  EXPECT_NE(peer({a}), peer({b}));
  // The port is part of a host entry, so the same name with another port is a different peer.
  EXPECT_NE(peer({a}), peer({host_and_port_t("a", port_t(2))}));
}

TEST(PeerAddress, MayMatchUnlessBothHaveDistinctPublicAddresses) {
  run_in_thread_pool(
      [] {
        // Uses the constructor here, because matching works on resolved endpoints. The entries are
        // numeric literals, so the results do not depend on name service.
        auto peer = [](std::vector<std::pair<std::string, int>> entries) {
          std::set<host_and_port_t> hosts;
          for (const auto &e : entries) hosts.insert(host_and_port_t(e.first, port_t(e.second)));
          return peer_address_t(hosts);
        };
        const struct {
          const char *what;
          peer_address_t a, b;
          bool match;
        } cases[] = {
            {"a without addresses", peer({}), peer({{"10.0.0.1", 1}}), true},
            {"only loopback", peer({{"127.0.0.1", 1}}), peer({{"127.0.0.2", 2}}), true},
            {"same public endpoint", peer({{"10.0.0.1", 1}, {"127.0.0.1", 1}}), peer({{"10.0.0.1", 1}}), true},
            {"same address, other port", peer({{"10.0.0.1", 1}}), peer({{"10.0.0.1", 2}}), false},
            {"different public addresses", peer({{"10.0.0.1", 1}}), peer({{"10.0.0.2", 1}}), false},
            {"b only loopback", peer({{"10.0.0.1", 1}}), peer({{"::1", 1}}), true},
            {"scope ignored", peer({{"fe80::1%lo", 1}}), peer({{"fe80::1", 1}}), true},
        };
        for (const auto &c : cases) {
          SCOPED_TRACE(c.what);
          // Loopback endpoints give no evidence either way, so a side left without others may
          // match. Otherwise a shared endpoint is needed, address and port both, with the scope
          // disregarded.
          EXPECT_EQ(c.match, peer_addresses_may_match(c.a, c.b));
        }
        // The loopback endpoint is still in the peer, so it is passed over during matching and not
        // dropped when the peer is built.
        EXPECT_EQ(ips_of({{"10.0.0.1", 1}, {"127.0.0.1", 1}}), cases[2].a.ips());
      },
      1);
}

TEST(HostLookup, ResolvesNamesAndReportsFailures) {
  run_in_thread_pool(
      [] {
        const std::set<ip_address_t> local = resolve_host_name("localhost");
        // localhost may also resolve to ::1, so the test asks for this member and not for an exact
        // set.
        EXPECT_EQ(1u, local.count(ip_address_t("127.0.0.1")));
        const std::set<ip_address_t> v6_only = resolve_host_name("::1");
        EXPECT_EQ(std::set<ip_address_t>{ip_address_t("::1")}, v6_only);
        {
          // From a thread other than the one that owns the blocking threads, and back.
          on_thread_t there(0);
          EXPECT_EQ(local, resolve_host_name("localhost"));
          // The lookup must bring the coroutine back to the thread it was called from.
          EXPECT_EQ(0, get_thread_id());
        }

        try {
          // The .invalid top-level domain is reserved and never registered, so the lookup cannot
          // succeed.
          resolve_host_name("no-such-host.invalid");
          ADD_FAILURE() << "resolved";
        } catch (const host_lookup_exc_t &e) {
          EXPECT_EQ("no-such-host.invalid", e.host());
          // The resolver's code can vary with the machine's network setup, so the expected text is
          // built from the code the exception carries.
          const std::string expected =
              strprintf("getaddrinfo() failed for hostname 'no-such-host.invalid': %s (gai_errno %d)",
                        gai_strerror(e.res()), e.res());
          EXPECT_EQ(expected, e.what());
        }
        EXPECT_THROW(host_and_port_t("no-such-host.invalid", port_t(1)).resolve(), host_lookup_exc_t);
        // Building a peer resolves its hosts at once, and a failed lookup leaves the constructor
        // as an exception.
        EXPECT_THROW(peer_address_t({host_and_port_t("no-such-host.invalid", port_t(1))}), host_lookup_exc_t);
      },
      2);
}

TEST(HostLookup, LocalAddressesFollowTheMode) {
  // Outside the thread pool the lookups run on the calling thread.
  const std::set<ip_address_t> machine = get_machine_ip_addresses();
  const std::set<ip_address_t> all = select_local_ip_addresses(machine, {}, ALL_ADDRESSES);
  EXPECT_EQ(machine, all);
  EXPECT_EQ(1u, all.count(ip_address_t("127.0.0.1")));
  // With nothing listed, this mode selects nothing, not even loopback.
  EXPECT_TRUE(select_local_ip_addresses(machine, {}, ONLY_LISTED).empty());

  // The empty list adds nothing here, so what remains is the loopback addresses.
  const std::set<ip_address_t> loopback = select_local_ip_addresses(machine, {}, LISTED_OR_LOOPBACK);
  EXPECT_EQ(1u, loopback.count(ip_address_t("127.0.0.1")));
  for (const ip_address_t &ip : loopback) EXPECT_TRUE(ip.is_loopback()) << ip.to_string();

  // Every address of an interface is one of ours, so a listed one is kept; one that is not ours is dropped.
  const ip_address_t foreign("192.0.2.77");
  EXPECT_EQ(0u, all.count(foreign));
  const std::set<ip_address_t> listed =
      select_local_ip_addresses(machine, {ip_address_t("127.0.0.1"), foreign}, ONLY_LISTED);
  EXPECT_EQ(std::set<ip_address_t>{ip_address_t("127.0.0.1")}, listed);
  EXPECT_FALSE(get_host_name().empty());
}

}  // namespace address_test
}  // namespace

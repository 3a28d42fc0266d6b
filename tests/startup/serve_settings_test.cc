// The network settings: ports after --port-offset and their limit, bind addresses, canonical addresses and the
// host-and-port text of --join and --canonical-address.

#include "startup/serve_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "startup/option_sets.hpp"

namespace {
namespace serve_settings_test {

// The serve subcommand's options from these arguments, with its defaults beneath.
options::option_map_t serve_options(const std::vector<std::string> &args) {
  std::vector<options::help_group_t> help;
  std::vector<options::option_spec_t> specs;
  build_serve_options(&help, &specs);
  std::vector<const char *> argv;
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  return options::overlay_option_maps(options::read_command_line(argv.size(), argv.data(), specs),
                                      options::default_option_map(specs));
}

// The machine's addresses in these tests: literal ones, so that no test looks up a host name.
const std::set<ip_address_t> &machine_addresses() {
  static const std::set<ip_address_t> addresses = {ip_address_t("127.0.0.1"), ip_address_t("::1"),
                                                   ip_address_t("192.0.2.10")};
  return addresses;
}

service_ports_t ports_of(const options::option_map_t &opts) { return derive_service_ports(opts, machine_addresses()); }

// The message of the exception of type E that f throws, or a note that it threw nothing or something else.
template <class E>
std::string message_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const E &ex) {
    return ex.what();
  } catch (const std::exception &ex) {
    return std::string("other exception: ") + ex.what();
  }
  return "no exception";
}

TEST(ServeSettingsTest, PortsAfterTheOffset) {
  struct case_t {
    std::vector<std::string> args;
    int32_t port, client_port, http_port, quql_port, offset;
  };
  const case_t cases[] = {
      {{}, 29015, 0, 8080, 28015, 0},
      {{"--port-offset", "1"}, 29016, 0, 8081, 28016, 1},
      {{"--cluster-port", "0", "--driver-port", "0", "--http-port", "0", "--port-offset", "7"}, 0, 0, 0, 0, 7},
      {{"--client-port", "100", "--port-offset", "1"}, 29016, 100, 8081, 28016, 1},
      {{"--driver-port", "65535", "--http-port", "65535", "--cluster-port", "65535", "--client-port", "65535"},
       65535,
       65535,
       65535,
       65535,
       0},
      {{"--cluster-port", "65534", "--port-offset", "1"}, 65535, 0, 8081, 28016, 1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const service_ports_t ports = ports_of(serve_options(c.args));
    EXPECT_EQ(ports.port, c.port);
    EXPECT_EQ(ports.client_port, c.client_port);
    EXPECT_EQ(ports.http_port, c.http_port);
    EXPECT_EQ(ports.quql_port, c.quql_port);
    EXPECT_EQ(ports.port_offset, c.offset);
    EXPECT_FALSE(ports.http_admin_disabled);
  }
  EXPECT_TRUE(ports_of(serve_options({"--no-http-admin"})).http_admin_disabled);
}

TEST(ServeSettingsTest, PortsAboveTheLimitAreRefused) {
  struct case_t {
    std::vector<std::string> args;
    const char *message;
  };
  const case_t cases[] = {
      {{"--http-port", "65535", "--port-offset", "1"},
       "http_port has a value (65536) above the maximum allowed port (65535). Note port_offset is set to 1 which may "
       "cause this error."},
      {{"--cluster-port", "70000"}, "port has a value (70000) above the maximum allowed port (65535)."},
      {{"--client-port", "65536", "--port-offset", "3"},
       "client_port has a value (65536) above the maximum allowed port (65535). Note port_offset is set to 3 which "
       "may cause this error."},
      {{"--driver-port", "65535", "--port-offset", "1"},
       "quql_port has a value (65536) above the maximum allowed port (65535). Note port_offset is set to 1 which may "
       "cause this error."},
      // The cluster port is checked first, then the client, HTTP and driver ports.
      {{"--cluster-port", "70000", "--client-port", "70001", "--http-port", "70002"},
       "port has a value (70000) above the maximum allowed port (65535)."},
      {{"--http-port", "70002", "--driver-port", "70003"},
       "http_port has a value (70002) above the maximum allowed port (65535)."},
      // A sum past the 32-bit range is not allowed to wrap into a valid port.
      {{"--cluster-port", "2147483647", "--port-offset", "2147483647"},
       "port has a value (2147483647) above the maximum allowed port (65535). Note port_offset is set to 2147483647 "
       "which may cause this error."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const options::option_map_t opts = serve_options(c.args);
    EXPECT_EQ(message_of<invalid_port_exc_t>([&] { ports_of(opts); }), c.message);
  }
  const options::option_map_t bad_offset = serve_options({"--port-offset", "1x"});
  EXPECT_EQ(message_of<std::runtime_error>([&] { ports_of(bad_offset); }),
            "Option '--port-offset' (with value '1x') not a valid integer");
}

// Only a configuration file can give a negative value (on the command line a value never begins with a dash). A
// negative port is refused as given, and so is one that a negative offset takes below 0, so the port a listener is
// given is always the one it binds and logs.
TEST(ServeSettingsTest, PortsBelowZeroFromAFileAreRefused) {
  struct case_t {
    options::option_map_t file;
    const char *message;
  };
  const std::string source = "the configuration file q.conf";
  auto from_file = [&](const std::string &value) { return options::sourced_values_t{source, {value}}; };
  const case_t cases[] = {
      {{{"--cluster-port", from_file("-1")}}, "port has a value (-1) below the minimum allowed port (0)."},
      {{{"--client-port", from_file("-2")}}, "client_port has a value (-2) below the minimum allowed port (0)."},
      {{{"--http-port", from_file("-8080")}}, "http_port has a value (-8080) below the minimum allowed port (0)."},
      // A value given negative is refused whatever the offset would make of it.
      {{{"--driver-port", from_file("-5")}, {"--port-offset", from_file("100")}},
       "quql_port has a value (-5) below the minimum allowed port (0)."},
      {{{"--port-offset", from_file("-30000")}},
       "port has a value (-985) below the minimum allowed port (0). Note port_offset is set to -30000 which may cause "
       "this error."},
      {{{"--cluster-port", from_file("40000")}, {"--port-offset", from_file("-28100")}},
       "http_port has a value (-20020) below the minimum allowed port (0). Note port_offset is set to -28100 which "
       "may cause this error."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.message);
    const options::option_map_t opts = options::overlay_option_maps(c.file, serve_options({}));
    EXPECT_EQ(message_of<invalid_port_exc_t>([&] { ports_of(opts); }), c.message);
  }
  // A negative offset that keeps every port in range is a plain offset.
  const service_ports_t ports =
      ports_of(options::overlay_option_maps({{"--port-offset", from_file("-8000")}}, serve_options({})));
  EXPECT_EQ(21015, ports.port);
  EXPECT_EQ(80, ports.http_port);
  EXPECT_EQ(20015, ports.quql_port);
}

TEST(ServeSettingsTest, BindAddresses) {
  // By default every listener binds the loopback addresses only.
  const std::set<ip_address_t> loopback = {ip_address_t("127.0.0.1"), ip_address_t("::1")};
  const service_ports_t defaults = ports_of(serve_options({}));
  for (const auto *set : {&defaults.bind_addresses, &defaults.cluster_bind_addresses, &defaults.driver_bind_addresses,
                          &defaults.http_bind_addresses}) {
    EXPECT_EQ(loopback, *set);
  }

  // A requested address of the machine's comes with the loopback ones, or alone without the default bind.
  const ip_address_t own("192.0.2.10");
  const std::set<ip_address_t> own_and_loopback = {ip_address_t("127.0.0.1"), ip_address_t("::1"), own};
  EXPECT_EQ(own_and_loopback, ports_of(serve_options({"--bind", "192.0.2.10"})).bind_addresses);
  EXPECT_EQ(std::set<ip_address_t>{own},
            ports_of(serve_options({"--bind", "192.0.2.10", "--no-default-bind"})).cluster_bind_addresses);

  for (const char *everywhere : {"all", "0.0.0.0", "::"}) {
    SCOPED_TRACE(everywhere);
    const service_ports_t ports = ports_of(serve_options({"--bind", "127.0.0.1", "--bind", everywhere}));
    EXPECT_TRUE(ports.bind_addresses.empty());
    EXPECT_TRUE(ports.cluster_bind_addresses.empty());
    EXPECT_TRUE(ports.driver_bind_addresses.empty());
    EXPECT_TRUE(ports.http_bind_addresses.empty());
  }

  // A listener's own bind option replaces --bind for that listener only.
  const service_ports_t driver_everywhere =
      ports_of(serve_options({"--no-default-bind", "--bind", "127.0.0.1", "--bind-driver", "all"}));
  const std::set<ip_address_t> only_localhost = {ip_address_t("127.0.0.1")};
  EXPECT_TRUE(driver_everywhere.driver_bind_addresses.empty());
  EXPECT_EQ(driver_everywhere.bind_addresses, only_localhost);
  EXPECT_EQ(driver_everywhere.cluster_bind_addresses, only_localhost);
  EXPECT_EQ(driver_everywhere.http_bind_addresses, only_localhost);
}

TEST(ServeSettingsTest, BindAddressesRefused) {
  struct case_t {
    std::vector<std::string> specific, general;
    local_address_mode_t mode;
    std::string message;
  };
  const case_t cases[] = {
      {{}, {"203.0.113.7"}, LISTED_OR_LOOPBACK, "Could not find bind ip address '203.0.113.7'"},
      {{"203.0.113.7"}, {"127.0.0.1"}, LISTED_OR_LOOPBACK, "Could not find bind ip address '203.0.113.7'"},
      // An address that is not this machine's is refused even when another value listens everywhere.
      {{}, {"all", "203.0.113.7"}, ONLY_LISTED, "Could not find bind ip address '203.0.113.7'"},
      {{},
       {"fe80::1234%1"},
       ONLY_LISTED,
       "Could not find bind ip address 'fe80::1234%1', this is an IPv6 link-local address, make sure the scope is "
       "correct"},
      {{},
       {"not-an-address"},
       ONLY_LISTED,
       "bind ip address 'not-an-address' could not be parsed: Could not parse IP address from string: "
       "'not-an-address'"},
      {{}, {}, ONLY_LISTED, "No local addresses found to bind to."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of<address_lookup_exc_t>(
                  [&] { find_bind_addresses(c.specific, c.general, c.mode, machine_addresses()); }),
              c.message);
  }
}

TEST(ServeSettingsTest, CanonicalAddressesTakeThePortAfterTheOffset) {
  const service_ports_t ports =
      ports_of(serve_options({"--canonical-address", "127.0.0.1", "--canonical-address", "[::1]:1234",
                              "--canonical-address", "127.0.0.1", "--port-offset", "1"}));
  const std::set<host_and_port_t> expected = {host_and_port_t("127.0.0.1", port_t(29016)),
                                              host_and_port_t("::1", port_t(1234))};
  EXPECT_EQ(ports.canonical_address_set.hosts(), expected);
  EXPECT_EQ(ports.canonical_address_set.ips().count(ip_and_port_t(ip_address_t("127.0.0.1"), port_t(29016))), 1u);
  EXPECT_TRUE(ports_of(serve_options({})).canonical_address_set.hosts().empty());

  const options::option_map_t bad = serve_options({"--canonical-address", ":5"});
  EXPECT_EQ(message_of<options::value_error_t>([&] { ports_of(bad); }),
            "Option '--canonical-address' has invalid host and port format ':5'");
}

TEST(ServeSettingsTest, HostAndPortText) {
  struct case_t {
    const char *text;
    const char *host;  // null: refused
    int port;
  };
  const case_t cases[] = {
      {"db1", "db1", 29015},
      {"db1:29016", "db1", 29016},
      {"db1:65535", "db1", 65535},
      {"db1:1", "db1", 1},
      {"db1: 42", "db1", 42},  // leading blanks before the port
      {"db1:+42", "db1", 42},
      {"db1:12abc", "db1", 12},  // the text after the digits is ignored
      {"db1:0", nullptr, 0},
      {"db1:65536", nullptr, 0},
      {"db1:99999999999999999999", nullptr, 0},
      {"db1:-42", nullptr, 0},
      {"db1:", nullptr, 0},
      {"db1:x", nullptr, 0},
      {":29015", nullptr, 0},
      {"", nullptr, 0},
      {"::1", "::1", 29015},
      {"fe80::1%eth0", "fe80::1%eth0", 29015},
      {"[::1]:29016", "::1", 29016},
      {"[::1]", "::1", 29015},
      {" \t[::1] \r\n", "::1", 29015},
      {" [::1]:7", "::1", 7},
      {"[::1:29016", "[::1:29016", 29015},  // no closing bracket: all of it is the host
      {"[::1]x:29016", nullptr, 0},
      {"[::1]:29016x", "::1", 29016},
      {"[::1]:0", nullptr, 0},
      {"[::1]:", nullptr, 0},
      {"x[::1]:5", nullptr, 0},
      {"[::1] x", nullptr, 0},
      {"::1]", nullptr, 0},
      {"]::1[", nullptr, 0},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.host != nullptr) {
      EXPECT_EQ(parse_host_port("the command line", "--join", c.text, 29015), host_and_port_t(c.host, port_t(c.port)));
      continue;
    }
    try {
      parse_host_port("the command line", "--join", c.text, 29015);
      ADD_FAILURE() << "accepted";
    } catch (const options::value_error_t &ex) {
      EXPECT_EQ(ex.source(), "the command line");
      EXPECT_EQ(ex.option_name(), "--join");
      EXPECT_EQ(std::string(ex.what()),
                std::string("Option '--join' has invalid host and port format '") + c.text + "'");
    }
  }
}

TEST(ServeSettingsTest, JoinAddressesKeepOrderAndSource) {
  const options::option_map_t opts = {{"--join", {"the configuration file q.conf", {"b:1", "a", "[::1]:29016", "a"}}}};
  const std::vector<host_and_port_t> expected = {host_and_port_t("b", port_t(1)), host_and_port_t("a", port_t(29015)),
                                                 host_and_port_t("::1", port_t(29016)),
                                                 host_and_port_t("a", port_t(29015))};
  EXPECT_EQ(read_join_addresses(opts, 29015), expected);
  EXPECT_TRUE(read_join_addresses(serve_options({}), 29015).empty());

  const options::option_map_t bad = {{"--join", {"the configuration file q.conf", {"a", "b:0"}}}};
  try {
    read_join_addresses(bad, 29015);
    ADD_FAILURE() << "accepted";
  } catch (const options::value_error_t &ex) {
    EXPECT_EQ(ex.source(), "the configuration file q.conf");
    EXPECT_EQ(std::string(ex.what()), "Option '--join' has invalid host and port format 'b:0'");
  }
}

}  // namespace serve_settings_test
}  // namespace

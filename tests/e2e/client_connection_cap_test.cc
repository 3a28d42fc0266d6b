// The cap on open client connections of a real server: with --max-client-connections 4, once two connections are
// open an address that holds one is closed at once, the fifth connection to the driver port or to the HTTP port is
// closed at once, a burst of such refusals logs one line per port and kind, a logged-in driver keeps getting answers,
// and once a connection ends a new one is served again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_socket.hpp"
#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace client_connection_cap_test {

using e2e::client_socket_t;

const char *const password = "cap pass";
constexpr size_t cap = 4;
constexpr int refused_per_port = 3;

// How long a refused connection may take to be closed: far less than the wait of a served one that says nothing.
constexpr std::chrono::seconds refusal_wait{10};

// The number of times the text occurs in the file.
size_t occurrences(const std::string &path, const std::string &text) {
  const std::string log = e2e::read_file(path);
  size_t seen = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++seen;
  return seen;
}

// Whether the port closes a new connection from the local address at once, without a byte.
bool closed_at_once(int port, const std::string &from) {
  client_socket_t socket(port, refusal_wait, from);
  const auto start = std::chrono::steady_clock::now();
  const std::string got = socket.read_to_end();
  return got.empty() && std::chrono::steady_clock::now() - start < refusal_wait;
}

// Tries a new connection until one is served (`served` says so) after another ended: the server sees the end a
// moment after the client closes. Bounded.
template <class served_t>
bool served_again(const served_t &served) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    try {
      if (served())
        return true;
    } catch (const e2e::client_error_t &) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class ClientConnectionCap : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() + "/data";
    e2e::create_directory(dir_, {"--initial-password", password});
    const int offset = e2e::free_port_offset();
    driver_port_ = 28015 + offset;
    http_port_ = 8080 + offset;
    server_ = std::make_unique<e2e::server_process_t>(
        e2e::serve_args(dir_, offset, {"--max-client-connections", std::to_string(cap)}));
    ASSERT_TRUE(server_->wait_for_line("Server ready, ")) << server_->finish().err;
  }

  // Stops the server and returns the path of its log file.
  std::string stop() {
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    return log_path();
  }

  std::string log_path() const { return dir_ + "/log_file"; }

  test_support::temp_dir_t tmp_;
  std::string dir_;
  int driver_port_ = 0;
  int http_port_ = 0;
  std::unique_ptr<e2e::server_process_t> server_;
};

const std::string driver_refusal = "Closed a new connection on the driver port at once: 4 client connections are open";
const std::string http_refusal = "Closed a new connection on the HTTP port at once: 4 client connections are open";
const std::string share = " port at once: one address may hold only 1 client connections while half of the 4 that "
                          "--max-client-connections allows are open.";
const std::string driver_share_refusal = "Closed a new connection from 127.0.0.1 on the driver" + share;
const std::string http_share_refusal = "Closed a new connection from 127.0.0.1 on the HTTP" + share;

TEST_F(ClientConnectionCap, TheCapRefusesTheNextConnectionAndALoggedInClientStillGetsAnswers) {
  // The logged-in driver is the driver port's connection from 127.0.0.1; each port then holds one connection from
  // each of 127.0.0.1 to 127.0.0.4, the silent sockets of the others.
  e2e::driver_t logged_in(driver_port_, "admin", password);
  EXPECT_EQ(R"({"t":1,"r":[1]})", logged_in.run("1"));
  std::vector<std::unique_ptr<client_socket_t>> driver_held, http_held;
  http_held.push_back(std::make_unique<client_socket_t>(http_port_, std::chrono::seconds(60), "127.0.0.1"));
  driver_held.push_back(std::make_unique<client_socket_t>(driver_port_, std::chrono::seconds(60), "127.0.0.2"));
  http_held.push_back(std::make_unique<client_socket_t>(http_port_, std::chrono::seconds(60), "127.0.0.2"));
  // Two are open on each port: 127.0.0.1 holds its share.
  for (int i = 0; i < refused_per_port; ++i) {
    EXPECT_TRUE(closed_at_once(driver_port_, "127.0.0.1")) << "driver port, refusal " << i;
    EXPECT_TRUE(closed_at_once(http_port_, "127.0.0.1")) << "HTTP port, refusal " << i;
  }
  for (const char *from : {"127.0.0.3", "127.0.0.4"}) {
    driver_held.push_back(std::make_unique<client_socket_t>(driver_port_, std::chrono::seconds(60), from));
    http_held.push_back(std::make_unique<client_socket_t>(http_port_, std::chrono::seconds(60), from));
  }
  // Four are open on each port: the cap refuses any address.
  for (int i = 0; i < refused_per_port; ++i) {
    EXPECT_TRUE(closed_at_once(driver_port_, "127.0.0.5")) << "driver port, refusal " << i;
    EXPECT_TRUE(closed_at_once(http_port_, "127.0.0.5")) << "HTTP port, refusal " << i;
  }
  EXPECT_EQ(R"({"t":1,"r":[2]})", logged_in.run("2"));

  // One connection ends on each port, and a new one is served in its place.
  driver_held.back()->close_now();
  EXPECT_TRUE(served_again([&] {
    client_socket_t socket(driver_port_, refusal_wait, "127.0.0.5");
    socket.send(e2e::le32(e2e::version_v1_0));
    return socket.read_until_nul().find("\"success\":true") != std::string::npos;
  }));
  http_held.back()->close_now();
  EXPECT_TRUE(served_again([&] {
    client_socket_t socket(http_port_, refusal_wait, "127.0.0.5");
    socket.send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return socket.read_to_end().rfind("HTTP/1.1 200", 0) == 0;
  }));
  EXPECT_EQ(R"({"t":1,"r":[3]})", logged_in.run("3"));

  const std::string log = stop();
  for (const std::string &line : {driver_refusal, http_refusal, driver_share_refusal, http_share_refusal}) {
    EXPECT_EQ(1u, occurrences(log, line)) << line << "\n" << e2e::read_file(log);
  }
}

}  // namespace client_connection_cap_test
}  // namespace

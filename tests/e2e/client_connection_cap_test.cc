// The cap on open client connections of a real server: with --max-client-connections 4, the fifth connection to the
// driver port or to the HTTP port is closed at once, a burst of such refusals logs one line per port, a logged-in
// driver keeps getting answers, and once a connection ends a new one is served again.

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

// Whether the port closes a new connection at once, without a byte.
bool closed_at_once(int port) {
  client_socket_t socket(port, refusal_wait);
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

TEST_F(ClientConnectionCap, TheCapRefusesTheNextConnectionAndALoggedInClientStillGetsAnswers) {
  e2e::driver_t logged_in(driver_port_, "admin", password);
  EXPECT_EQ(R"({"t":1,"r":[1]})", logged_in.run("1"));
  // With the logged-in driver, the driver port holds four connections; the HTTP port holds four of its own.
  std::vector<std::unique_ptr<client_socket_t>> driver_held, http_held;
  for (size_t i = 1; i < cap; ++i) driver_held.push_back(std::make_unique<client_socket_t>(driver_port_));
  for (size_t i = 0; i < cap; ++i) http_held.push_back(std::make_unique<client_socket_t>(http_port_));

  for (int i = 0; i < refused_per_port; ++i) {
    EXPECT_TRUE(closed_at_once(driver_port_)) << "driver port, refusal " << i;
    EXPECT_TRUE(closed_at_once(http_port_)) << "HTTP port, refusal " << i;
  }
  EXPECT_EQ(R"({"t":1,"r":[2]})", logged_in.run("2"));

  // One connection ends on each port, and a new one is served in its place.
  driver_held.back()->close_now();
  EXPECT_TRUE(served_again([&] {
    client_socket_t socket(driver_port_, refusal_wait);
    socket.send(e2e::le32(e2e::version_v1_0));
    return socket.read_until_nul().find("\"success\":true") != std::string::npos;
  }));
  http_held.back()->close_now();
  EXPECT_TRUE(served_again([&] { return e2e::http_request(http_port_, "GET", "/", {}, "").status == 200; }));
  EXPECT_EQ(R"({"t":1,"r":[3]})", logged_in.run("3"));

  const std::string log = stop();
  EXPECT_EQ(1u, occurrences(log, driver_refusal)) << e2e::read_file(log);
  EXPECT_EQ(1u, occurrences(log, http_refusal)) << e2e::read_file(log);
}

}  // namespace

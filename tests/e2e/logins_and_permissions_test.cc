// A real server's logins and permission checks on the driver port: dropping a database through its configuration
// row needs what dropping the database needs, a write of the users table never answers with a password, and refused
// logins and handshakes are logged with the client's address, each kind at most once an interval.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_socket.hpp"
#include "e2e/driver.hpp"
#include "e2e/server_process.hpp"

namespace {
namespace logins_and_permissions_test {

using e2e::driver_t;

const char *const password = "s3cret pass";

std::string atom(const std::string &json) { return R"js({"t":1,"r":[)js" + json + "]}"; }
const std::string test_db = R"js([14,["test"]])js";
const std::string users = R"js([15,[[14,["quillmoor"]],"users"]])js";
std::string table(const char *name) { return "[15,[" + test_db + ",\"" + std::string(name) + "\"]]"; }
// r.db("test").config().delete()
const std::string delete_db_config = "[54,[[174,[" + test_db + "]]]]";

class LoginsAndPermissions : public testing::Test {
 protected:
  LoginsAndPermissions() : dir_({"--initial-password", password}), server_(dir_.start()) {}

  int driver_port() const { return 28015 + dir_.offset(); }
  std::unique_ptr<driver_t> admin() { return std::make_unique<driver_t>(driver_port(), password); }
  // Stops the server with SIGINT and gives its log file's lines.
  std::vector<e2e::log_line_t> stop_and_read_log() {
    server_->send_signal(SIGINT);
    EXPECT_EQ(0, server_->finish().exit_code);
    return e2e::parse_log(e2e::read_file(dir_.path() + "/log_file"));
  }

  e2e::server_dir_t dir_;
  std::unique_ptr<e2e::server_process_t> server_;
};

TEST_F(LoginsAndPermissions, DroppingADatabaseThroughItsConfigurationNeedsWhatDroppingItNeeds) {
  const std::unique_ptr<driver_t> driver = admin();
  for (const std::string &term : std::vector<std::string>{
           R"js([57,["test"]])js",
           "[60,[" + test_db + R"js(,"open"]])js",
           "[60,[" + test_db + R"js(,"closed"]])js",
           "[56,[" + users + R"js(,{"id":"bob","password":"bob's"}]])js",
           // Config on the database, refused on one of its tables.
           "[188,[" + test_db + R"js(,"bob",{"config":true}]])js",
           "[188,[" + table("closed") + R"js(,"bob",{"config":false}]])js",
       }) {
    ASSERT_EQ(std::string::npos, driver->run(term).find(R"js("t":18)js")) << term;
  }

  const std::string refusal = "User `bob` does not have the required `config` permission.";
  {
    driver_t bob(driver_port(), "bob", "bob's");
    EXPECT_EQ(R"js({"t":18,"e":6000000,"r":[")js" + refusal + R"js("],"b":[]})js", bob.run(R"js([58,["test"]])js"));
    EXPECT_EQ(atom(R"js({"deleted":0,"errors":1,"first_error":")js" + refusal +
                   R"js(","inserted":0,"replaced":0,"skipped":0,"unchanged":0})js"),
              bob.run(delete_db_config));
  }
  EXPECT_EQ(atom(R"js(["quillmoor","test"])js"), driver->run("[59,[]]"));
  EXPECT_EQ(atom(R"js(["closed","open"])js"), driver->run("[62,[" + test_db + "]]"));

  // With config on every table of the database too, the row's delete drops the database and its tables.
  driver->run("[188,[" + table("closed") + R"js(,"bob",{"config":true}]])js");
  driver_t bob(driver_port(), "bob", "bob's");
  EXPECT_EQ(atom(R"js({"deleted":1,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js"),
            bob.run(delete_db_config));
  EXPECT_EQ(atom(R"js(["quillmoor"])js"), driver->run("[59,[]]"));
}

TEST_F(LoginsAndPermissions, AWriteOfTheUsersTableNeverAnswersWithThePassword) {
  const std::unique_ptr<driver_t> driver = admin();
  const std::string carol = R"js([16,[)js" + users + R"js(,"carol"]])js";
  const std::string changes = R"js({"return_changes":true})js";
  const std::string always = R"js({"return_changes":"always"})js";
  struct case_t {
    std::string term;
    // What the answer holds, the password shown as whether it is set.
    std::string shown;
  };
  const std::vector<case_t> cases = {
      {"[56,[" + users + R"js(,{"id":"carol","password":"plain-one"}],)js" + changes + "]",
       R"js("new_val":{"id":"carol","password":true},"old_val":null)js"},
      // A duplicate key quotes the inserted row.
      {"[56,[" + users + R"js(,{"id":"carol","password":"plain-two"}]])js", R"js(\"password\": true\n})js"},
      {"[53,[" + carol + R"js(,{"password":"plain-three"}],)js" + changes + "]",
       R"js("new_val":{"id":"carol","password":true},"old_val":{"id":"carol","password":true})js"},
      {"[53,[" + carol + R"js(,{"password":{"password":"plain-four","iterations":8}}],)js" + changes + "]",
       R"js("replaced":1)js"},
      {"[53,[" + carol + R"js(,{"password":""}],)js" + changes + "]",
       R"js("new_val":{"id":"carol","password":false})js"},
      // A refused change of the key quotes the row tried; a refused row does not.
      {"[53,[" + carol + R"js(,{"id":"dave","password":"plain-five"}],)js" + always + "]",
       R"js(\"id\": \"dave\",\n\t\"password\": true\n})js"},
      {"[53,[" + carol + R"js(,{"password":"plain-six","extra":1}],)js" + always + "]",
       R"js("first_error":"Unexpected key(s) `extra`.")js"},
  };
  for (const case_t &c : cases) {
    const std::string answer = driver->run(c.term);
    EXPECT_EQ(std::string::npos, answer.find("plain-")) << c.term << "\n  answered " << answer;
    EXPECT_NE(std::string::npos, answer.find(c.shown)) << c.term << "\n  answered " << answer;
  }
  // The passwords were set all the same.
  EXPECT_THROW(driver_t(driver_port(), "carol", "plain-four"), e2e::client_error_t);
  driver->run("[53,[" + carol + R"js(,{"password":"plain-seven"}]])js");
  driver_t logged_in(driver_port(), "carol", "plain-seven");
}

// A password's iteration count above the ceiling is refused before anything is hashed, and nothing is stored; the
// hashing of counts at the ceiling holds up no other client, also not one that reads the users table whose writes
// are hashing.
TEST_F(LoginsAndPermissions, HashingAPasswordHoldsUpNoOtherClient) {
  const std::unique_ptr<driver_t> driver = admin();
  const auto write_user = [&](const std::string &id, const std::string &iterations) {
    return "[56,[" + users + R"js(,{"id":")js" + id + R"js(","password":{"password":"p","iterations":)js" +
           iterations + "}}]]";
  };
  for (const std::string count : {"2147483647", "1048577", "1e300"}) {
    const std::string refusal =
        R"js("errors":1,"first_error":"Expected `iterations` to be at most 1048576, got )js" + count + ".";
    const std::string answer = driver->run(write_user("erin", count));
    EXPECT_NE(std::string::npos, answer.find(refusal)) << answer;
  }
  EXPECT_EQ(atom("null"), driver->run("[16,[" + users + R"js(,"erin"]])js"));

  // Writes at the ceiling, each on a connection of its own, hash while another client reads the users table again
  // and again. Had the hashing held the table's thread, a read would wait for the hash that holds it, as long as
  // a sixth of all the hashing; free, a read is answered many times faster than a hash of its own would take.
  constexpr int writes = 6;
  std::vector<std::unique_ptr<driver_t>> writers;
  for (int i = 0; i < writes; ++i) writers.push_back(admin());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < writes; ++i) {
    writers[i]->send(1, "[1," + write_user("writer" + std::to_string(i), "1048576") + ",{}]");
  }
  std::atomic<bool> hashed(false);
  std::chrono::steady_clock::duration hashing{};
  std::thread answers([&] {
    for (int i = 0; i < writes; ++i) {
      const e2e::response_frame_t frame = writers[i]->next_answer();
      EXPECT_NE(std::string::npos, frame.json.find(R"js("inserted":1)js")) << frame.json;
    }
    hashing = std::chrono::steady_clock::now() - start;
    hashed = true;
  });
  std::chrono::steady_clock::duration longest_read{};
  int reads = 0;
  while (!hashed) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(atom(R"js({"id":"admin","password":true})js"), driver->run("[16,[" + users + R"js(,"admin"]])js"));
    longest_read = std::max(longest_read, std::chrono::steady_clock::now() - sent);
    ++reads;
  }
  answers.join();
  EXPECT_GE(reads, 2);
  EXPECT_LT(longest_read, hashing / (2 * writes))
      << "longest read " << std::chrono::duration<double>(longest_read).count() << " s, hashing "
      << std::chrono::duration<double>(hashing).count() << " s";
  driver_t logged_in(driver_port(), "writer0", "p");
}

TEST_F(LoginsAndPermissions, RefusedLoginsAndHandshakesAreLoggedWithTheAddressOnceAnInterval) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(driver_t(driver_port(), "admin", "wrong"), e2e::client_error_t);
    EXPECT_THROW(driver_t(driver_port(), "nobody", "wrong"), e2e::client_error_t);
    EXPECT_THROW(driver_t(driver_port(), std::string("wrong key")), e2e::client_error_t);
    e2e::client_socket_t http_on_driver_port(driver_port());
    http_on_driver_port.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, http_on_driver_port.read_to_end().find("ERROR: Received an unsupported"));
  }
  std::vector<std::string> failed_logins, refused_handshakes;
  for (const e2e::log_line_t &line : stop_and_read_log()) {
    if (line.message.find("Failed login") != std::string::npos) {
      EXPECT_EQ("warn", line.level) << line.message;
      failed_logins.push_back(line.message);
    }
    if (line.message.find("Refused a driver handshake") != std::string::npos) {
      refused_handshakes.push_back(line.message);
    }
  }
  // Nine failed logins and three refused handshakes within the interval: the first of each is written.
  ASSERT_EQ(1u, failed_logins.size());
  EXPECT_EQ(0u, failed_logins[0].find("Failed login from 127.0.0.1:")) << failed_logins[0];
  EXPECT_NE(std::string::npos, failed_logins[0].find("(SCRAM-SHA-256): Wrong password")) << failed_logins[0];
  ASSERT_EQ(1u, refused_handshakes.size());
  EXPECT_EQ(0u, refused_handshakes[0].find("Refused a driver handshake from 127.0.0.1:")) << refused_handshakes[0];
}

}  // namespace logins_and_permissions_test
}  // namespace

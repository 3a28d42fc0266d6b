// Clients of a real server: a driver logs in on the driver port (SCRAM, or the older authorization key) and runs
// queries, a wrong login is refused with the exact answer, the HTTP port serves the console's files and runs
// queries for a client with Basic credentials, and SIGINT shuts the server down while clients are connected.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "e2e/client_socket.hpp"
#include "e2e/http_query.hpp"
#include "e2e/server_process.hpp"
#include "frontend/driver/frame_bytes.hpp"
#include "rapidjson/document.h"
#include "support/process_memory.hpp"
#include "support/scram_client.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace client_ports_test {

using e2e::client_socket_t;
using e2e::le32;

const char *const password = "s3cret pass";

const std::string greeting =
    std::string(R"js({"max_protocol_version":0,"min_protocol_version":0,"server_version":")js") + QUILLMOOR_VERSION +
    R"js(","success":true})js";

// One server for the tests that leave it running, on a directory whose admin has the password above.
class ClientPorts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new test_support::temp_dir_t();
    const std::string dir = tmp_->path() + "/data";
    e2e::create_directory(dir, {"-n", "ports", "--initial-password", password});
    const int offset = e2e::free_port_offset();
    driver_port_ = 28015 + offset;
    http_port_ = 8080 + offset;
    // No version check: its worker job, answered late on a loaded machine, would log an error of its own.
    server_ = new e2e::server_process_t(e2e::serve_args(dir, offset, {"--no-update-check"}));
    ready_ = server_->wait_for_line("Server ready, ");
  }

  static void TearDownTestSuite() {
    server_->send_signal(SIGINT);
    const test_support::child_result_t res = server_->finish();
    EXPECT_EQ(0, res.exit_code) << res.err;
    // The tests' wrong logins are logged at warn level, which goes to standard error too; nothing else is.
    for (const std::string &line : e2e::split_lines(e2e::without_secret_warning(res.err))) {
      EXPECT_EQ(0u, line.find("warn: Failed login from 127.0.0.1:")) << line;
    }
    delete server_;
    delete tmp_;
  }

  void SetUp() override { ASSERT_TRUE(ready_.has_value()) << server_->finish().err; }

  // A connection that passed the authorization-key handshake of the older protocol.
  static std::unique_ptr<client_socket_t> key_login(const std::string &key) {
    auto socket = std::make_unique<client_socket_t>(driver_port_);
    socket->send(le32(e2e::version_v0_4) + le32(key.size()) + key + le32(e2e::protocol_json));
    return socket;
  }

  // The JSON handshake up to the client-final message, whose answer the caller reads.
  static std::unique_ptr<client_socket_t> scram_login(scram_test::scram_client_t *client) {
    auto socket = std::make_unique<client_socket_t>(driver_port_);
    socket->send(le32(e2e::version_v1_0));
    EXPECT_EQ(greeting, socket->read_until_nul());
    socket->send(R"js({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":")js" +
                 client->client_first_message() + "\"}" + std::string(1, '\0'));
    client->take_server_first_message(authentication_of(socket->read_until_nul()));
    socket->send(R"js({"authentication":")js" + client->client_final_message() + "\"}" + std::string(1, '\0'));
    return socket;
  }

  // The SCRAM message of a server reply that reports success.
  static std::string authentication_of(const std::string &reply) {
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("authentication") || !doc.HasMember("success") ||
        !doc["success"].IsTrue() || !doc["authentication"].IsString())
      throw e2e::client_error_t("not a successful handshake reply: " + reply);
    return doc["authentication"].GetString();
  }

  static test_support::temp_dir_t *tmp_;
  static e2e::server_process_t *server_;
  static std::optional<std::string> ready_;
  static int driver_port_;
  static int http_port_;
};

test_support::temp_dir_t *ClientPorts::tmp_ = nullptr;
e2e::server_process_t *ClientPorts::server_ = nullptr;
std::optional<std::string> ClientPorts::ready_;
int ClientPorts::driver_port_ = 0;
int ClientPorts::http_port_ = 0;

// Queries and their answers, the same on every way in: plain queries run, and naming a database that does not
// exist says so.
struct exchange_t {
  const char *query;
  const char *answer;
};
const std::vector<exchange_t> plain_queries = {
    {R"js([1,[2,[1,2,3]],{}])js", R"js({"t":1,"r":[[1,2,3]]})js"},
    {R"js([1,[2,[1,{"k":[12,["boom"]]}]],{}])js", R"js({"t":18,"e":5000000,"r":["boom"],"b":[1,"k"]})js"},
    {R"js([1,[14,["test"]],{}])js", R"js({"t":18,"e":4100000,"r":["Database `test` does not exist."],"b":[]})js"},
};

TEST_F(ClientPorts, ScramLoginRunsQueries) {
  scram_test::scram_client_t client("admin", password);
  const std::unique_ptr<client_socket_t> socket = scram_login(&client);
  // The server proves that it knows the password too.
  EXPECT_TRUE(client.server_final_message_is_valid(authentication_of(socket->read_until_nul())));
  // Queries on several tokens at once are answered each under its own token.
  std::string frames;
  for (size_t i = 0; i < plain_queries.size(); ++i) frames += test_support::frame(100 + i, plain_queries[i].query);
  socket->send(frames);
  std::vector<std::string> answers(plain_queries.size());
  for (size_t i = 0; i < plain_queries.size(); ++i) {
    const e2e::response_frame_t res = e2e::read_response(socket.get());
    ASSERT_LE(100, res.token);
    ASSERT_GT(100 + static_cast<int64_t>(plain_queries.size()), res.token);
    answers[res.token - 100] = res.json;
  }
  for (size_t i = 0; i < plain_queries.size(); ++i) EXPECT_EQ(plain_queries[i].answer, answers[i]);
}

TEST_F(ClientPorts, WrongScramLoginIsRefusedTheSameWayForAnyUser) {
  // An unknown user gets the answer of a wrong password, so that the answer tells nothing about who exists.
  for (const auto &[user, pass] : std::vector<std::pair<std::string, std::string>>{
           {"admin", "s3cret"}, {"admin", ""}, {"nobody", password}, {"nobody", ""}}) {
    scram_test::scram_client_t client(user, pass);
    const std::unique_ptr<client_socket_t> socket = scram_login(&client);
    EXPECT_EQ(R"js({"error":"Wrong password","error_code":12,"success":false})js", socket->read_until_nul())
        << user << ":" << pass;
    EXPECT_EQ("", socket->read_to_end());
  }
}

TEST_F(ClientPorts, AuthorizationKeyLoginRunsQueries) {
  const std::unique_ptr<client_socket_t> socket = key_login(password);
  EXPECT_EQ("SUCCESS", socket->read_until_nul());
  int64_t token = 40;
  for (const exchange_t &x : plain_queries) {
    socket->send(test_support::frame(++token, x.query));
    const e2e::response_frame_t res = e2e::read_response(socket.get());
    EXPECT_EQ(token, res.token) << x.query;
    EXPECT_EQ(x.answer, res.json) << x.query;
  }
  // The server's own identity, with the name it was created with.
  socket->send(test_support::frame(++token, "[5]"));
  const e2e::response_frame_t info = e2e::read_response(socket.get());
  EXPECT_EQ(token, info.token);
  EXPECT_TRUE(std::regex_match(
      info.json, std::regex(R"js(\{"t":5,"r":\[\{"id":"[0-9a-f-]{36}","name":"ports","proxy":false\}\]\})js")))
      << info.json;
}

TEST_F(ClientPorts, WrongKeyIsRefusedAndTheConnectionClosed) {
  for (const std::string &key : {std::string("s3cret"), std::string(""), std::string(password) + " "}) {
    const std::unique_ptr<client_socket_t> socket = key_login(key);
    EXPECT_EQ("ERROR: Incorrect authorization key.\n", socket->read_until_nul()) << key;
    EXPECT_EQ("", socket->read_to_end()) << key;
  }
}

TEST_F(ClientPorts, HttpPortServesTheConsole) {
  const e2e::http_reply_t page = e2e::http_request(http_port_, "GET", "/index.html", {}, "");
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("text/html", page.header("content-type"));
  EXPECT_NE(std::string::npos, page.body.find("<html")) << page.body.substr(0, 200);
  // Only the console's own files are served.
  EXPECT_EQ(403, e2e::http_request(http_port_, "GET", "/no-such-file.html", {}, "").status);
}

using e2e::url_escaped;

TEST_F(ClientPorts, HttpEndpointRunsQueriesOnlyWithCredentials) {
  const std::string open = "/ajax/quql/open-new-connection";
  // No credentials, a wrong password, an unknown user: nothing is opened.
  for (const std::vector<std::string> &headers : {std::vector<std::string>{},
                                                  {e2e::basic_authorization("admin", "wrong")},
                                                  {e2e::basic_authorization("nobody", password)}}) {
    const e2e::http_reply_t refused = e2e::http_request(http_port_, "POST", open, headers, "");
    EXPECT_EQ(401, refused.status) << refused.body;
    EXPECT_EQ("Basic realm=\"Quillmoor\"", refused.header("www-authenticate"));
  }

  const e2e::http_reply_t opened =
      e2e::http_request(http_port_, "POST", open, {e2e::basic_authorization("admin", password)}, "");
  ASSERT_EQ(200, opened.status) << opened.body;
  ASSERT_EQ(24u, opened.body.size()) << opened.body;
  const std::string target = "/ajax/quql/?conn_id=" + url_escaped(opened.body);

  int64_t token = 900;
  for (const exchange_t &x : plain_queries) {
    const e2e::http_reply_t reply = e2e::http_request(http_port_, "POST", target, {}, e2e::le64(++token) + x.query);
    ASSERT_EQ(200, reply.status) << reply.body;
    EXPECT_EQ("application/octet-stream", reply.header("content-type"));
    const e2e::response_frame_t res = e2e::parse_response(reply.body);
    EXPECT_EQ(token, res.token);
    // Every answer carries the query's duration as its profile.
    std::string answer = x.answer;
    answer.pop_back();
    EXPECT_TRUE(std::regex_match(
        res.json, std::regex(e2e::regex_escape(answer) + R"js(,"p":\[\{"duration\(ms\)":[0-9.e+-]+\}\]\})js")))
        << res.json;
  }

  // Once closed, the id runs nothing.
  EXPECT_EQ(200, e2e::http_request(http_port_, "POST",
                                   "/ajax/quql/close-connection?conn_id=" + url_escaped(opened.body), {}, "")
                     .status);
  const e2e::http_reply_t closed = e2e::http_request(http_port_, "POST", target, {}, e2e::le64(5) + "[1,1,{}]");
  EXPECT_EQ(R"js({"t":16,"r":["This HTTP connection is not open."],"b":[]})js", e2e::parse_response(closed.body).json);
}

// The resident memory of a process, in KiB.
int64_t resident_kib(pid_t pid) {
  const int64_t kib = test_support::resident_memory(pid).now_kib;
  EXPECT_NE(0, kib) << "no VmRSS for " << pid;
  return kib;
}

TEST_F(ClientPorts, BodiesWithoutCredentialsAreNotHeldOnTheHttpPort) {
  // Eight clients announce 128 MiB bodies without valid credentials, or for a path that takes no body, and send
  // 16 MiB of each; the server answers them from their heads and keeps none of it.
  const std::string announce = "Content-Length: 134217728\r\n\r\n";
  const std::string heads[] = {
      "POST /ajax/quql/open-new-connection HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /ajax/quql/open-new-connection HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
          e2e::basic_authorization("admin", "wrong") + "\r\n",
      "POST /ajax/quql?conn_id=AAAAAAAAAAAAAAAAAAAAAA%3D%3D HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n",
  };
  const int expected_status[] = {401, 401, 200, 200};
  constexpr int clients = 8;
  constexpr int mib_sent = 16;
  const int64_t before_kib = resident_kib(server_->pid());
  std::vector<std::unique_ptr<client_socket_t>> sockets;
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(std::make_unique<client_socket_t>(http_port_, std::chrono::seconds(20)));
    sockets.back()->send(heads[i % 4] + announce);
  }
  const std::string mib(1 << 20, 'b');
  for (int m = 0; m < mib_sent; ++m) {
    for (const auto &socket : sockets) socket->send(mib);
  }
  const int64_t grown_kib = resident_kib(server_->pid()) - before_kib;
  EXPECT_LT(grown_kib, 16 * 1024) << "the server holds " << grown_kib << " KiB more";
  // A refused login is logged with the client's address.
  EXPECT_TRUE(e2e::wait_for_log_file(tmp_->path() + "/data/log_file", "Failed login from 127.0.0.1:"));

  for (int i = 0; i < clients; ++i) {
    SCOPED_TRACE(heads[i % 4]);
    std::string answer;
    try {
      answer = sockets[i]->read_to_end();
    } catch (const e2e::client_error_t &e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ("HTTP/1.1 " + std::to_string(expected_status[i % 4]), answer.substr(0, 12));
  }

  // The server still answers a client that logs in, while the others are connected.
  const e2e::http_reply_t opened = e2e::http_request(http_port_, "POST", "/ajax/quql/open-new-connection",
                                                     {e2e::basic_authorization("admin", password)}, "");
  ASSERT_EQ(200, opened.status) << opened.body;
  const e2e::http_reply_t reply = e2e::http_request(
      http_port_, "POST", "/ajax/quql?conn_id=" + url_escaped(opened.body), {}, e2e::le64(3) + plain_queries[0].query);
  ASSERT_EQ(200, reply.status);
  EXPECT_EQ(R"js({"t":1,"r":[[1,2,3]],)js", e2e::parse_response(reply.body).json.substr(0, 21));
}

// A proxy stores nothing: its admin has the password it was started with, and it names itself as a proxy.
TEST(ClientProxy, ServesDriversWithItsInitialPassword) {
  test_support::temp_dir_t tmp;
  const int offset = e2e::free_port_offset();
  // A proxy starts serving once it has joined a server, which has the same admin password.
  const e2e::server_dir_t peer_dir({"--initial-password", password});
  const std::unique_ptr<e2e::server_process_t> peer = peer_dir.start();
  e2e::server_process_t proxy({"proxy", "-j", peer_dir.join_target(), "--port-offset", std::to_string(offset),
                               "--initial-password", password, "--log-file", tmp.path() + "/proxy.log"});
  ASSERT_TRUE(proxy.wait_for_line("Proxy ready, ")) << proxy.finish().err;
  client_socket_t socket(28015 + offset);
  socket.send(le32(e2e::version_v0_4) + le32(std::string(password).size()) + password + le32(e2e::protocol_json));
  ASSERT_EQ("SUCCESS", socket.read_until_nul());
  socket.send(test_support::frame(3, "[5]"));
  const std::string info = e2e::read_response(&socket).json;
  EXPECT_TRUE(
      std::regex_match(info, std::regex(R"js(\{"t":5,"r":\[\{"id":"proxy-[0-9a-f-]{36}","proxy":true\}\]\})js")))
      << info;
  socket.send(test_support::frame(4, plain_queries[0].query));
  EXPECT_EQ(plain_queries[0].answer, e2e::read_response(&socket).json);
  proxy.send_signal(SIGINT);
  const test_support::child_result_t res = proxy.finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
}

// The order of the shutdown lines, from the stop signal on.
const std::vector<std::string> shutdown_lines = {
    "Server got Control-C; shutting down...",
    "Shutting down client connections...",
    "All client connections closed.",
    "Shutting down storage engine... (This may take a while if you had a lot of unflushed data in the writeback "
    "cache.)",
    "Storage engine shut down.",
};

TEST(ClientShutdown, SigintClosesConnectedClientsAndLogsInOrder) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "stopping", "--initial-password", password});
  const int offset = e2e::free_port_offset();
  e2e::server_process_t server(e2e::serve_args(dir, offset));
  ASSERT_TRUE(server.wait_for_line("Server ready, ")) << server.finish().err;

  // A driver in its query loop, one that stopped in the middle of its handshake, and an HTTP query connection.
  client_socket_t logged_in(28015 + offset);
  logged_in.send(le32(e2e::version_v0_4) + le32(std::string(password).size()) + password + le32(e2e::protocol_json));
  ASSERT_EQ("SUCCESS", logged_in.read_until_nul());
  logged_in.send(test_support::frame(1, "[1,1,{}]"));
  EXPECT_EQ(R"js({"t":1,"r":[1]})js", e2e::read_response(&logged_in).json);
  client_socket_t half_way(28015 + offset);
  half_way.send(le32(e2e::version_v1_0));
  EXPECT_EQ(greeting, half_way.read_until_nul());
  const e2e::http_reply_t opened = e2e::http_request(8080 + offset, "POST", "/ajax/quql/open-new-connection",
                                                     {e2e::basic_authorization("admin", password)}, "");
  EXPECT_EQ(200, opened.status);

  server.send_signal(SIGINT);
  // Both drivers see the end of the stream, without a word.
  EXPECT_EQ("", logged_in.read_to_end());
  EXPECT_EQ("", half_way.read_to_end());
  const test_support::child_result_t res = server.finish();
  EXPECT_EQ(0, res.exit_code) << res.err;
  EXPECT_EQ("", e2e::without_secret_warning(res.err));
  const std::vector<std::string> lines = e2e::split_lines(res.out);
  const auto first = std::find(lines.begin(), lines.end(), shutdown_lines[0]);
  ASSERT_NE(lines.end(), first) << res.out;
  EXPECT_EQ(shutdown_lines, std::vector<std::string>(first, lines.end())) << res.out;
}

}  // namespace client_ports_test
}  // namespace

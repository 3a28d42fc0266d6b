// Tests of the administrative HTTP stack on a loopback port: which application each path reaches, and a whole HTTP
// query session (log in, query, close) over real connections.
#include "frontend/driver/administrative_http_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "frontend/driver/http_endpoint_test_util.hpp"
#include "frontend/driver/server.hpp"
#include "frontend/http/http.hpp"
#include "frontend/query_server.hpp"
#include "io/network/tcp_conn.hpp"
#include "query/ql2.pb.h"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace administrative_http_server_test {

using test_support::basic_credentials;
using test_support::decode_frame;
using test_support::query_body;
using test_support::start_query;

const std::set<ip_address_t> loopback = {ip_address_t("127.0.0.1")};

// An answer that cannot be parsed leaves code at 0, body empty and the whole raw text in head.
struct http_reply_t {
  int code;
  std::string head;
  std::string body;
};

// Sends the request text on a new connection and reads the whole answer, until the server closes.
http_reply_t round_trip(int port, const std::string &request) {
  // One 30-second limit covers the connect, the write and all the reads together.
  signal_timer_t give_up(30000);
  linux_tcp_conn_t conn(ip_address_t("127.0.0.1"), port, &give_up);
  conn.write(request.data(), request.size(), &give_up);
  std::string answer;
  try {
    char buffer[4096];
    // The loop has no exit but the exception thrown when the connection closes, so it relies on
    // the server closing after its answer. The check of give_up below tells such a close from a
    // run into the time limit.
    for (;;) {
      const size_t n = conn.read_some(buffer, sizeof(buffer), &give_up);
      answer.append(buffer, n);
    }
  } catch (const tcp_conn_read_closed_exc_t &) {
  }
  EXPECT_FALSE(give_up.is_pulsed());
  http_reply_t reply{0, answer, ""};
  const size_t end = answer.find("\r\n\r\n");
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
    ADD_FAILURE() << "not an HTTP answer: " << answer;
    return reply;
  }
  // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" yields "200" from offset 9. The check
  // above has made sure of that prefix.
  reply.code = std::stoi(answer.substr(9, 3));
  reply.head = answer.substr(0, end);
  reply.body = answer.substr(end + 4);
  return reply;
}

std::string get(const std::string &target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Content-Length follows extra_headers directly, so each extra header must bring its own trailing
// \r\n.
std::string post(const std::string &target, const std::string &body, const std::string &extra_headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The stack over a web-static directory that holds only the console's page; with kite_iterations, the endpoint
// knows the slow user "kite".
template <class callable_t>
void with_stack(callable_t &&body, int32_t kite_iterations = 0) {
  // The pool has a single thread, so the servers and the test body take turns on it as coroutines:
  // a body that blocked the thread instead of waiting as a coroutine would stall the server it is
  // talking to.
  run_in_thread_pool(
      [&] {
        // Order matters from here to the stack: each object is built from earlier ones, and
        // destruction runs in reverse, so the stack goes before the query server and the page's
        // directory.
        test_support::temp_dir_t web;
        std::ofstream(web.path() + "/index.html") << "<html>console</html>";
        test_support::endpoint_context_t env(kite_iterations);
        server_config_map_client_t names;
        qmo_query_server_t query_server(loopback, 0, &env.context, &names, server_id_t::generate_server_id());
        administrative_http_server_t stack(loopback, 0, query_server.get_query_server(), web.path());
        // Port 0 lets the system choose a free port, so the body must be given the port really
        // bound.
        ASSERT_NE(0, stack.get_port());
        body(stack.get_port());
      },
      1);
}

TEST(AdministrativeHttpServerTest, EachPathReachesItsApplication) {
  struct case_t {
    std::string target;
    int code;
    std::string body;
  };
  // Paths are matched with case: "/AJAX/quql" falls through to the file app and gets 403, while
  // "/ajax/QUQL" enters the router and gets 404. All requests here are GETs, which is why
  // open-new-connection asks for a conn_id instead of logging in. In the last case the missing
  // body is refused before the unknown id 5 matters.
  const std::vector<case_t> cases = {
      // The file app, with the whole path.
      {"/", 200, "<html>console</html>"},
      {"/index.html", 200, "<html>console</html>"},
      {"/AJAX/quql", 403, ""},
      {"/quql", 403, ""},
      // The router of /ajax, which has no default.
      {"/ajax", 404, ""},
      {"/ajax/", 404, ""},
      {"/ajax/other", 404, ""},
      {"/ajax/QUQL", 404, ""},
      // The endpoint.
      {"/ajax/quql", 400, "Required parameter \"conn_id\" missing\n"},
      {"/ajax/quql/", 400, "Required parameter \"conn_id\" missing\n"},
      {"/ajax/quql/open-new-connection", 400, "Required parameter \"conn_id\" missing\n"},
      {"/ajax/quql?conn_id=5", 400, "Client is buggy (request too small)."},
  };
  with_stack([&](int port) {
    for (const case_t &k : cases) {
      const http_reply_t reply = round_trip(port, get(k.target));
      EXPECT_EQ(k.code, reply.code) << k.target << "\n" << reply.head;
      EXPECT_EQ(k.body, reply.body) << k.target;
    }
  });
}

// The steps share one connection id and depend on their order: log in, query, provoke errors,
// query again, close, then query the closed id.
TEST(AdministrativeHttpServerTest, AQuerySessionOverHttp) {
  with_stack([](int port) {
    const http_reply_t refused = round_trip(port, post("/ajax/quql/open-new-connection", ""));
    EXPECT_EQ(401, refused.code);
    EXPECT_NE(std::string::npos, refused.head.find("www-authenticate: Basic realm=\"Quillmoor\"")) << refused.head;
    const http_reply_t wrong = round_trip(
        port, post("/ajax/quql/open-new-connection", "", "Authorization: " + basic_credentials("heron", "x") + "\r\n"));
    EXPECT_EQ(401, wrong.code);

    const std::string authorization = "Authorization: " + basic_credentials("heron", "plover") + "\r\n";
    const http_reply_t opened = round_trip(port, post("/ajax/quql/open-new-connection", "", authorization));
    ASSERT_EQ(200, opened.code) << opened.head;
    EXPECT_NE(std::string::npos, opened.head.find("content-type: text/plain")) << opened.head;
    // The reply's whole body is the connection id, with no framing around it. A second login with
    // the same credentials must yield a different one.
    const std::string id = opened.body;
    ASSERT_EQ(24u, id.size());
    const http_reply_t again = round_trip(port, post("/ajax/quql/open-new-connection", "", authorization));
    EXPECT_NE(id, again.body);

    // The id goes into the query string as it is.
    const http_reply_t answered =
        round_trip(port, post("/ajax/quql?conn_id=" + id, query_body(3, start_query("[2, [7]]"))));
    ASSERT_EQ(200, answered.code) << answered.head;
    EXPECT_NE(std::string::npos, answered.head.find("content-type: application/octet-stream")) << answered.head;
    const test_support::reply_frame_t frame = decode_frame(answered.body);
    EXPECT_EQ(3, frame.token);
    EXPECT_EQ(Response::SUCCESS_ATOM, frame.type());
    EXPECT_EQ("[[7]]", frame.member("r"));
    // The size is asked only once "p" is known to be an array, and the ASSERT stops the test
    // before the next line could index a missing element.
    ASSERT_TRUE(frame.object["p"].IsArray() && frame.object["p"].Size() == 1) << frame.member("p");
    EXPECT_TRUE(frame.object["p"][0]["duration(ms)"].IsNumber()) << frame.member("p");

    // Refusals and errors on the open connection, which each leave it open.
    struct case_t {
      std::string body;
      int code;
      std::string text;
    };
    // Two layers refuse differently. Seven bytes are too few for a request and a noreply query is
    // not accepted, so both get a plain-text 400. An empty query text under token 6 passes those
    // checks and fails in parsing, so it is answered with 200 and an error frame that carries the
    // token.
    const std::vector<case_t> cases = {
        {"1234567", 400, "Client is buggy (request too small)."},
        {query_body(6, start_query("1", R"js("noreply": true)js")), 400,
         "noreply queries are not supported over HTTP\n"},
        {query_body(6, ""), 200, R"js(["Client is buggy (failed to deserialize query)."])js"},
    };
    for (const case_t &k : cases) {
      const http_reply_t reply = round_trip(port, post("/ajax/quql?conn_id=" + id, k.body));
      ASSERT_EQ(k.code, reply.code) << k.text;
      if (k.code == 400) {
        EXPECT_NE(std::string::npos, reply.head.find("content-type: application/text")) << reply.head;
        EXPECT_EQ(k.text, reply.body);
      } else {
        const test_support::reply_frame_t error = decode_frame(reply.body);
        EXPECT_EQ(6, error.token);
        EXPECT_EQ(Response::CLIENT_ERROR, error.type());
        EXPECT_EQ(k.text, error.member("r"));
      }
    }

    // So does its percent-encoded form, which browsers send.
    const http_reply_t encoded =
        round_trip(port, post("/ajax/quql?conn_id=" + percent_escape(id), query_body(5, start_query("[2, [8]]"))));
    ASSERT_EQ(200, encoded.code) << encoded.head;
    EXPECT_EQ("[[8]]", decode_frame(encoded.body).member("r"));

    EXPECT_EQ(200, round_trip(port, post("/ajax/quql/close-connection?conn_id=" + percent_escape(id), "")).code);
    const http_reply_t closed =
        round_trip(port, post("/ajax/quql?conn_id=" + id, query_body(4, start_query("[2, [7]]"))));
    // A closed id is reported inside the frame, not by the HTTP status, so the code is still 200.
    ASSERT_EQ(200, closed.code);
    EXPECT_EQ(R"js(["This HTTP connection is not open."])js", decode_frame(closed.body).member("r"));
  });
}

// Rests on timing: with 1 << 20 (1,048,576) iterations, a check of kite's password must outlast
// the 200 ms pause and the page request together.
TEST(AdministrativeHttpServerTest, FailedLoginsDoNotHoldUpOtherRequests) {
  // Each wrong password for "kite" takes long to check; while the checks run, the console's page is served.
  constexpr int logins = 2;
  with_stack(
      [](int port) {
        // The coroutines hold references to these locals, so the body must not return before both
        // logins have been answered. The plain counter needs no lock, since everything runs on one
        // thread.
        int refused = 0;
        cond_t all_refused;
        const std::string wrong = "Authorization: " + basic_credentials("kite", "plummet") + "\r\n";
        for (int i = 0; i < logins; ++i) {
          coro_t::spawn_sometime([&] {
            EXPECT_EQ(401, round_trip(port, post("/ajax/quql/open-new-connection", "", wrong)).code);
            // The second refusal brings the count to 2 and pulses the condition, once.
            if (++refused == logins)
              all_refused.pulse();
          });
        }
        // Time for the logins to reach the server.
        signal_timer_t settle(200);
        settle.wait_lazily_unordered();
        EXPECT_EQ(200, round_trip(port, get("/index.html")).code);
        // Zero means that neither login had been answered when the page arrived, so the page did
        // not wait its turn behind them.
        EXPECT_EQ(0, refused) << "the page was served only after a login was refused";
        all_refused.wait_lazily_unordered();
      },
      1 << 20);
}

}  // namespace administrative_http_server_test
}  // namespace

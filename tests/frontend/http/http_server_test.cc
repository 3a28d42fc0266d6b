// The HTTP server over real loopback connections: the request parser's edge cases, the refusals with their status
// lines, the size bounds, bodies framed by Content-Length, the order of written headers, the Safari rule, and how a
// connection ends when the client goes quiet or the server shuts down.

#include "frontend/http/http_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "frontend/http/http_test_client.hpp"
#include "io/network/network_errors.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace http_server_test {

using http_test::answer_t;
using http_test::send_pieces;
using http_test::send_request;

// Keeps every request it is given and answers with a fixed response.
class recording_app_t : public http_app_t {
 public:
  // A test that needs another answer replaces the whole reply before the server starts, as the
  // header order and gzip tests do.
  recording_app_t() : reply(200, "text/plain", "ok") {}
  void handle(const http_req_t &request, http_res_t *result, const signal_t *) override {
    // The request is copied, so tests can inspect it after the connection that carried it is gone.
    // The reply is copied out too and stays unchanged for the next request.
    requests.push_back(request);
    *result = reply;
  }
  // Grows by one entry per handled request, in order of arrival, and is not emptied here. A test
  // that looks at entry 0 once per case has to clear it first.
  std::vector<http_req_t> requests;
  http_res_t reply;
};

// Runs body against a live server that exists only for the length of that call. The server is a
// local of the lambda, so it is destroyed before this function returns. The app must outlive the
// call, and checks placed after it look at an app whose server has already shut down.
void with_server(http_app_t *app, const std::function<void(int port)> &body, int64_t request_deadline_ms = 60000) {
  run_in_thread_pool(
      [&] {
        // Port 0 lets the system choose a free port, so tests do not collide over a fixed one. The
        // chosen port is known only once the server is constructed, which is why body receives it
        // as an argument.
        http_server_t server({ip_address_t("127.0.0.1")}, 0, app, request_deadline_ms);
        body(server.get_port());
      },
      1);
}

TEST(HttpServer, ParsesRequests) {
  struct case_t {
    std::string raw;
    http_method_t method;
    std::string path;
    // Compared as a whole map, so an unexpected extra parameter fails the case just as a missing
    // one does. The same goes for headers below.
    std::map<std::string, std::string> query_params;
    std::string version;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  const http_method_t GET = http_method_t::GET;
  // In "/x?a&&=z" the pieces are "a", an empty one and "=z". The empty piece stores an empty name
  // with an empty value, and "=z" then loses because that name is already taken. The last case
  // holds a NUL, so its strings carry explicit lengths: 17 bytes of request line, 19 of header, 2
  // of empty line and 4 of body make 42.
  const case_t cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", GET, "/", {}, "1.1", {}, ""},
      {"HEAD /h HTTP/1.0\r\n\r\n", http_method_t::HEAD, "/h", {}, "1.0", {}, ""},
      {"POST /p HTTP/1.1\r\n\r\n", http_method_t::POST, "/p", {}, "1.1", {}, ""},
      {"PUT /p HTTP/1.1\r\n\r\n", http_method_t::PUT, "/p", {}, "1.1", {}, ""},
      {"DELETE /p HTTP/1.1\r\n\r\n", http_method_t::DELETE, "/p", {}, "1.1", {}, ""},
      {"TRACE /p HTTP/1.1\r\n\r\n", http_method_t::TRACE, "/p", {}, "1.1", {}, ""},
      {"OPTIONS /p HTTP/1.1\r\n\r\n", http_method_t::OPTIONS, "/p", {}, "1.1", {}, ""},
      {"CONNECT /p HTTP/1.1\r\n\r\n", http_method_t::CONNECT, "/p", {}, "1.1", {}, ""},
      {"PATCH /p HTTP/1.1\r\n\r\n", http_method_t::PATCH, "/p", {}, "1.1", {}, ""},
      // Query parameters: first value wins, no "=" gives an empty value, nothing is decoded.
      {"GET /x?a=1&a=2&b HTTP/1.1\r\n\r\n", GET, "/x", {{"a", "1"}, {"b", ""}}, "1.1", {}, ""},
      {"GET /x?v=%20+1&w=a=b HTTP/1.1\r\n\r\n", GET, "/x", {{"v", "%20+1"}, {"w", "a=b"}}, "1.1", {}, ""},
      {"GET /x? HTTP/1.1\r\n\r\n", GET, "/x", {}, "1.1", {}, ""},
      {"GET /x?a&&=z HTTP/1.1\r\n\r\n", GET, "/x", {{"a", ""}, {"", ""}}, "1.1", {}, ""},
      {"GET /x?a=1? HTTP/1.1\r\n\r\n", GET, "/x", {{"a", "1?"}}, "1.1", {}, ""},
      // Blanks between the words are passed over; the rest of the line after "HTTP/" is the version.
      {"GET   /x    HTTP/2\r\n\r\n", GET, "/x", {}, "2", {}, ""},
      {"GET /x HTTP/1.1 extra\r\n\r\n", GET, "/x", {}, "1.1 extra", {}, ""},
      {"GET /x FOO/1.1\r\n\r\n", GET, "/x", {}, "", {}, ""},
      {"GET /x \r\n\r\n", GET, "/x", {}, "", {}, ""},
      // Header lines: lower-cased names, first value wins, leading blanks of the value go, trailing ones stay.
      {"GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\nX-A:   v \r\n\r\n",
       GET,
       "/",
       {},
       "1.1",
       {{"host", "a"}, {"x-a", "v "}},
       ""},
      {"GET / HTTP/1.1\r\nX-Empty:\r\nName : v\r\nX-Colon: a:b\r\n\r\n",
       GET,
       "/",
       {},
       "1.1",
       {{"x-empty", ""}, {"name ", "v"}, {"x-colon", "a:b"}},
       ""},
      {"GET / HTTP/1.1\r\nX-Tab:\tv\r\n\r\n", GET, "/", {}, "1.1", {{"x-tab", "\tv"}}, ""},
      // A folded continuation line is a header line of its own: its name keeps the leading blanks.
      {"GET / HTTP/1.1\r\nX: a\r\n\tfolded: b\r\n c:d\r\n\r\n",
       GET,
       "/",
       {},
       "1.1",
       {{"x", "a"}, {"\tfolded", "b"}, {" c", "d"}},
       ""},
      // Only CR LF ends a line: a lone CR and a bare LF stay inside it.
      {"GET / HTTP/1.1\r\nX: a\rb\r\nY: c\nZ: d\r\n\r\n", GET, "/", {}, "1.1", {{"x", "a\rb"}, {"y", "c\nZ: d"}}, ""},
      // Bodies framed by Content-Length; bytes after it are not read.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       http_method_t::POST,
       "/",
       {},
       "1.1",
       {{"content-length", "5"}},
       "hello"},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcd",
       http_method_t::POST,
       "/",
       {},
       "1.1",
       {{"content-length", "2"}},
       "ab"},
      {"POST / HTTP/1.1\r\ncontent-length: +3 \r\n\r\nxyz",
       http_method_t::POST,
       "/",
       {},
       "1.1",
       {{"content-length", "+3 "}},
       "xyz"},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       http_method_t::POST,
       "/",
       {},
       "1.1",
       {{"content-length", "0"}},
       ""},
      {"POST / HTTP/1.1\r\n\r\nignored", http_method_t::POST, "/", {}, "1.1", {}, ""},
      {std::string("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\0\r\n\xff", 42),
       http_method_t::POST,
       "/",
       {},
       "1.1",
       {{"content-length", "4"}},
       std::string("\0\r\n\xff", 4)},
  };
  recording_app_t app;
  with_server(&app, [&](int port) {
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.raw);
      // The server and the app are shared by all the cases, so without this the entry checked
      // below would stay that of the first case.
      app.requests.clear();
      const answer_t answer = send_request(port, c.raw);
      // The client keeps its side open, so the close seen here is the server's own: a connection
      // carries one request and ends after the answer.
      EXPECT_TRUE(answer.closed_by_server);
      // A failed ASSERT returns from the lambda only, which ends the remaining cases and keeps the
      // access to entry 0 from running on an empty vector.
      ASSERT_EQ(1u, app.requests.size());
      const http_req_t &request = app.requests[0];
      EXPECT_EQ(c.method, request.method);
      EXPECT_EQ(c.path, request.resource.as_string());
      EXPECT_EQ(c.query_params, request.query_params);
      EXPECT_EQ(c.version, request.version);
      EXPECT_EQ(c.headers, request.header_lines);
      EXPECT_EQ(c.body, request.body);
      EXPECT_EQ(ip_address_t("127.0.0.1"), request.peer.ip());
      // The client's port is picked by the system for each connection, so the test can only
      // require that some port was recorded.
      EXPECT_NE(0, request.peer.port().value());
      // An HTTP/1.0 request is answered as HTTP/1.0, every other as HTTP/1.1.
      EXPECT_EQ(c.version == "1.0" ? "HTTP/1.0 200 OK" : "HTTP/1.1 200 OK", answer.status_line);
      EXPECT_EQ("ok", answer.body);
    }
  });
}

// Each case must be turned down by the server itself, with the right status and without reaching
// the application. The Content-Length cases mark where the parser is strict: "-0" is refused
// although its value is zero, while the test above accepts "+3 " with its sign and trailing blank.
TEST(HttpServer, RefusesMalformedAndOversizedRequests) {
  // The path alone is 8201 bytes, already more than the 8192 allowed for the whole request line.
  const std::string long_path = "/" + std::string(8200, 'a');
  const std::string big_headers = [] {
    std::string headers;
    // Builds many short lines, the first of them 107 bytes, until the total reaches 70000. No
    // single line is large, so this case shows that the sum is bounded; the X-Big case does the
    // same with one long line.
    for (int i = 0; headers.size() < 70000; ++i)
      headers += "X-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    return headers;
  }();
  // 134217736 is the smallest length refused with 413; the test of partial bodies below shows that
  // 134217735 is still waited for. The 9000 letters "G" have no line end at all, so the 414 must
  // come without waiting for one. Blanks between the words and the text after "HTTP/" count
  // towards the length of the request line as well.
  const std::pair<std::string, int> cases[] = {
      {"get / HTTP/1.1\r\n\r\n", 400},
      {"BREW / HTTP/1.1\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\n\r\n", 400},
      {"GET ?a=1 HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n", 400},
      // Folding without a colon on the continuation line.
      {"GET / HTTP/1.1\r\nX-Long: a\r\n  b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 134217736\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"GET " + long_path + " HTTP/1.1\r\n\r\n", 414},
      {std::string(9000, 'G'), 414},
      {"GET / " + std::string(9000, ' ') + "HTTP/1.1\r\n\r\n", 414},
      {"GET / HTTP/1.1" + std::string(9000, 'x') + "\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\n" + big_headers + "\r\n", 431},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n", 431},
  };
  recording_app_t app;
  with_server(&app, [&](int port) {
    for (const auto &[raw, code] : cases) {
      // Some cases are about 70000 bytes long, so the trace shows only their start; a shorter
      // request is shown whole.
      SCOPED_TRACE(raw.substr(0, 80));
      const answer_t answer = send_request(port, raw);
      EXPECT_TRUE(answer.closed_by_server);
      // The phrase comes from the server's own table, so this line checks the code and the format
      // but would not notice a wrong phrase. The 414 and 431 phrases are spelled out in the test
      // of the exact bounds.
      EXPECT_EQ("HTTP/1.1 " + std::to_string(code) + " " + http_status_phrase(code), answer.status_line);
      EXPECT_TRUE(answer.header_lines.empty());
      EXPECT_EQ("", answer.body);
    }
    EXPECT_TRUE(app.requests.empty());
  });
}

// Each request carries 4 MiB beyond what is needed to refuse it. The client's write may fail
// halfway; send_pieces swallows that error and goes on to read, so a status line that arrives
// intact shows that the answer survived.
TEST(HttpServer, ARefusalReachesAClientThatIsStillSending) {
  // The client sends much more than the server reads before it refuses; the answer must still arrive rather than
  // be lost to a reset of the connection.
  const std::pair<std::string, int> cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 200000000\r\n\r\n" + std::string(4 << 20, 'b'), 413},
      {"GET /" + std::string(4 << 20, 'p'), 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(4 << 20, 'h'), 431},
      {"get / HTTP/1.1\r\n\r\n" + std::string(4 << 20, 'x'), 400},
  };
  recording_app_t app;
  with_server(&app, [&](int port) {
    for (const auto &[raw, code] : cases) {
      SCOPED_TRACE(code);
      const answer_t answer = send_request(port, raw);
      EXPECT_EQ("HTTP/1.1 " + std::to_string(code) + " " + http_status_phrase(code), answer.status_line);
    }
  });
  EXPECT_TRUE(app.requests.empty());
}

TEST(HttpServer, RequestsRightAtTheBoundsAreServed) {
  // A request line of exactly 8192 bytes, and a header section of exactly 65536 bytes with its empty line.
  const std::string line_start = "GET /";
  const std::string line_end = " HTTP/1.1";
  // The fixed parts take 5 and 9 bytes, which leaves 8178 letters. "GET " with 4, the path with
  // 8179 and the end with 9 add up to 8192; the CR LF that follows is not part of the count.
  const std::string path = "/" + std::string(8192 - line_start.size() - line_end.size(), 'p');
  // Lines of 1005 bytes, then one that fills the section up to its empty line.
  const size_t header_room = 65536 - 2;
  std::string headers;
  // The loop stops after 65 lines, or 65325 bytes, with 209 left. A line is added only while more
  // than 1100 bytes remain, so at least 96 are left at the end and the subtraction of 5 below
  // cannot wrap around.
  while (header_room - headers.size() > 1100) {
    headers += "X: " + std::string(1000, 'v') + "\r\n";
  }
  // The 5 bytes are "X: " and CR LF. With 209 bytes left the value gets 204 letters, and the
  // section ends exactly at header_room.
  headers += "X: " + std::string(header_room - headers.size() - 5, 'v') + "\r\n";
  ASSERT_EQ(header_room, headers.size());
  recording_app_t app;
  with_server(&app, [&](int port) {
    EXPECT_EQ("HTTP/1.1 200 OK", send_request(port, "GET " + path + line_end + "\r\n\r\n").status_line);
    EXPECT_EQ("HTTP/1.1 200 OK", send_request(port, "GET / HTTP/1.1\r\n" + headers + "\r\n").status_line);
    // One byte more of either is refused.
    EXPECT_EQ("HTTP/1.1 414 URI Too Long", send_request(port, "GET " + path + "p" + line_end + "\r\n\r\n").status_line);
    // The extra "Y" turns the first name into "YX" and the section into 65537 bytes. The remaining
    // lines all repeat the name "X", so repeated headers count towards the size even though only
    // the first value is kept.
    EXPECT_EQ("HTTP/1.1 431 Request Header Fields Too Large",
              send_request(port, "GET / HTTP/1.1\r\nY" + headers + "\r\n").status_line);
  });
  // Only the two requests at the bounds reached the application, and the requests one byte longer
  // did not. The order is that of sending, so entry 0 is the one with the long path.
  ASSERT_EQ(2u, app.requests.size());
  EXPECT_EQ(path, app.requests[0].resource.as_string());
}

// The headers are added in an order that is neither sorted nor lower-case, so the expected text
// can only come from the server's own ordering and lower-casing.
TEST(HttpServer, WritesHeadersInNameOrderAndTheVersionOfTheRequest) {
  recording_app_t app;
  app.reply = http_res_t(404);
  app.reply.add_header_line("X-Zed", "z");
  app.reply.add_header_line("Expires", "e");
  app.reply.add_header_line("Content-Type", "text/html");
  app.reply.add_header_line("A-First", "a");
  app.reply.body = "not here";
  with_server(&app, [&](int port) {
    const answer_t answer = send_request(port, "GET / HTTP/1.0\r\n\r\n");
    // Comparing the raw bytes also rules out anything the server might add by itself: this small
    // answer carries no content-length, and its end is marked by the close.
    EXPECT_EQ(
        "HTTP/1.0 404 Not Found\r\n"
        "a-first: a\r\n"
        "content-type: text/html\r\n"
        "expires: e\r\n"
        "x-zed: z\r\n"
        "\r\n"
        "not here",
        answer.raw);
  });
}

TEST(HttpServer, TheStatusLineNamesHttp10OrHttp11AndNothingOfTheRequest) {
  // Only a version of exactly "1.0" selects HTTP/1.0. "HTTP/1.0 " with a trailing blank has the
  // version "1.0 " and is answered as HTTP/1.1, and so is "1.0" followed by a bare LF and more
  // text.
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/2\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.0 \r\n\r\n", "HTTP/1.1 200 OK"},
      // A bare LF does not end the request line; it must not reach the answer and start a header line there.
      {"GET / HTTP/1.1\nSet-Cookie: session=stolen\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.0\nSet-Cookie: session=stolen\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\rSet-Cookie: session=stolen\r\n\r\n", "HTTP/1.1 200 OK"},
      // Refused after the request line was read.
      {"GET / HTTP/1.1\nSet-Cookie: session=stolen\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  recording_app_t app;
  with_server(&app, [&](int port) {
    for (const auto &[raw, status_line] : cases) {
      SCOPED_TRACE(raw);
      const answer_t answer = send_request(port, raw);
      EXPECT_EQ(status_line, answer.status_line);
      // Searching the raw answer catches the text even inside the status line, where a bare LF
      // would leave it, because the client splits lines at CR LF only. The search is
      // case-sensitive, so the next check looks for the lower-cased name the server would write
      // for a real header.
      EXPECT_EQ(std::string::npos, answer.raw.find("Set-Cookie")) << answer.raw;
      EXPECT_EQ(0u, answer.headers.count("set-cookie"));
    }
  });
}

TEST(HttpServer, CompressesLargeAnswersForClientsThatAcceptGzip) {
  // Each paragraph has 31 bytes, so the page ends up as 97 copies and 3007 bytes. It has to stay
  // below the 1 MiB that gunzip can hold.
  std::string page;
  while (page.size() < 3000) page += "<p>the same paragraph again</p>";
  recording_app_t app;
  app.reply = http_res_t(200, "text/html", page);
  with_server(&app, [&](int port) {
    // gzip stands second in the list, so the server has to look through all of the accepted
    // encodings and not just the first.
    const answer_t gzipped = send_request(port, "GET / HTTP/1.1\r\nAccept-Encoding: deflate, gzip\r\n\r\n");
    EXPECT_EQ("gzip", gzipped.headers.at("content-encoding"));
    // The length must be that of the compressed bytes on the wire, not that of the page.
    EXPECT_EQ(std::to_string(gzipped.body.size()), gzipped.headers.at("content-length"));
    EXPECT_EQ(page, http_test::gunzip(gzipped.body));

    // A quality of 0 means the client does not accept the encoding, so finding the word gzip in
    // the header is not enough to compress.
    const answer_t plain = send_request(port, "GET / HTTP/1.1\r\nAccept-Encoding: gzip;q=0\r\n\r\n");
    EXPECT_EQ(0u, plain.headers.count("content-encoding"));
    EXPECT_EQ(page, plain.body);
  });
}

TEST(HttpServer, SafariIsToldTheConnectionCloses) {
  // Chrome's agent string contains "Safari" as well, so that word alone must not trigger the
  // header. The last agent shows that the match depends on case.
  const std::pair<std::string, bool> agents[] = {
      {"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/16.0 Safari/605", true},
      {"Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36", false},
      {"Mozilla/5.0 Firefox/120.0", false},
      {"mozilla safari", false},
  };
  recording_app_t app;
  with_server(&app, [&](int port) {
    for (const auto &[agent, close] : agents) {
      SCOPED_TRACE(agent);
      // Served, and refused after the headers were read.
      for (const std::string extra : {"", "Content-Length: x\r\n"}) {
        // With the bad Content-Length the request is refused, yet the User-Agent has been parsed
        // by then, so the refusal must follow the same rule as a normal answer.
        const answer_t answer = send_request(port, "POST / HTTP/1.1\r\nUser-Agent: " + agent + "\r\n" + extra + "\r\n");
        EXPECT_EQ(extra.empty() ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request", answer.status_line);
        EXPECT_EQ(close ? 1u : 0u, answer.headers.count("connection")) << answer.raw;
        if (close) {
          EXPECT_EQ("close", answer.headers.at("connection"));
        }
      }
    }
    // A request without any User-Agent gets no connection header either.
    EXPECT_EQ(0u, send_request(port, "GET / HTTP/1.1\r\n\r\n").headers.count("connection"));
  });
}

TEST(HttpServer, ABodyIsWaitedFor) {
  recording_app_t app;
  with_server(&app, [&](int port) {
    // The body is complete after 3 + 1 + 1 bytes, the last of them being the first byte of the
    // third piece; " and more" lies beyond the announced length and is dropped.
    const answer_t answer = send_pieces(port, {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", "d", "e and more"});
    EXPECT_EQ("HTTP/1.1 200 OK", answer.status_line);
    ASSERT_EQ(1u, app.requests.size());
    EXPECT_EQ("abcde", app.requests[0].body);

    // The client stops short and closes its side: no answer, and the application never runs.
    for (const std::string partial :
         {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", "POST / HTTP/1.1\r\nContent-Length: 134217735\r\n\r\n",
          "GET / HTTP/1.1\r\nHost"}) {
      SCOPED_TRACE(partial);
      cond_t never;
      linux_tcp_conn_t conn(ip_address_t("127.0.0.1"), port, &never);
      conn.write(partial.data(), partial.size(), &never);
      // Closes only the sending side. The server sees the end of the input but could still write,
      // so an empty answer means that it chose to send none.
      conn.shutdown_write();
      const answer_t none = http_test::read_answer(&conn);
      EXPECT_TRUE(none.closed_by_server);
      EXPECT_EQ("", none.raw);
    }
    // The one request is the complete one from the start of the test.
    EXPECT_EQ(1u, app.requests.size());
  });
}

// The clients stop before sending anything, inside the request line and inside the body, so the 20
// ms deadline has to cover each stage of reading. They keep their side open and read for up to 20
// seconds, so a close within that time comes from the server.
TEST(HttpServer, AQuietClientIsDisconnected) {
  recording_app_t app;
  with_server(
      &app,
      [&](int port) {
        for (const std::string partial : {"", "GET / HTT", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"}) {
          SCOPED_TRACE(partial);
          const answer_t answer = send_request(port, partial);
          EXPECT_TRUE(answer.closed_by_server);
          EXPECT_EQ("", answer.raw);
        }
      },
      20);
  EXPECT_TRUE(app.requests.empty());
}

TEST(HttpServer, ATrickleOfBytesDoesNotPutTheDeadlineOff) {
  // One byte every 20 ms: far more often than the deadline, which must still end the connection.
  constexpr int64_t deadline_ms = 200;
  // 500 pauses of 20 ms take at least 10 seconds, against a deadline of 200 ms that passes after
  // about 10 pieces. At most 500 bytes are sent, which neither completes the body of 1000 nor
  // comes near the header limit, so only the deadline can end the connection.
  constexpr int max_pieces = 500;
  recording_app_t app;
  with_server(
      &app,
      [&](int port) {
        for (const std::string start : {"GET / HTTP/1.1\r\nX-Slow: ", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"}) {
          SCOPED_TRACE(start);
          cond_t never;
          linux_tcp_conn_t conn(ip_address_t("127.0.0.1"), port, &never);
          int sent = 0;
          // A closed connection shows up as a failed write, possibly some pieces after the close
          // itself. The exception leaves the loop with sent below the maximum, and that is what
          // the check after it relies on.
          try {
            conn.write(start.data(), start.size(), &never);
            for (; sent < max_pieces; ++sent) {
              signal_timer_t pause(20);
              pause.wait_lazily_unordered();
              conn.write("a", 1, &never);
            }
          } catch (const tcp_conn_write_closed_exc_t &) {
          }
          EXPECT_LT(sent, max_pieces) << "the server kept the connection for the whole trickle";
        }
      },
      deadline_ms);
  EXPECT_TRUE(app.requests.empty());
}

// Refuses a request without an Authorization header from its head, and reads no more of a body than the header
// X-Body-Limit allows.
class guarded_app_t : public http_app_t {
 public:
  // Decides between three outcomes: answer at once from the result filled in here, read the body
  // up to a limit, or read all of it. After the first, handle is not called for this request;
  // after the others, handle supplies the answer.
  http_head_decision_t handle_head(const http_req_t &head, http_res_t *result, const signal_t *) override {
    // Recorded before the decision, so heads also holds the refused requests, while requests holds
    // only those let through.
    heads.push_back(head);
    if (!head.has_header_line("authorization")) {
      *result = http_res_t(401);
      return http_head_decision_t::answered();
    }
    const std::optional<std::string> limit = head.find_header_line("x-body-limit");
    // std::stoll throws when the value does not start with a number; the tests here send only "3"
    // and "8".
    return limit.has_value() ? http_head_decision_t::read_body(std::stoll(*limit))
                             : http_head_decision_t::read_whole_body();
  }
  // Echoes the body, so a test can read from the answer how much of it the server passed on.
  void handle(const http_req_t &request, http_res_t *result, const signal_t *) override {
    requests.push_back(request);
    *result = http_res_t(200, "text/plain", request.body);
  }
  std::vector<http_req_t> heads;
  std::vector<http_req_t> requests;
};

TEST(HttpServer, TheApplicationSeesTheHeadBeforeTheBodyIsRead) {
  guarded_app_t app;
  with_server(&app, [&](int port) {
    // Refused from the head: the announced body is never waited for, and what the client sends of it is dropped.
    for (const std::string &body : {std::string(), std::string(4 << 20, 'b')}) {
      SCOPED_TRACE(body.size());
      // The announced 134217728 bytes never arrive in full, neither with an empty body nor with 4
      // MiB of it, so an answer can only come from a server that does not wait for them.
      const answer_t answer = send_request(port, "POST /up HTTP/1.1\r\nContent-Length: 134217728\r\n\r\n" + body);
      EXPECT_TRUE(answer.closed_by_server);
      EXPECT_EQ("HTTP/1.1 401 Unauthorized", answer.status_line);
    }
    EXPECT_TRUE(app.requests.empty());
    ASSERT_EQ(2u, app.heads.size());
    EXPECT_EQ("/up", app.heads[0].resource.as_string());
    // The head is handed over before any of the body is read, even though this client had sent 4
    // MiB of it.
    EXPECT_EQ("", app.heads[1].body);

    // Let through: the body as far as the application wants it.
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: x\r\nContent-Length: 6\r\n\r\nabcdef", "abcdef"},
        {"Authorization: x\r\nX-Body-Limit: 3\r\nContent-Length: 6\r\n\r\nabcdef", "abc"},
        {"Authorization: x\r\nX-Body-Limit: 8\r\nContent-Length: 6\r\n\r\nabcdef", "abcdef"},
        {"Authorization: x\r\nX-Body-Limit: 8\r\nContent-Length: 134217728\r\n\r\n0123456789", "01234567"},
    };
    // The application gets the smaller of its limit and the announced length: a limit of 3 cuts 6
    // bytes to "abc", and a limit of 8 leaves 6 bytes whole. In the last case 8 of the 10 bytes
    // sent are enough, and the rest of the announced length is not waited for.
    for (const auto &[rest, body] : cases) {
      SCOPED_TRACE(rest);
      const answer_t answer = send_request(port, "POST / HTTP/1.1\r\n" + rest);
      EXPECT_EQ("HTTP/1.1 200 OK", answer.status_line);
      EXPECT_EQ(body, answer.body);
    }
    EXPECT_EQ(4u, app.requests.size());
  });
}

// Signals that it runs, then waits for its interruptor.
class stalling_app_t : public http_app_t {
 public:
  // The local condition is never pulsed, so only the interruptor can end the wait. No result is
  // filled in, which leaves the server without an answer to send.
  void handle(const http_req_t &, http_res_t *, const signal_t *interruptor) override {
    entered.pulse_if_not_already_pulsed();
    cond_t never;
    wait_interruptible(&never, interruptor);
  }
  cond_t entered;
};

// Destroys one server while its application is running and another while it is still reading
// headers. The applications are declared first and so outlive both servers.
TEST(HttpServer, ShutdownEndsEveryConnectionWithoutAnAnswer) {
  run_in_thread_pool(
      [] {
        stalling_app_t stalling;
        recording_app_t recording;
        auto in_app = std::make_unique<http_server_t>(std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0, &stalling);
        auto in_parse =
            std::make_unique<http_server_t>(std::set<ip_address_t>{ip_address_t("127.0.0.1")}, 0, &recording);
        cond_t never;
        linux_tcp_conn_t app_client(ip_address_t("127.0.0.1"), in_app->get_port(), &never);
        app_client.write("GET / HTTP/1.1\r\n\r\n", 18, &never);
        linux_tcp_conn_t parse_client(ip_address_t("127.0.0.1"), in_parse->get_port(), &never);
        // These 16 bytes are the request line with its CR LF. The empty line that would end the
        // headers is missing, so the server keeps reading; the 18 bytes sent to the other server
        // include it.
        parse_client.write("GET / HTTP/1.1\r\n", 16, &never);
        // Without this wait the first server could be destroyed before the request had reached the
        // application, and the test would no longer cover a running handler.
        stalling.entered.wait_lazily_unordered();
        // Destroying the server has to interrupt the stalled handler; otherwise the handler would
        // wait forever and the test would hang here.
        in_app.reset();
        in_parse.reset();
        for (linux_tcp_conn_t *client : {&app_client, &parse_client}) {
          const answer_t answer = http_test::read_answer(client);
          EXPECT_TRUE(answer.closed_by_server);
          EXPECT_EQ("", answer.raw);
        }
        EXPECT_TRUE(recording.requests.empty());
      },
      1);
}

TEST(HttpServer, AnAddressInUseIsReported) {
  recording_app_t app;
  with_server(&app, [&](int port) {
    try {
      // The port belongs to the running first server, so the constructor itself must throw. The
      // bind error is reported to the caller directly and not later from a connection.
      http_server_t second({ip_address_t("127.0.0.1")}, port, &app);
      ADD_FAILURE() << "bound twice";
    } catch (const address_in_use_exc_t &e) {
      EXPECT_EQ("Could not bind to http port: The address at localhost:" + std::to_string(port) +
                    " is reserved or already in use",
                e.what());
    }
  });
}

}  // namespace http_server_test
}  // namespace

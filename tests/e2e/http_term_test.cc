// r.http on a real server against scripted HTTP servers on 127.0.0.1: documents, texts and binaries, failures as
// NON_EXISTENCE errors with their header and body, a body nested too deep, time limits, refused protocols, forms and
// JSON bodies, every option's refusal, the `connect` permission, and paging by Link headers and by page functions,
// with cookies kept between pages.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.hpp"
#include "e2e/served_table.hpp"
#include "e2e/server_process.hpp"
#include "support/http_stub.hpp"

namespace {
namespace http_term_test {

using e2e::driver_t;
using test_support::http_stub_request_t;
using test_support::http_stub_t;

// The server takes this as its initial password and the drivers log in with it, so both uses must
// stay the same string.
const char *const key = "fetching";

// Adds the quotes without escaping anything, so a JSON escape inside the string reaches the server
// as it was written.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Leaves the second argument out when no options are given, so the term then has no optional
// arguments at all. The URL goes in unescaped.
std::string http(const std::string &url, const std::string &options = "") {
  return "[153,[" + quoted(url) + "]" + (options.empty() ? "" : "," + options) + "]";
}

// The complete text of a successful reply. Comparisons with it are exact, so the value must be
// spelled with the server's own spacing and key order.
std::string atom(const std::string &value) { return R"js({"t":1,"r":[)js" + value + "]}"; }

// The complete text of a failed reply, with an empty backtrace. The message is pasted in
// unescaped, so quotes or line breaks in it have to be given as JSON escapes.
std::string error(const char *code, const std::string &message) {
  return std::string(R"js({"t":18,"e":)js") + code + R"js(,"r":[")js" + message + R"js("],"b":[]})js";
}

// What the scripted server answers, by path.
std::string answer(const http_stub_request_t &r) {
  // Drops the query string so that `/echo?a=x%20y&b=2` still selects `/echo`. Without a `?`, find
  // gives npos and substr keeps the whole target.
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path == "/doc")
    return http_stub_t::response(200, "application/json", "{\"a\":[1,2]}");
  if (path == "/text")
    return http_stub_t::response(200, "text/plain", "plain");
  if (path == "/missing")
    return http_stub_t::response(404, "text/plain", "nope");
  // Three seconds is twice the 1.5 second `timeout` the test gives, so the client has given up
  // before this answer is written. Bringing the two closer together would make the result depend
  // on timing.
  if (path == "/slow") {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return http_stub_t::response(200, "text/plain", "late");
  }
  // Reports the request as the server sent it, the target with its query string included. The
  // fields are joined by hand without escaping, so a header holding a quote would break the JSON.
  // The expected replies list the keys in sorted order, not in this one.
  if (path == "/echo")
    return http_stub_t::response(200, "application/json",
                                 "{\"method\":\"" + r.method + "\",\"target\":\"" + r.target + "\",\"type\":\"" +
                                     r.header("Content-Type") + "\",\"cookie\":\"" + r.header("Cookie") + "\"}");
  // Gives the request body back as plain text, which lets a test see the exact encoding of `data`.
  if (path == "/body")
    return http_stub_t::response(200, "text/plain", r.body);
  // The link is built from the request's Host header, so it leads back to this stub on whatever
  // port it listens. The two array elements arrive as two rows of the stream.
  if (path == "/page1")
    return http_stub_t::response(200, "application/json", "[1,2]",
                                 "Link: <http://" + r.header("Host") +
                                     "/page2>; rel=\"next\"\r\nSet-Cookie: visited=1; Path=/\r\n");
  // Its single row is the Cookie header received, which shows whether the cookie from /page1 came
  // along. It offers /page3 as well, so paging ends here just because of the limit; a further
  // request would add a row with `other`.
  if (path == "/page2")
    return http_stub_t::response(200, "application/json", "[\"" + r.header("Cookie") + "\"]",
                                 "Link: <http://" + r.header("Host") + "/page3>; rel=\"next\"\r\n");
  // One million nested arrays, well formed but far beyond the 500 levels that the expected error
  // names.
  if (path == "/deep")
    return http_stub_t::response(200, "application/json", std::string(1000000, '[') + std::string(1000000, ']'));
  // A redirect from HTTP to a file URL: the protocol check has to hold for the target of a
  // redirect too, not just for the URL in the term.
  if (path == "/to-file")
    return http_stub_t::response(302, "", "", "Location: file:///etc/passwd\r\n");
  // Other paths, such as /p and /q of the paging test, get their own target back, so each row
  // tells which URL was requested.
  return http_stub_t::response(200, "application/json", "{\"other\":\"" + r.target + "\"}");
}

// googletest builds a new fixture for each test, so each one has its own stub, directory and
// server, and the request counts start from zero.
class HttpTerm : public testing::Test {
 protected:
  // The scripted servers listen on a loopback address.
  void SetUp() override { server_ = dir_.start({}, {"--quql-http-allow-local"}); }
  // Hands the server over before the members are destroyed, so it is stopped while the stub and
  // its directory still exist.
  void TearDown() override { e2e::stop_cleanly(std::move(server_)); }
  // The directory's offset shifts the port from 28015, and the drivers must connect to the shifted
  // one.
  int port() const { return 28015 + dir_.offset(); }
  std::string url(const std::string &path) const { return stub_.url(path); }

  http_stub_t stub_{&answer};
  e2e::server_dir_t dir_{{"--initial-password", key}};
  std::unique_ptr<e2e::server_process_t> server_;
};

TEST_F(HttpTerm, ValuesAndFailures) {
  driver_t driver(port(), key);
  const std::string missing = driver.run(http(url("/missing")));
  // Compares just the beginning, up to the opening brace of the header object; the two searches
  // below pick single parts out of the rest. Header and body are printed as JSON inside a JSON
  // string, which is why their quotes and line breaks appear escaped.
  EXPECT_EQ(0u, missing.find(R"js({"t":18,"e":3100000,"r":["Error in HTTP GET of `)js" + url("/missing") +
                             "`: status code 404.\\nheader:\\n{"))
      << missing;
  EXPECT_NE(std::string::npos, missing.find("\\t\\\"content-type\\\": \\\"text/plain\\\"")) << missing;
  EXPECT_NE(std::string::npos, missing.find("\\nbody:\\n\\\"nope\\\"")) << missing;

  // Each term is paired with its whole reply. In the form case, {"k":"v","n":1.5,"z":null} is sent
  // as k=v&n=1.5&z=, null becoming an empty value. The same option on a PUT is sent as indented
  // JSON with a JSON content type. [2,[1]] is the term that makes the array [1], as a bare array
  // would itself be read as a term.
  struct case_t {
    std::string term;
    std::string answer;
  } cases[] = {
      {http(url("/doc")), atom("{\"a\":[1,2]}")},
      {http(url("/text")), atom("\"plain\"")},
      {http(url("/doc"), R"js({"result_format":"text"})js"), atom(R"js("{\"a\":[1,2]}")js")},
      {http(url("/text"), R"js({"result_format":"binary"})js"), atom(R"js({"$quql_type$":"BINARY","data":"cGxhaW4="})js")},
      {http(url("/doc"), R"js({"method":"HEAD"})js"), atom("null")},
      {http(url("/echo"), R"js({"params":{"a":"x y","b":2}})js"),
       atom(R"js({"cookie":"","method":"GET","target":"/echo?a=x%20y&b=2","type":""})js")},
      {http(url("/body"), R"js({"method":"POST","data":{"k":"v","n":1.5,"z":null}})js"), atom("\"k=v&n=1.5&z=\"")},
      {http(url("/body"), R"js({"method":"PUT","data":{"x":[2,[1]]}})js"), atom(R"js("{\n\t\"x\": [\n\t\t1\n\t]\n}")js")},
      {http(url("/echo"), R"js({"method":"PUT","data":{"x":[2,[1]]}})js"),
       atom(R"js({"cookie":"","method":"PUT","target":"/echo","type":"application/json"})js")},
      {http(url("/echo"), R"js({"header":{"Cookie":"c=1"}})js"),
       atom(R"js({"cookie":"c=1","method":"GET","target":"/echo","type":""})js")},
      {http(url("/slow"), R"js({"timeout":1.5})js"),
       error("3100000", "Error in HTTP GET of `" + url("/slow") + "`: timed out after 1.500 seconds.")},
      {http("file:///etc/passwd"), error("3100000", "Error in HTTP GET of `file:///etc/passwd`: Unsupported protocol.")},
      {http(url("/to-file")), error("3100000", "Error in HTTP GET of `" + url("/to-file") + "`: Unsupported protocol.")},
      {http(url("/doc"), R"js({"attempts":0})js"),
       error("3100000", "Error in HTTP GET of `" + url("/doc") + "`: could not perform, no attempts allowed.")},
      {http("http://127.0.0.1:1/", R"js({"attempts":1})js"),
       error("3100000", "Error in HTTP GET of `http://127.0.0.1:1/`: could not connect to server.")},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.answer, driver.run(c.term)) << c.term;

  // A body nested too deep to become a value fails its query, and the next request is answered.
  const std::string deep = driver.run(http(url("/deep")));
  // Checks the beginning, since the parser's message may go on. On a mismatch just 300 characters
  // are printed, because a reply carrying the body would be about two million long.
  EXPECT_EQ(0u, deep.find(R"js({"t":18,"e":3100000,"r":["Error in HTTP GET of `)js" + url("/deep") +
                          "`: failed to parse JSON response: Nested more than 500 levels deep."))
      << deep.substr(0, 300);
  EXPECT_EQ(atom("{\"a\":[1,2]}"), driver.run(http(url("/doc"))));
}

TEST_F(HttpTerm, OptionRefusals) {
  driver_t driver(port(), key);
  const std::string u = url("/doc");
  struct case_t {
    std::string options;
    std::string message;
  } cases[] = {
      {R"js({"method":"get"})js",
       "`method` (get) is not recognized (GET, HEAD, POST, PUT, PATCH and DELETE are allowed)."},
      {R"js({"data":"x"})js",
       "`data` should only be specified on a PUT, POST, PATCH, or DELETE request.  If you want URL parameters, use "
       "`params` instead."},
      {R"js({"method":"POST","data":[2,[1]]})js", "Expected `data` to be a STRING or OBJECT, but found ARRAY."},
      {R"js({"method":"POST","data":{"k":true}})js",
       "Expected `data.k` to be a NUMBER, STRING or NULL, but found BOOL."},
      {R"js({"result_format":"xml"})js",
       "`result_format` (xml) is not recognized, ('auto', 'json', 'jsonp', 'text', and 'binary' are allowed)."},
      {R"js({"params":[2,[1]]})js", "Expected `params` to be an OBJECT, but found ARRAY:\\n[\\n\\t1\\n]"},
      {R"js({"params":{"p":true}})js", "Expected `params.p` to be a NUMBER, STRING or NULL, but found BOOL:\\ntrue"},
      {R"js({"header":{"X":"a\nb"}})js", "A `header` item contains newline characters."},
      {R"js({"header":[2,["X: 1\r"]]})js", "A `header` item contains newline characters."},
      {R"js({"header":{"X":"a\u0000b"}})js", "A `header` item may not contain a NUL byte."},
      {R"js({"header":[2,["X\u0000: 1"]]})js", "A `header` item may not contain a NUL byte."},
      {R"js({"header":{"X":1}})js", "Expected `header.X` to be a STRING or NULL, but found NUMBER."},
      {R"js({"header":[2,[1]]})js", "Expected `header[0]` to be a STRING, but found NUMBER."},
      {R"js({"header":"X: 1"})js", "Expected `header` to be an ARRAY or OBJECT, but found STRING."},
      {R"js({"timeout":-1})js", "`timeout` may not be negative."},
      {R"js({"attempts":-1})js", "`attempts` may not be negative."},
      {R"js({"redirects":-1})js", "Integer too large: -1"},
      {R"js({"auth":"u"})js", "Expected `auth` to be an OBJECT, but found STRING."},
      {R"js({"auth":{"type":1}})js", "Expected `auth.type` to be a STRING, but found NUMBER."},
      {R"js({"auth":{"type":"x","user":"u"}})js", "`auth.pass` not found in the auth object."},
      {R"js({"auth":{"type":"x","user":"u","pass":2}})js", "Expected `auth.pass` to be a STRING, but found NUMBER."},
      {R"js({"auth":{"type":"x","user":"u","pass":"p"}})js",
       "`auth.type` is not recognized ('basic', and 'digest' are allowed)."},
      {R"js({"auth":{"user":"u\u0000x","pass":"p"}})js", "`auth.user` may not contain a NUL byte."},
      {R"js({"auth":{"type":"digest","user":"u","pass":"\u0000"}})js", "`auth.pass` may not contain a NUL byte."},
      {R"js({"page":null})js",
       "Cannot use `page` without specifying `page_limit` (a positive number performs that many requests, -1 is "
       "unlimited)."},
      {R"js({"page":"link-next","page_limit":-2})js", "`page_limit` should be greater than or equal to -1."},
      {R"js({"page":"link-prev","page_limit":1})js",
       "`page` method 'link-prev' not recognized, only 'link-next' is available."},
  };
  // The URL is one that answers normally, so a bad option that slipped through would give a result
  // or another error and fail the comparison.
  for (const case_t &c : cases) {
    const std::string answer = driver.run(http(u, c.options));
    // The closing quote and bracket after the message make it match in full, while the backtrace
    // behind it stays unchecked. These refusals carry 3000000, where failures of the request
    // itself carry 3100000.
    EXPECT_EQ(0u, answer.find(R"js({"t":18,"e":3000000,"r":[")js" + c.message + "\"]")) << c.options << "\n" << answer;
  }
  // libcurl would read the URL only up to the NUL byte.
  const std::string cut = driver.run(http(u + "\\u0000.elsewhere"));
  EXPECT_EQ(0u, cut.find(R"js({"t":18,"e":3000000,"r":["A URL may not contain a NUL byte."])js")) << cut;
  // None of them reached the server.
  EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(HttpTerm, ConnectPermission) {
  driver_t admin(port(), key);
  // Creates the user by inserting into the users table. Type 18 is the error reply, the same that
  // error() builds, so its absence means that the insert was not refused outright.
  ASSERT_EQ(std::string::npos,
            admin.run(R"js([56,[[15,[[14,["quillmoor"]],"users"]],{"id":"bob","password":"bob's"}]])js")
                .find(R"js("t":18)js"));
  driver_t bob(port(), "bob", "bob's");
  // Refused before any option is read, even a bad one.
  EXPECT_EQ(error("6000000", "User `bob` does not have the required `connect` permission."),
            bob.run(http(url("/doc"), R"js({"method":"bad"})js")));
  // The grant comes while bob's connection is already open, and the same connection is used again
  // below, so the permission has to take effect without a new login.
  ASSERT_EQ(std::string::npos, admin.run(R"js([188,["bob",{"connect":true}]])js").find(R"js("t":18)js"));
  EXPECT_EQ(atom("{\"a\":[1,2]}"), bob.run(http(url("/doc"))));
  // The stub saw just the permitted request; the refused one would have made this two.
  EXPECT_EQ(1u, stub_.requests().size());
}

TEST_F(HttpTerm, Paging) {
  driver_t driver(port(), key);
  // Link headers, with the cookie of the first page sent with the second; the limit stops before /page3.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "\"visited=1\""}),
            driver.read_all(http(url("/page1"), R"js({"page":"link-next","page_limit":2})js")));
  // One request for each page, /page1 and /page2. The stub keeps counting through the test, so the
  // next check expects the same number.
  EXPECT_EQ(2u, stub_.requests().size());
  // No request at all for a limit of 0.
  EXPECT_TRUE(driver.read_all(http(url("/page1"), R"js({"page":"link-next","page_limit":0})js")).empty());
  EXPECT_EQ(2u, stub_.requests().size());
  // A page function that gives parameters keeps the URL; one that gives null ends the paging.
  EXPECT_EQ((std::vector<std::string>{R"js({"other":"/p"})js", R"js({"other":"/p?page=2"})js"}),
            driver.read_all(http(url("/p"), R"js({"page":[69,[[2,[1]],{"params":{"page":2}}]],"page_limit":2})js")));
  // With -1 there is no limit, so the null from the function is what ends the paging after one
  // row.
  EXPECT_EQ((std::vector<std::string>{R"js({"other":"/q"})js"}),
            driver.read_all(http(url("/q"), R"js({"page":[69,[[2,[1]],null]],"page_limit":-1})js")));
  const std::string bad = driver.run(http(url("/q"), R"js({"page":[69,[[2,[1]],5]],"page_limit":-1})js"));
  EXPECT_NE(std::string::npos, bad.find("Expected `page` to return an OBJECT, but found NUMBER.")) << bad;
  // A page function may give the next URL as a plain string or in the `url` field of an object,
  // and both ways have to refuse the NUL byte.
  for (const char *next : {R"js("/\u0000")js", R"js({"url":"/\u0000"})js"}) {
    const std::string cut =
        driver.run(http(url("/q"), std::string(R"js({"page":[69,[[2,[1]],)js") + next + R"js(]],"page_limit":-1})js"));
    EXPECT_NE(std::string::npos, cut.find("A URL may not contain a NUL byte.")) << cut;
  }
  const std::string no_fields = driver.run(http(url("/q"), R"js({"page":[69,[[2,[1]],{"x":1}]],"page_limit":-1})js"));
  EXPECT_NE(std::string::npos, no_fields.find("OBJECT returned by `page` must contain `url` and/or `params` fields."))
      << no_fields;
  // Wraps the paged request in a changes term. `page` is what turns the result into a stream, the
  // case this refusal is about.
  const std::string changes = driver.run("[152,[" + http(url("/q"), R"js({"page":"link-next","page_limit":1})js") + "]]");
  EXPECT_NE(std::string::npos, changes.find("Cannot call `changes` on an HTTP stream.")) << changes;
}

}  // namespace http_term_test
}  // namespace

// What a worker makes of a response: header blocks (lower-cased names, later lines replacing earlier ones, links,
// malformed blocks and upgrades refused) and bodies by the JSON and JSONP rules, strict and lenient.

#include "extproc/http_response.hpp"

#include <gtest/gtest.h>

#include <string>

#include "extproc/curl_exc.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace http_response_test {

using test_support::to_json;

std::string header_json(const std::string &lines) {
  return to_json(parse_response_headers("HTTP/1.1 200 OK\r\n" + lines + "\r\n"));
}

std::string header_error(const std::string &block) {
  try {
    parse_response_headers(block);
  } catch (const curl_exc_t &e) {
    return e.what();
  }
  return "(no error)";
}

TEST(HttpResponse, HeaderBlocks) {
  EXPECT_EQ("{\"content-type\":\"text/plain\",\"x-a\":\"2\"}",
            header_json("Content-Type: text/plain\r\nX-A: 1\r\nx-a: 2\r\n"));
  EXPECT_EQ("{\"link\":{\"rel=\\\"last\\\"\":\"http://h/u2\",\"rel=\\\"next\\\"\":\"http://h/u1\"}}",
            header_json("Link: <http://h/u1>; rel=\"next\", <http://h/u2>; rel=\"last\"\r\n"));
  EXPECT_EQ("{}", header_json(""));
  EXPECT_EQ("failed to parse link header line: '<http://h/u1>'", header_error("HTTP/1.1 200 OK\r\nLink: <http://h/u1>\r\n\r\n"));
  EXPECT_EQ("upgrade header present in response headers",
            header_error("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"));
  const std::string garbage = "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n";
  EXPECT_EQ("unknown error when parsing response headers:\n" + garbage + "\n", header_error(garbage));
  // The parser stops at the first failure; a second block still parses.
  EXPECT_EQ("{\"x\":\"1\"}", header_json("X: 1\r\n"));
}

struct body_case_t {
  const char *text;
  bool jsonp;
  bool lenient;
  const char *body;  // the body's JSON, or "-" for none set
  const char *error;
};

TEST(HttpResponse, JsonAndJsonpBodies) {
  const body_case_t cases[] = {
      {"{\"a\":[1,2]}", false, false, "{\"a\":[1,2]}", ""},
      {"{\"a\":1} x", false, false, "\"{\\\"a\\\":1} x\"",
       "failed to parse JSON response: The document root must not be followed by other values."},
      {"", false, false, "\"\"", "failed to parse JSON response: The document is empty."},
      {"{\"a\":1} x", false, true, "-",
       "failed to parse JSON response: The document root must not be followed by other values."},
      {"cb({\"a\":1});", true, false, "{\"a\":1}", ""},
      {" obj.method ( [1,2] ) ", true, false, "[1,2]", ""},
      {"obj['key'](\"s\")", true, false, "\"s\"", ""},
      {"\xc3\xa9t\xc3\xa9(1)", true, false, "1", ""},
      {"not a call", true, false, "\"not a call\"", "failed to parse JSONP response"},
      {"not a call", true, true, "-", "failed to parse JSONP response"},
      // A strict failure of the JSON inside the call keeps that text as the body.
      {"cb({bad})", true, false, "\"{bad}\"", "failed to parse JSON response: Missing a name for object member."},
  };
  for (const body_case_t &c : cases) {
    http_request_result_t result;
    if (c.jsonp) {
      parse_jsonp_body(c.text, ql::configured_limits_t(), quql_version_t::LATEST, c.lenient, &result);
    } else {
      parse_json_body(c.text, ql::configured_limits_t(), quql_version_t::LATEST, c.lenient, &result);
    }
    EXPECT_EQ(c.error, result.error) << c.text;
    // A lenient failure leaves the body as it was: null.
    EXPECT_EQ(std::string(c.body) == "-" ? "null" : c.body, to_json(result.body)) << c.text;
  }
}

std::string nested(const std::string &open, const std::string &close, size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Arrays and objects nest at most 500 deep, however deep the text goes; the refusal keeps the text as the body.
TEST(HttpResponse, DeepJsonBodies) {
  const std::string too_deep = "failed to parse JSON response: Nested more than 500 levels deep.";
  const struct {
    std::string text;
    const char *error;
  } cases[] = {
      {nested("[", "]", 500), ""},
      {nested("{\"a\":", "}", 499).replace(499 * 5, 0, "{}"), ""},
      {nested("[", "]", 501), too_deep.c_str()},
      {nested("{\"a\":", "}", 500).replace(500 * 5, 0, "{}"), too_deep.c_str()},
      {nested("[", "]", 1000000), too_deep.c_str()},
      {nested("[{\"a\":", "}]", 500000), too_deep.c_str()},
  };
  for (const auto &c : cases) {
    http_request_result_t result;
    parse_json_body(c.text, ql::configured_limits_t(), quql_version_t::LATEST, false, &result);
    EXPECT_EQ(c.error, result.error) << c.text.substr(0, 20) << " (" << c.text.size() << " bytes)";
    EXPECT_EQ(*c.error == '\0' ? c.text : to_json(ql::datum_t(c.text)), to_json(result.body));
  }
}

TEST(HttpResponse, JsonBodiesKeepTheLimits) {
  http_request_result_t result;
  EXPECT_ANY_THROW(parse_json_body("[1,2,3]", ql::configured_limits_t(100, 2), quql_version_t::LATEST, false, &result));
  parse_json_body("[1,2]", ql::configured_limits_t(100, 2), quql_version_t::LATEST, false, &result);
  EXPECT_EQ("[1,2]", to_json(result.body));
}

}  // namespace http_response_test
}  // namespace

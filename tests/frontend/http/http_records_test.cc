// Request paths and their components, the request and response records, status phrases, HTTP dates and
// percent-encoding.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/http/http.hpp"

namespace {
namespace http_records_test {

// Collects what the iterator yields, from the first component to the end.
std::vector<std::string> components(const http_resource_t &resource) {
  std::vector<std::string> result;
  for (auto it = resource.begin(); it != resource.end(); ++it) {
    result.push_back(*it);
  }
  return result;
}

TEST(HttpResource, ComponentsKeepEmptyOnesAndTheRestOfAPathStartsAtItsSlash) {
  struct case_t {
    std::string path;
    // The text between slashes, still percent-encoded: "/a%2Fb" is one component, not two.
    std::vector<std::string> components;
    // as_string at each component in turn.
    std::vector<std::string> rests;
  };
  // Each slash starts a component, even an empty one, so "/a/" has two. For "/a//b" the iterator
  // stands at "a", the empty component and "b", and the rests from there are "/a//b", "//b" and
  // "/b".
  const case_t cases[] = {
      {"/", {""}, {"/"}},
      {"/a", {"a"}, {"/a"}},
      {"/a/", {"a", ""}, {"/a/", "/"}},
      {"/a//b", {"a", "", "b"}, {"/a//b", "//b", "/b"}},
      {"/ajax/quql/open", {"ajax", "quql", "open"}, {"/ajax/quql/open", "/quql/open", "/open"}},
      {"/a%2Fb", {"a%2Fb"}, {"/a%2Fb"}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.path);
    const http_resource_t resource(c.path);
    EXPECT_EQ(c.components, components(resource));
    EXPECT_EQ(c.path, resource.as_string());
    std::vector<std::string> rests;
    for (auto it = resource.begin(); it != resource.end(); ++it) {
      rests.push_back(resource.as_string(it));
    }
    EXPECT_EQ(c.rests, rests);
    // The end iterator is a valid argument and leaves nothing.
    EXPECT_EQ("", resource.as_string(resource.end()));
  }
}

TEST(HttpResource, ARestSharesThePathAndEndsWhereItEnds) {
  // Declared outside the block so that it is still there after the resource it is cut from has
  // been destroyed.
  http_resource_t rest;
  {
    const http_resource_t whole("/ajax/quql/open-new-connection");
    auto it = whole.begin();
    ++it;
    // The rest begins at the slash before the component the iterator stands on, so dropping "ajax"
    // leaves "/quql/open-new-connection".
    rest = http_resource_t(whole, it);
  }
  // The text outlives the resource it was cut from.
  EXPECT_EQ("/quql/open-new-connection", rest.as_string());
  EXPECT_EQ((std::vector<std::string>{"quql", "open-new-connection"}), components(rest));

  const http_resource_t ajax("/ajax");
  // Moving past the only component gives an empty resource with no components. That is allowed
  // here, although a resource cannot be made from an empty string.
  const http_resource_t nothing_left(ajax, std::next(ajax.begin()));
  EXPECT_TRUE(nothing_left.begin() == nothing_left.end());
  EXPECT_EQ("", nothing_left.as_string());

  // With the trailing slash something does remain after "ajax": one empty component, written "/".
  // The two cases must stay distinct.
  const http_resource_t trailing("/ajax/");
  const http_resource_t empty_component(trailing, std::next(trailing.begin()));
  EXPECT_EQ((std::vector<std::string>{""}), components(empty_component));
  EXPECT_EQ("/", empty_component.as_string());
}

TEST(HttpResource, APathMustBeginWithASlash) {
  // The last entry has a zero byte before its slash and needs the explicit length, since a plain
  // literal would end at that byte.
  for (const std::string &bad : std::vector<std::string>{"", "a", "a/b", " /a", std::string("\0/", 2)}) {
    SCOPED_TRACE(bad);
    try {
      http_resource_t resource(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &e) {
      // The message is the refused path itself. Both sides are compared as C strings, so the entry
      // with the zero byte compares as empty.
      EXPECT_STREQ(bad.c_str(), e.what());
    }
    // The request constructor builds its resource from the same path and lets the exception
    // through.
    EXPECT_THROW(http_req_t request(bad), std::invalid_argument);
    http_resource_t kept("/kept");
    // assign reports a bad path by returning false where the constructor throws, and leaves the
    // earlier path in place.
    EXPECT_FALSE(kept.assign(bad));
    EXPECT_EQ("/kept", kept.as_string());
  }
}

TEST(HttpRecords, HeaderNamesAreLowerCasedAndTheFirstValueStays) {
  http_req_t request("/");
  request.add_header_line("Host", "a");
  request.add_header_line("HOST", "b");
  request.add_header_line("X-A", "v ");
  // The second Host is dropped, neither replacing nor joining the first, and the trailing space in
  // "v " shows that values are stored untrimmed.
  EXPECT_EQ((std::map<std::string, std::string>{{"host", "a"}, {"x-a", "v "}}), request.header_lines);
  // Lookups fold case as well, so callers may spell a header name any way they like.
  EXPECT_EQ("a", request.find_header_line("hOsT").value_or("<none>"));
  EXPECT_TRUE(request.has_header_line("X-a"));
  EXPECT_FALSE(request.find_header_line("accept").has_value());

  request.query_params = {{"Conn_id", "5"}};
  EXPECT_EQ("5", request.find_query_param("Conn_id").value_or("<none>"));
  // Query parameter names, unlike header names, are matched with their case.
  EXPECT_FALSE(request.find_query_param("conn_id").has_value());

  http_res_t response(200);
  response.add_header_line("Expires", "x");
  response.add_header_line("EXPIRES", "y");
  EXPECT_EQ((std::map<std::string, std::string>{{"expires", "x"}}), response.header_lines);
}

TEST(HttpRecords, SetBodyAddsTypeAndLength) {
  const http_res_t response(200, "text/html", "<p>hi</p>");
  EXPECT_EQ(200, response.code);
  // The length is the size of the body in bytes, 9 for this one.
  EXPECT_EQ((std::map<std::string, std::string>{{"content-length", "9"}, {"content-type", "text/html"}}),
            response.header_lines);
  EXPECT_EQ("<p>hi</p>", response.body);

  const http_res_t error = http_error_res("noreply queries are not supported over HTTP\n", 400);
  EXPECT_EQ(400, error.code);
  EXPECT_EQ("application/text", error.header_lines.at("content-type"));
  // 43 characters and the newline, which is sent as part of the body.
  EXPECT_EQ("44", error.header_lines.at("content-length"));
}

TEST(HttpRecordsDeathTest, SetBodyTwiceIsABrokenInvariant) {
  // This constructor has already set the body and its headers, so a second set_body finds a header
  // in place and stops on the first check.
  http_res_t with_body(200, "text/plain", "x");
  EXPECT_DEATH(with_body.set_body("text/plain", "y"), "it == header_lines.end\\(\\)");
  http_res_t raw(200);
  // A body assigned directly leaves no headers behind, so here it is the check on the body size
  // that stops the program. The parentheses in both patterns are escaped because they are regular
  // expressions.
  raw.body = "x";
  EXPECT_DEATH(raw.set_body("text/plain", "y"), "body.size\\(\\) == 0");
}

TEST(HttpRecords, MethodWordsAreExact) {
  const std::pair<const char *, http_method_t> known[] = {
      {"HEAD", http_method_t::HEAD},       {"GET", http_method_t::GET},         {"POST", http_method_t::POST},
      {"PUT", http_method_t::PUT},         {"DELETE", http_method_t::DELETE},   {"TRACE", http_method_t::TRACE},
      {"OPTIONS", http_method_t::OPTIONS}, {"CONNECT", http_method_t::CONNECT}, {"PATCH", http_method_t::PATCH}};
  for (const auto &[word, method] : known) {
    EXPECT_EQ(method, http_method_from_word(word)) << word;
  }
  // The word must match whole: other case, extra letters, an empty word or a line ending left on
  // by the caller all give no method.
  for (const char *word : {"get", "Get", "GETS", "", "GET\r\n", "BREW"}) {
    EXPECT_FALSE(http_method_from_word(word).has_value()) << word;
  }
}

TEST(HttpRecords, StatusPhrases) {
  const std::pair<int, const char *> phrases[] = {{200, "OK"},
                                                  {400, "Bad Request"},
                                                  {401, "Unauthorized"},
                                                  {403, "Forbidden"},
                                                  {404, "Not Found"},
                                                  {405, "Method Not Allowed"},
                                                  {413, "Payload Too Large"},
                                                  {414, "URI Too Long"},
                                                  {431, "Request Header Fields Too Large"},
                                                  {500, "Internal Server Error"}};
  for (const auto &[code, phrase] : phrases) {
    // Compares the text, as comparing the two pointers would say nothing about the phrases.
    EXPECT_STREQ(phrase, http_status_phrase(code)) << code;
  }
}

TEST(HttpDate, ImfFixdate) {
  // Besides an ordinary date and the epoch, these cover 29 February in 2000, a century year that
  // is a leap year, the last second with a four-digit year, and -1, which must go back to the
  // previous day instead of rounding towards zero.
  const std::pair<int64_t, const char *> dates[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto &[secs, text] : dates) {
    EXPECT_EQ(text, format_http_date(secs)) << secs;
  }
}

TEST(UrlEscape, EscapeAndUnescape) {
  // The unreserved characters of URLs pass through unchanged.
  EXPECT_EQ("AZaz09-._~", percent_escape("AZaz09-._~"));
  // The length of 8 takes in the zero byte. Hex digits are written in upper case.
  EXPECT_EQ("a%20b%2F%25%2B%00%FF", percent_escape(std::string("a b/%+\0\xff", 8)));

  struct case_t {
    std::string text;
    bool ok;
    std::string decoded;
  };
  // Decoding takes hex digits of either case but is strict otherwise: a raw space or plus sign is
  // refused, with no reading of "+" as a space, and so is a percent sign without two hex digits
  // after it.
  const case_t cases[] = {
      {"abc-._~", true, "abc-._~"},
      {"a%20b", true, "a b"},
      {"%2f%2F", true, "//"},
      {"%00", true, std::string("\0", 1)},
      {"", true, ""},
      {"a b", false, ""},
      {"a+b", false, ""},
      {"%", false, ""},
      {"%2", false, ""},
      {"a%2", false, ""},
      {"%g0", false, ""},
      {"%0g", false, ""},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    // A marker value, to show that a failed decode leaves the output alone and a successful one,
    // even of an empty text, replaces it.
    std::string out = "untouched";
    EXPECT_EQ(c.ok, percent_unescape(c.text, &out));
    EXPECT_EQ(c.ok ? c.decoded : "untouched", out);
  }
  // Every byte value once, including zero and those above 127, where a signed char could go wrong.
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string round_trip;
  ASSERT_TRUE(percent_unescape(percent_escape(all_bytes), &round_trip));
  EXPECT_EQ(all_bytes, round_trip);
}

}  // namespace http_records_test
}  // namespace

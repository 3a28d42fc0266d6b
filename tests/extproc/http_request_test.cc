// The HTTP request's records byte by byte: the default options, every shorter prefix refused, values out of range
// refused, and both records read back as written.

#include "extproc/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/string_stream.hpp"
#include "datum/serialize_datum.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace http_request_test {

using test_support::parse_json;

// Serializes into a write_message_t and then sends that into an in-memory stream, so the tests
// compare the bytes a stream would receive. The send is checked with EXPECT because gtest's ASSERT
// macros return void and can't stand in a function that returns a string.
std::string spec_bytes(const http_request_spec_t &spec) {
  write_message_t wm;
  serialize_http_request_spec(&wm, spec);
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.str();
}

std::string result_bytes(const http_request_result_t &result) {
  write_message_t wm;
  serialize_http_request_result(&wm, result);
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  return out.str();
}

// Hands back the archive result instead of asserting success, since the tests feed it cut and
// altered records as well as whole ones. Bytes left unread after a record aren't reported here;
// the round-trip tests write the record again and compare.
archive_result_t read_spec(const std::string &bytes, http_request_spec_t *out) {
  string_read_stream_t in(std::string(bytes), 0);
  return deserialize_http_request_spec(&in, out);
}

archive_result_t read_result(const std::string &bytes, http_request_result_t *out) {
  string_read_stream_t in(std::string(bytes), 0);
  return deserialize_http_request_result(&in, out);
}

// The default options: auth, method, format, url, proxy, an empty object, header, cookies, data, form, limits,
// version, time limit, attempts, redirects, verify, and the destinations (local addresses refused, no own ports, no
// own addresses).
const std::string default_spec(
    "\x00\x00\x00"
    "\x00\x00"
    "\x00\x00"
    "EMPTY_OBJECT"
    "\x00\x00\x00\x00"
    "\xa0\x86\x01\x00\xa0\x86\x01\x00"
    "\x06"
    "\x30\x75\x00\x00\x00\x00\x00\x00"
    "\x05\x00\x00\x00\x00\x00\x00\x00"
    "\x01\x00\x00\x00"
    "\x01"
    "\x00\x00\x00",
    3 + 2 + 2 + 12 + 4 + 8 + 1 + 8 + 8 + 4 + 1 + 3);

// Puts the real encoding of an empty object where the table holds its 12-character placeholder, so
// the table doesn't depend on how datums are encoded. The placeholder must be present: without it
// find gives npos and replace throws std::out_of_range.
std::string with_empty_object(const std::string &table) {
  write_message_t wm;
  datum_serialize(&wm, ql::datum_t::empty_object(), datum_serialization_check_t::CHECK_NESTED);
  string_stream_t out;
  EXPECT_EQ(0, send_write_message(&out, &wm));
  std::string bytes = table;
  bytes.replace(bytes.find("EMPTY_OBJECT"), 12, out.str());
  return bytes;
}

TEST(HttpRequestRecords, DefaultOptionsByteByByte) {
  const std::string expected = with_empty_object(default_spec);
  // The writer is checked against the table before anything is read back, so a writer and a reader
  // that share one mistake can't simply agree with each other.
  EXPECT_EQ(expected, spec_bytes(http_request_spec_t()));
  http_request_spec_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_spec(expected, &back));
  EXPECT_EQ(expected, spec_bytes(back));
  // The cuts run from the empty string to the record less its last byte, so the input ends at
  // every possible place, between fields as well as inside them.
  for (size_t n = 0; n < expected.size(); ++n) {
    http_request_spec_t cut;
    EXPECT_EQ(archive_result_t::SOCK_EOF, read_spec(expected.substr(0, n), &cut)) << n;
  }
}

TEST(HttpRequestRecords, OutOfRangeBytesAreRefused) {
  const std::string bytes = with_empty_object(default_spec);
  // The table counts 12 bytes for the placeholder, so the difference in length plus 12 is the
  // encoded size of the object. If that were 5 bytes, the record would have 56 - 12 + 5 = 49, and
  // 49 - 56 + 12 gives 5 again.
  const size_t object_size = bytes.size() - default_spec.size() + 12;
  // Adds up what precedes the version: auth 3, method and format 2, URL and proxy 2, the object, 4
  // for header, cookies, data and form, and 8 for the limits. A field added before the version
  // moves this offset.
  const size_t version_at = 3 + 2 + 2 + object_size + 4 + 8;
  struct case_t {
    size_t at;
    char value;
  } cases[] = {
      {0, 3},                 // auth type
      {3, 6},                 // method
      {4, 5},                 // result format
      {version_at, 1},        // version below the earliest
      {version_at, 7},        // version above the latest
      {bytes.size() - 4, 2},  // verify
      {bytes.size() - 3, 2},  // local addresses allowed
  };
  // One byte changes per copy, so a refusal can be put down to that byte. RANGE_ERROR tells a bad
  // value from the SOCK_EOF of a record that is too short.
  for (const case_t &c : cases) {
    std::string changed = bytes;
    changed[c.at] = c.value;
    http_request_spec_t spec;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_spec(changed, &spec)) << c.at << " " << int(c.value);
  }
}

TEST(HttpRequestRecords, EveryFieldReadsBack) {
  http_request_spec_t spec;
  spec.auth.make_digest("u", "p");
  spec.method = http_request_method_t::PATCH;
  spec.result_format = http_result_format_t::JSONP;
  spec.proxy = "socks5://127.0.0.1:1080";
  spec.url = "http://127.0.0.1/x";
  spec.url_params = parse_json("{\"a\":1,\"b\":\"x y\",\"c\":null}");
  spec.header = {"X-A: 1", ""};
  spec.cookies = {"127.0.0.1\tFALSE\t/\tFALSE\t0\ts\t1"};
  // The length is given because the literal holds a NUL: 4 + 1 + 5 = 10 bytes. Without it the
  // string would end after "body".
  spec.data = std::string("body\0bytes", 10);
  spec.form_data = {{"k", "v"}, {"a", ""}};
  spec.limits = ql::configured_limits_t(7, 9);
  spec.version = quql_version_t::v1_16;
  spec.timeout_ms = 1500;
  spec.attempts = 0;
  spec.max_redirects = 0;
  spec.verify = false;
  spec.destinations.allow_local = true;
  spec.destinations.own_ports = {8080, 28015};
  spec.destinations.own_addresses = {std::string("\x7f\x00\x00\x01", 4), std::string(16, '\x01')};
  const std::string bytes = spec_bytes(spec);
  http_request_spec_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_spec(bytes, &back));
  // Equal bytes alone would also pass if writer and reader both skipped a field. The direct
  // comparisons below close that gap for the fields they name.
  EXPECT_EQ(bytes, spec_bytes(back));
  EXPECT_EQ(http_auth_type_t::DIGEST, back.auth.type);
  EXPECT_EQ("socks5://127.0.0.1:1080", back.proxy);
  EXPECT_EQ("http://127.0.0.1/x", back.url);
  EXPECT_EQ(spec.form_data, back.form_data);
  EXPECT_EQ(spec.limits, back.limits);
  EXPECT_TRUE(back.destinations.allow_local);
  EXPECT_EQ(spec.destinations.own_ports, back.destinations.own_ports);
  EXPECT_EQ(spec.destinations.own_addresses, back.destinations.own_addresses);

  http_request_result_t result;
  result.header = parse_json("{\"content-type\":\"text/plain\"}");
  result.body = ql::datum_t::binary(datum_string_t(std::string("\x00\xff", 2)));
  result.cookies = {"c1", "c2"};
  result.error = "status code 404";
  for (const http_request_result_t &r : {http_request_result_t(), result}) {
    const std::string rb = result_bytes(r);
    http_request_result_t read;
    ASSERT_EQ(archive_result_t::SUCCESS, read_result(rb, &read));
    EXPECT_EQ(rb, result_bytes(read));
    // Whatever failure a cut gives is accepted here; unlike for the options, the test doesn't ask
    // for SOCK_EOF.
    for (size_t n = 0; n < rb.size(); ++n) {
      http_request_result_t cut;
      EXPECT_NE(archive_result_t::SUCCESS, read_result(rb.substr(0, n), &cut)) << n;
    }
  }
}

TEST(HttpRequestRecords, MethodNames) {
  EXPECT_STREQ("GET", http_method_to_string(http_request_method_t::GET));
  EXPECT_STREQ("HEAD", http_method_to_string(http_request_method_t::HEAD));
  EXPECT_STREQ("DELETE", http_method_to_string(http_request_method_t::DELETE));
  EXPECT_STREQ("UNKNOWN", http_method_to_string(static_cast<http_request_method_t>(7)));
}

}  // namespace http_request_test
}  // namespace

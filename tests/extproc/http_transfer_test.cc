// Transfers over libcurl against scripted servers on 127.0.0.1 (and one over TLS with a certificate made here):
// attempts and retries, parameters in the URL, methods and bodies, redirects and protocols, content types,
// encodings, cookies, authentication, certificate checks and the bound on what a transfer keeps; the destinations
// refused in every spelling, after redirects and through a proxy; the proxy chosen by the options alone, never by
// the environment; and texts with NUL bytes kept from libcurl.

#include "extproc/http_transfer.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extproc/curl_exc.hpp"
#include "query/datum_test_util.hpp"
#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace http_transfer_test {

using test_support::http_stub_request_t;
using test_support::http_stub_t;
using test_support::parse_json;
using test_support::to_json;

class HttpTransfer : public testing::Test {
 protected:
  // Runs once before the suite's first test, not before each one. It has to come before the
  // transfers, and at this point none of the suite's scripted servers is running yet. If the
  // ASSERT fails, the suite can't rely on libcurl at all.
  static void SetUpTestSuite() { ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_SSL)); }
};

// The scripted servers listen on a loopback address.
http_request_spec_t get(const std::string &url) {
  http_request_spec_t spec;
  spec.url = url;
  // Without this a request to a scripted server would end in the refusal that the address tests
  // look for. Those tests start from a default http_request_spec_t instead of calling get().
  spec.destinations.allow_local = true;
  return spec;
}

// Gives back failures that are reported in result.error and lets a thrown curl_exc_t pass through.
// Tests that expect or tolerate the exception call perform_http_request themselves and catch it.
http_request_result_t perform(const http_request_spec_t &spec) {
  http_request_result_t result;
  perform_http_request(spec, &result);
  return result;
}

// The body has to be JSON text already: a string answer needs its own quotes, as in "\"here\"",
// since nothing is escaped or quoted here.
std::string ok_json(const std::string &body) { return http_stub_t::response(200, "application/json", body); }

// A port on which nothing listens.
int closed_port() {
  // Binding to port 0 makes the kernel pick a free port, getsockname reads which one, and the
  // socket is closed without ever listening. The port is free afterwards but not reserved, so it
  // should be used soon.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(HttpTransfer, AttemptsAndRetries) {
  std::atomic<int> served{0};
  http_stub_t stub([&](const http_stub_request_t &) {
    // The answers go round in threes: 503 with "busy 0", 503 with "busy 1", then success. The
    // counter outlives a single perform() call, so where a request starts in the cycle depends on
    // how many were served before it.
    const int n = served++ % 3;
    return n < 2 ? http_stub_t::response(503, "text/plain", "busy " + std::to_string(n), "X-N: " + std::to_string(n) + "\r\n")
                 : ok_json("{\"ok\":true}");
  });
  http_request_spec_t spec = get(stub.url("/r"));
  // Zero attempts is an error of its own, reported before the network is touched: the stub has
  // seen no request.
  spec.attempts = 0;
  EXPECT_EQ("could not perform, no attempts allowed", perform(spec).error);
  EXPECT_EQ(0u, stub.requests().size());

  spec.attempts = 3;
  http_request_result_t result = perform(spec);
  EXPECT_EQ("", result.error);
  EXPECT_EQ("{\"ok\":true}", to_json(result.body));
  EXPECT_EQ(3u, stub.requests().size());

  // Three answers were served above, so the cycle starts afresh and the two attempts get "busy 0"
  // and "busy 1". The error, the body and the X-N header must all come from the last attempt, with
  // nothing left of the first.
  spec.attempts = 2;
  result = perform(spec);
  EXPECT_EQ("status code 503", result.error);
  EXPECT_EQ("\"busy 1\"", to_json(result.body));
  EXPECT_EQ("\"1\"", to_json(result.header.get_field("x-n")));
  served = 0;

  spec = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  EXPECT_EQ("could not connect to server", perform(spec).error);
}

TEST_F(HttpTransfer, ParametersInTheUrl) {
  // The keys are given as b, a and appear in the URL as a, b, so the expected texts below rest on
  // the object's key order and not on the order written here.
  const ql::datum_t params = parse_json("{\"b\":2,\"a\":\"x y\"}");
  struct case_t {
    const char *url;
    const char *expected;
  } cases[] = {
      {"http://h/p", "http://h/p?a=x%20y&b=2"},
      {"http://h/p?q=1", "http://h/p?q=1&a=x%20y&b=2"},
      {"http://h/s?path=/a", "http://h/s?path=/a&a=x%20y&b=2"},
      {"h?q=1", "h?q=1&a=x%20y&b=2"},
      {"h", "h/?a=x%20y&b=2"},
  };
  // The parameters follow "?" or, if the URL has a query already, "&". A bare host "h" first gets
  // a "/", while "h?q=1" is left without one because its query has begun. The slash in "?path=/a"
  // belongs to the query and changes nothing.
  for (const case_t &c : cases) EXPECT_EQ(c.expected, http_request_url(c.url, params)) << c.url;
  EXPECT_EQ("http://h/p", http_request_url("http://h/p", ql::datum_t::empty_object()));
  // A number is written with 20 significant digits, which is why 0.1 shows the tail of its binary
  // value. Null becomes an empty value, and "&" and "=" are escaped so that they can't split the
  // query, while "-" stays as it is.
  EXPECT_EQ("http://h/?x=0.10000000000000000555&y=&z=-%26%3D",
            http_request_url("http://h/", parse_json("{\"x\":0.1,\"y\":null,\"z\":\"-&=\"}")));
  // A boolean has no text form in a URL and is refused by an exception that names the parameter by
  // its path. ADD_FAILURE is reached if nothing is thrown.
  try {
    http_request_url("http://h/", parse_json("{\"t\":true}"));
    ADD_FAILURE();
  } catch (const curl_exc_t &e) {
    EXPECT_STREQ("expected `params.t` to be a NUMBER, STRING, or nullptr, but found BOOL", e.what());
  }
  // The checks above look at the URL text alone. This request shows that a transfer really puts
  // url_params into the target the server receives.
  http_stub_t stub([](const http_stub_request_t &) { return ok_json("1"); });
  http_request_spec_t spec = get(stub.url("/p"));
  spec.url_params = params;
  EXPECT_EQ("", perform(spec).error);
  EXPECT_EQ("/p?a=x%20y&b=2", stub.requests().at(0).target);
}

TEST_F(HttpTransfer, MethodsBodiesAndHeaders) {
  std::atomic<int> puts{0};
  http_stub_t stub([&](const http_stub_request_t &r) {
    // The first PUT is answered 503: the retry must send the whole body again.
    if (r.method == "PUT" && puts++ == 0)
      return http_stub_t::response(503, "", "");
    return ok_json("{\"m\":\"" + r.method + "\"}");
  });
  http_request_spec_t spec = get(stub.url("/m"));
  spec.method = http_request_method_t::POST;
  // Form fields win over data: the first recorded request below carries the form and nothing of
  // this text. The fields arrive ordered by key, "a b" before "k", with names and values both
  // escaped.
  spec.data = "ignored";
  spec.form_data = {{"k", "v"}, {"a b", "&"}};
  spec.header = {"X-A: 1"};
  EXPECT_EQ("{\"m\":\"POST\"}", to_json(perform(spec).body));

  // A fresh spec drops the form fields and the header of the POST. The loop after the PUT reuses
  // this one, so it has to empty data itself before PATCH and DELETE.
  spec = get(stub.url("/m"));
  spec.method = http_request_method_t::PUT;
  spec.data = "{\"put\":1}";
  EXPECT_EQ("{\"m\":\"PUT\"}", to_json(perform(spec).body));
  for (http_request_method_t m : {http_request_method_t::PATCH, http_request_method_t::DELETE}) {
    spec.method = m;
    spec.data = "";
    EXPECT_EQ(std::string("{\"m\":\"") + http_method_to_string(m) + "\"}", to_json(perform(spec).body));
  }
  spec = get(stub.url("/m"));
  // The answer claims to be JSON but a HEAD brings no body, and an empty text given to the JSON
  // parser would be an error. No error and a null body show that parsing is skipped, while the
  // headers are still read.
  spec.method = http_request_method_t::HEAD;
  const http_request_result_t head = perform(spec);
  EXPECT_EQ("", head.error);
  EXPECT_EQ("null", to_json(head.body));
  EXPECT_EQ("\"application/json\"", to_json(head.header.get_field("content-type")));

  const auto requests = stub.requests();
  // Six requests: POST, the PUT answered 503, its retry, PATCH, DELETE and HEAD. ASSERT stops the
  // test on another count, since the indexing below would otherwise go wrong or out of range.
  ASSERT_EQ(6u, requests.size());
  EXPECT_EQ("a%20b=%26&k=v", requests[0].body);
  EXPECT_EQ("1", requests[0].header("X-A"));
  EXPECT_EQ("Quillmoor/2.3.6-linux", requests[0].header("User-Agent"));
  EXPECT_EQ("{\"put\":1}", requests[1].body);
  EXPECT_EQ("{\"put\":1}", requests[2].body);
  EXPECT_EQ("PATCH", requests[3].method);
  EXPECT_EQ("", requests[3].body);
  EXPECT_EQ("DELETE", requests[4].method);
  EXPECT_EQ("HEAD", requests[5].method);
}

TEST_F(HttpTransfer, ContentTypesAndResultFormats) {
  http_stub_t stub([](const http_stub_request_t &r) {
    const std::string path = r.target.substr(1);
    if (path == "bad-json")
      return http_stub_t::response(200, "application/json; charset=utf-8", "{bad");
    if (path == "bad-js")
      return http_stub_t::response(200, "text/javascript", "{bad");
    if (path == "jsonp")
      return http_stub_t::response(200, "application/json-p", "cb({\"p\":1});");
    if (path == "image")
      return http_stub_t::response(200, "image/png", std::string("\x89PNG", 4));
    // The body is compressed and holds NUL bytes, hence the explicit length. It must be unpacked
    // before the JSON parser sees it, or the "/gzip" case would fail to parse.
    if (path == "gzip")
      return http_stub_t::response(200, "application/json",
                                   std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xaa\xca\x2c\x28\x48"
                                               "\x4d\x51\xb2\x2a\x29\x2a\x4d\xad\x05\x00\x84\x28\xbc\x08\x0f\x00\x00\x00",
                                               35),
                                   "Content-Encoding: gzip\r\n");
    // "/html" matches none of the names above and ends here. The text "[1]" is valid JSON under a
    // type that doesn't say so, which lets the cases tell a format set by the caller from one
    // found through the content type.
    return http_stub_t::response(200, "text/html", "[1]");
  });
  struct case_t {
    const char *path;
    http_result_format_t format;
    const char *body;
    const char *error;
  } cases[] = {
      {"/bad-json", http_result_format_t::AUTO, "\"{bad\"", "failed to parse JSON response: Missing a name for object member."},
      {"/bad-js", http_result_format_t::AUTO, "\"{bad\"", ""},
      {"/jsonp", http_result_format_t::AUTO, "{\"p\":1}", ""},
      {"/image", http_result_format_t::AUTO, "{\"$quql_type$\":\"BINARY\",\"data\":\"iVBORw==\"}", ""},
      {"/gzip", http_result_format_t::AUTO, "{\"zipped\":true}", ""},
      {"/html", http_result_format_t::AUTO, "\"[1]\"", ""},
      {"/html", http_result_format_t::JSON, "[1]", ""},
      {"/jsonp", http_result_format_t::TEXT, "\"cb({\\\"p\\\":1});\"", ""},
      {"/jsonp", http_result_format_t::JSONP, "{\"p\":1}", ""},
      {"/html", http_result_format_t::BINARY, "{\"$quql_type$\":\"BINARY\",\"data\":\"WzFd\"}", ""},
  };
  // With AUTO the content type decides. JSON that doesn't parse is an error that keeps the text,
  // even with a charset after the type; the same text as JavaScript is just a string. A format
  // named by the caller overrides the type: "[1]" gives an array as JSON, a string under AUTO, and
  // the base64 "WzFd" as BINARY.
  for (const case_t &c : cases) {
    http_request_spec_t spec = get(stub.url(c.path));
    spec.result_format = c.format;
    const http_request_result_t result = perform(spec);
    EXPECT_EQ(c.error, result.error) << c.path;
    EXPECT_EQ(c.body, to_json(result.body)) << c.path;
  }
}

TEST_F(HttpTransfer, RedirectsAndProtocols) {
  http_stub_t stub([](const http_stub_request_t &r) {
    if (r.target == "/moved")
      return http_stub_t::response(301, "", "", "Location: /here\r\n");
    if (r.target == "/to-file")
      return http_stub_t::response(302, "", "", "Location: file:///etc/passwd\r\n");
    return ok_json("\"here\"");
  });
  // The default options follow at least one redirect, and the relative Location is resolved
  // against the stub.
  http_request_spec_t spec = get(stub.url("/moved"));
  http_request_result_t result = perform(spec);
  EXPECT_EQ("", result.error);
  EXPECT_EQ("\"here\"", to_json(result.body));
  // Only the final response's headers are kept.
  EXPECT_FALSE(result.header.get_field("location", ql::NOTHROW).has());

  // The spec still asks for "/moved". With no redirects allowed the 301 is itself the final
  // response, and its status counts as a failure.
  spec.max_redirects = 0;
  EXPECT_EQ("status code 301", perform(spec).error);
  // The limit on protocols has to hold for the target of a redirect as well as for the URL given
  // at the start. libcurl can read file URLs, so the direct case wouldn't be refused by the
  // library's defaults.
  EXPECT_EQ("Unsupported protocol", perform(get(stub.url("/to-file"))).error);
  EXPECT_EQ("Unsupported protocol", perform(get("file:///etc/passwd")).error);
  EXPECT_EQ("Unsupported protocol", perform(get("ftp://127.0.0.1/")).error);
}

TEST_F(HttpTransfer, LinksAndCookiesBetweenRequests) {
  http_stub_t stub([](const http_stub_request_t &r) {
    if (r.target == "/first")
      return http_stub_t::response(200, "application/json", "[1]",
                                   "Set-Cookie: session=s1; Path=/\r\nLink: <" + std::string("/second") +
                                       ">; rel=\"next\"\r\n");
    // Echoes the Cookie header as a JSON string, so the body of the second request shows what the
    // client sent.
    return ok_json("\"" + r.header("Cookie") + "\"");
  });
  const http_request_result_t first = perform(get(stub.url("/first")));
  // The link's target is kept as the server wrote it, a relative path that isn't joined with the
  // request's URL.
  EXPECT_EQ("{\"rel=\\\"next\\\"\":\"/second\"}", to_json(first.header.get_field("link")));
  ASSERT_EQ(1u, first.cookies.size());
  http_request_spec_t spec = get(stub.url("/second"));
  // Cookies come out of a result in the form that the next request takes, so a caller can pass
  // them on unchanged. Both requests go to the same host, which a cookie set without a domain is
  // bound to.
  spec.cookies = first.cookies;
  EXPECT_EQ("\"session=s1\"", to_json(perform(spec).body));
}

// Lower-case hex of the MD5, the form in which Digest authentication chains its hashes. The buffer
// has room for two digits and the NUL that snprintf writes.
std::string md5_hex(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(hex, sizeof(hex), "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// The named parameter of a Digest authorization line.
std::string digest_param(const std::string &line, const std::string &name) {
  // The name is looked up as plain text anywhere in the line, so a name that ends another one can
  // match there: "nonce" would also be found inside "cnonce". The names used below are uri, nc,
  // cnonce and response.
  const size_t at = line.find(name + "=");
  if (at == std::string::npos)
    return "";
  size_t begin = at + name.size() + 1;
  // Values come both ways: uri="/digest" ends at its closing quote, nc=00000001 at the next comma.
  // A value with neither after it runs to the end of the line, and a missing parameter gives an
  // empty string.
  const bool quoted = line[begin] == '"';
  if (quoted)
    ++begin;
  const size_t end = line.find(quoted ? "\"" : ",", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST_F(HttpTransfer, BasicAndDigestAuthentication) {
  http_stub_t stub([](const http_stub_request_t &r) {
    const std::string auth = r.header("Authorization");
    if (r.target == "/basic")
      return ok_json("\"" + auth + "\"");
    // Digest takes two rounds within one transfer. The first request carries no answer yet and
    // gets the 401 with the nonce; the client then repeats it with a response computed from that
    // nonce.
    if (auth.rfind("Digest ", 0) != 0)
      return http_stub_t::response(401, "", "",
                                   "WWW-Authenticate: Digest realm=\"r\", nonce=\"n0\", qop=\"auth\"\r\n");
    // The server's side of the Digest sum: HA1 covers user, realm and password, HA2 the method and
    // URI, and the response hashes HA1, nonce, nc, cnonce, qop and HA2 joined by colons. Realm,
    // nonce and qop must match the challenge above. Another result gets a 403, which would show up
    // as an error.
    const std::string ha1 = md5_hex("u:r:secret");
    const std::string ha2 = md5_hex("GET:" + digest_param(auth, "uri"));
    const std::string expected = md5_hex(ha1 + ":n0:" + digest_param(auth, "nc") + ":" +
                                         digest_param(auth, "cnonce") + ":auth:" + ha2);
    return expected == digest_param(auth, "response") ? ok_json("\"in\"") : http_stub_t::response(403, "", "");
  });
  http_request_spec_t spec = get(stub.url("/basic"));
  spec.auth.make_basic("u", "p");
  // "dTpw" is the base64 of "u:p". Basic sends it without waiting for a challenge, as this path
  // never answers 401.
  EXPECT_EQ("\"Basic dTpw\"", to_json(perform(spec).body));
  spec = get(stub.url("/digest"));
  spec.auth.make_digest("u", "secret");
  const http_request_result_t result = perform(spec);
  EXPECT_EQ("", result.error);
  EXPECT_EQ("\"in\"", to_json(result.body));
}

TEST_F(HttpTransfer, CertificatesOverTls) {
  // Declared first so that it's destroyed last, after the server and the certificate made in it.
  test_support::temp_dir_t dir;
  const test_support::test_certificate_t certificate(dir.path());
  http_stub_t stub([](const http_stub_request_t &) { return ok_json("\"secure\""); }, certificate);
  http_request_spec_t spec = get(stub.url("/"));
  spec.attempts = 1;
  const http_request_result_t refused = perform(spec);
  // Just that there is an error is checked, not its wording, which comes from the TLS library. The
  // null body shows that nothing was taken from the server whose certificate failed.
  EXPECT_NE("", refused.error);
  EXPECT_EQ("null", to_json(refused.body));
  spec.verify = false;
  EXPECT_EQ("\"secure\"", to_json(perform(spec).body));
  // The client asks for HTTP/1.1 alone.
  for (const std::string &offered : stub.offered_protocols()) EXPECT_EQ(std::string("\x08http/1.1"), offered);
  // Without this the loop above would pass on an empty list. An ALPN offer is a list of names,
  // each after a length byte, and 8 is the length of "http/1.1"; an offer with a further protocol
  // would be longer and differ.
  EXPECT_FALSE(stub.offered_protocols().empty());
}

TEST_F(HttpTransfer, WhatIsReceivedPastTheBoundEndsTheTransfer) {
  // Header lines of 1 KiB each, more of them than the bound holds.
  std::string lines;
  while (lines.size() <= http_max_received_bytes) lines += "X-L: " + std::string(1017, 'h') + "\r\n";
  // The body is one byte longer than the bound, and the header lines add up to more than it: 5 +
  // 1017 + 2 = 1024 bytes each, repeated until their sum passes http_max_received_bytes.
  http_stub_t stub([&](const http_stub_request_t &r) {
    return r.target == "/big-body"
               ? http_stub_t::response(200, "text/plain", std::string(http_max_received_bytes + 1, 'x'))
               : http_stub_t::response(200, "text/plain", "", lines);
  });
  struct case_t {
    const char *path;
    // The bound's failure; libcurl may bound the header block first, which ends the transfer as a receive error.
    std::vector<std::string> outcomes;
  } cases[] = {
      {"/big-body", {"write body data size too large"}},
      {"/big-header", {"write header data size too large", "error when receiving data"}},
  };
  for (const case_t &c : cases) {
    http_request_spec_t spec = get(stub.url(c.path));
    // One attempt keeps the large answers from being sent again if the failure counts as one to
    // retry.
    spec.attempts = 1;
    http_request_result_t result;
    std::string outcome;
    // The failure may be thrown or reported in result.error, so both are gathered into one text
    // before it's looked up among the accepted outcomes.
    try {
      perform_http_request(spec, &result);
      outcome = result.error;
    } catch (const curl_exc_t &e) {
      outcome = e.what();
    }
    EXPECT_NE(c.outcomes.end(), std::find(c.outcomes.begin(), c.outcomes.end(), outcome)) << c.path << ": " << outcome;
  }
}

// The end of the refusal message after address and port. Two tests compare the whole message with
// it, so a change of wording needs a change here alone.
const char *const local_refusal =
    ", a loopback, link-local or unspecified address (allowed only with --quql-http-allow-local)";

TEST_F(HttpTransfer, LocalAddressesAreRefusedInEverySpellingBeforeAnyConnection) {
  http_stub_t stub([](const http_stub_request_t &) { return ok_json("1"); });
  const std::string port = std::to_string(stub.port());
  struct case_t {
    const char *host;
    // What the refusal names: the address libcurl was about to connect to.
    std::vector<std::string> shown;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"localhost", {"127.0.0.1", "[::1]"}},
      {"[::1]", {"[::1]"}},
      {"0.0.0.0", {"0.0.0.0"}},
      {"[::]", {"[::]"}},
      {"[::ffff:127.0.0.1]", {"[::ffff:127.0.0.1]"}},
      {"2130706433", {"127.0.0.1"}},
      {"0x7f000001", {"127.0.0.1"}},
      {"0177.0.0.1", {"127.0.0.1"}},
      {"127.1", {"127.0.0.1"}},
  };
  for (const case_t &c : cases) {
    // Built without get(), so allow_local keeps its default and local addresses are refused.
    http_request_spec_t spec;
    spec.url = std::string("http://") + c.host + ":" + port + "/";
    // The refusal names the address and not the host as written: 2130706433 is 127 * 2^24 + 1 and
    // 0177 is octal for 127, and both show as 127.0.0.1. A check on the URL's text would have to
    // know every such spelling. "localhost" may resolve to either family, so two answers are
    // accepted.
    const std::string error = perform(spec).error;
    bool named = false;
    for (const std::string &shown : c.shown)
      named = named || error == "refused to connect to " + shown + ":" + port + local_refusal;
    EXPECT_TRUE(named) << c.host << ": " << error;
  }
  // Not one attempt reached the server.
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(HttpTransfer, TheServersOwnPortsAreRefusedAlsoAfterARedirect) {
  // This stub stands for a port of the server itself.
  http_stub_t own([](const http_stub_request_t &) { return ok_json("\"logged in\""); });
  const std::string own_port = std::to_string(own.port());
  // A 307 makes the client repeat the method and body, so a redirect that was followed would
  // deliver the POST to the port that must stay out of reach.
  http_stub_t hop([&](const http_stub_request_t &) {
    return http_stub_t::response(307, "", "", "Location: http://localhost:" + own_port + "/login\r\n");
  });
  struct case_t {
    std::string url;
    std::vector<std::string> shown;
  } cases[] = {
      {hop.url("/hop"), {"127.0.0.1", "[::1]"}},
      {"http://[::ffff:127.0.0.1]:" + own_port + "/", {"[::ffff:127.0.0.1]"}},
      {"http://0.0.0.0:" + own_port + "/", {"0.0.0.0"}},
  };
  for (const case_t &c : cases) {
    // Local addresses are allowed, the server's own ports are not.
    http_request_spec_t spec = get(c.url);
    spec.method = http_request_method_t::POST;
    spec.data = "{}";
    // Just the port of the first stub is listed. The hop's port is not, so the first request goes
    // through and the refusal falls on the redirect.
    spec.destinations.own_ports = {static_cast<uint16_t>(own.port())};
    const std::string error = perform(spec).error;
    bool named = false;
    for (const std::string &shown : c.shown)
      named = named || error == "refused to connect to " + shown + ":" + own_port + ", a port this server listens on";
    EXPECT_TRUE(named) << c.url << ": " << error;
  }
  // One case goes by way of the hop and it was asked once, so the refusal wasn't answered by
  // another attempt.
  EXPECT_EQ(1u, hop.requests().size());
  EXPECT_TRUE(own.requests().empty());
}

TEST_F(HttpTransfer, ThroughAProxyEveryRequestedHostIsJudged) {
  http_stub_t proxy([](const http_stub_request_t &r) {
    if (r.target == "http://192.0.2.1/hop")
      return http_stub_t::response(302, "", "", "Location: http://localhost:8080/\r\n");
    // The redirect's request would go over the same connection to the proxy.
    if (r.target == "http://192.0.2.1/keep-hop")
      return std::string(
          "HTTP/1.1 302 Found\r\nLocation: http://localhost:8080/\r\nContent-Length: 0\r\n"
          "Connection: keep-alive\r\n\r\n");
    return ok_json("\"" + r.target + "\"");
  });
  // The proxy is the server's choice and is reached though local addresses are refused; the hosts asked for through
  // it are judged by what they resolve to here.
  http_request_spec_t spec;
  spec.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  spec.url = "http://192.0.2.1/doc";
  EXPECT_EQ("\"http://192.0.2.1/doc\"", to_json(perform(spec).body));
  struct case_t {
    const char *url;
    std::vector<std::string> shown;
  } cases[] = {
      {"http://127.0.0.1:9/", {"127.0.0.1:9"}},
      {"http://localhost/", {"127.0.0.1:80", "[::1]:80"}},
      {"http://[::1]:8080/", {"[::1]:8080"}},
      {"http://2130706433/", {"127.0.0.1:80"}},
      {"https://169.254.169.254/", {"169.254.169.254:443"}},
      {"http://192.0.2.1/hop", {"127.0.0.1:8080", "[::1]:8080"}},
      {"http://192.0.2.1/keep-hop", {"127.0.0.1:8080", "[::1]:8080"}},
  };
  for (const case_t &c : cases) {
    // The messages carry the port even where the URL has none: 80 for http and 443 for https. In
    // the keep-hop case the connection to the proxy stays open, so a check made just when a
    // connection is opened would miss the redirect's host.
    spec.url = c.url;
    const std::string error = perform(spec).error;
    bool named = false;
    for (const std::string &shown : c.shown) named = named || error == "refused to connect to " + shown + local_refusal;
    EXPECT_TRUE(named) << c.url << ": " << error;
  }
  // The document and the redirecting pages alone reached the proxy.
  EXPECT_EQ(3u, proxy.requests().size());
}

// Sets environment variables for the object's life.
class scoped_environment_t {
 public:
  // The loop goes over the member, as the parameter has been moved from by then. An existing
  // variable of the same name is overwritten.
  explicit scoped_environment_t(std::vector<std::pair<std::string, std::string>> variables)
      : variables_(std::move(variables)) {
    for (const auto &v : variables_) setenv(v.first.c_str(), v.second.c_str(), 1);
  }
  // The variables are removed, not set back to what they were before the object.
  ~scoped_environment_t() {
    for (const auto &v : variables_) unsetenv(v.first.c_str());
  }
  // A copy would remove the variables when it's destroyed, while the original still counts on
  // them.
  scoped_environment_t(const scoped_environment_t &) = delete;
  scoped_environment_t &operator=(const scoped_environment_t &) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

TEST_F(HttpTransfer, TheProxyIsTheOptionsChoiceAloneNeverTheEnvironments) {
  http_stub_t proxy([](const http_stub_request_t &) { return ok_json("\"proxy\""); });
  http_stub_t target([](const http_stub_request_t &) { return ok_json("\"direct\""); });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    // libcurl reads the proxy for http URLs from the lower-case http_proxy, with the ALL_PROXY
    // names as a fallback, so these would send the request to the proxy stub if the environment
    // had a say.
    const scoped_environment_t environment(
        {{"http_proxy", proxy_url}, {"HTTPS_PROXY", proxy_url}, {"ALL_PROXY", proxy_url}, {"all_proxy", proxy_url}});
    EXPECT_EQ("\"direct\"", to_json(perform(get(target.url("/"))).body));
  }
  {
    // For libcurl a no_proxy of "*" turns the proxy off for all hosts. The request must still
    // reach the proxy given in the options.
    const scoped_environment_t environment({{"no_proxy", "*"}, {"NO_PROXY", "*"}});
    http_request_spec_t spec = get(target.url("/"));
    spec.proxy = proxy_url;
    EXPECT_EQ("\"proxy\"", to_json(perform(spec).body));
  }
  // One request at each server: neither block reached the other stub on the way to its answer.
  EXPECT_EQ(1u, proxy.requests().size());
  EXPECT_EQ(1u, target.requests().size());
}

TEST_F(HttpTransfer, TextsWithANulByteNeverReachLibcurl) {
  http_stub_t stub([](const http_stub_request_t &r) { return http_stub_t::response(200, "text/plain", r.body); });
  // The length keeps the part after the NUL. libcurl takes these options as C strings, so a text
  // like this would be cut at "a" without notice instead of being sent as given.
  const std::string nul("a\0b", 3);
  struct case_t {
    std::function<void(http_request_spec_t *)> change;
    const char *error;
  } cases[] = {
      {[&](http_request_spec_t *s) { s->url += nul; }, "URL holds a NUL byte"},
      {[&](http_request_spec_t *s) { s->header = {"X-A: " + nul}; }, "HEADER holds a NUL byte"},
      {[&](http_request_spec_t *s) { s->auth.make_basic(nul, "p"); }, "HTTP AUTH USERNAME holds a NUL byte"},
      {[&](http_request_spec_t *s) { s->auth.make_digest("u", nul); }, "HTTP AUTH PASSWORD holds a NUL byte"},
      {[&](http_request_spec_t *s) { s->cookies = {nul}; }, "COOKIELIST holds a NUL byte"},
      {[&](http_request_spec_t *s) { s->proxy = "http://127.0.0.1:" + std::to_string(s->attempts) + nul; },
       "PROXY holds a NUL byte"},
  };
  for (const case_t &c : cases) {
    // Each case starts from a good request and spoils one text, so the name in the message has to
    // be that of the spoiled option. The failure is thrown before a connection is made, as the
    // empty request list confirms.
    http_request_spec_t spec = get(stub.url("/"));
    c.change(&spec);
    http_request_result_t result;
    try {
      perform_http_request(spec, &result);
      ADD_FAILURE() << c.error;
    } catch (const curl_exc_t &e) {
      EXPECT_STREQ(c.error, e.what());
    }
  }
  EXPECT_TRUE(stub.requests().empty());
  // A body goes by its length, NUL bytes and all.
  http_request_spec_t spec = get(stub.url("/"));
  spec.method = http_request_method_t::POST;
  spec.data = nul;
  // BINARY shows the echoed body byte for byte: "YQBi" is the base64 of the three bytes a, NUL and
  // b.
  spec.result_format = http_result_format_t::BINARY;
  EXPECT_EQ("{\"$quql_type$\":\"BINARY\",\"data\":\"YQBi\"}", to_json(perform(spec).body));
}

}  // namespace http_transfer_test
}  // namespace

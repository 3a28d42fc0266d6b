// The gzip step: which Accept-Encoding values allow compression, the size threshold, bodies that do not shrink,
// and that a compressed body inflates back to the original.

#include "frontend/http/gzip.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frontend/http/http_test_client.hpp"

namespace {
namespace gzip_test {

using http_test::gunzip;

// Repeats one phrase and cuts it to exactly the size asked for. The result depends only on the
// size, so a test can call it again to get the expected text.
std::string compressible(size_t size) {
  std::string text;
  while (text.size() < size) text += "the web console's script, again and again; ";
  text.resize(size);
  return text;
}

TEST(Gzip, AcceptEncodingDecisions) {
  // Gzip needs a weight above zero that is not below the weight of identity. With "gzip;q=0.5,
  // identity" the unweighted identity counts as 1 and wins; at 0.5 each, the tie goes to gzip. "*"
  // stands in for whichever of the two is not named, so "gzip;q=0.5, *;q=0.6" compares 0.5 with
  // 0.6 and refuses. An identity covered by neither does not compete, which is why a lone q=0.001
  // is enough. Names are case-sensitive.
  const std::pair<std::string, bool> cases[] = {
      {"gzip", true},
      {"GZIP", false},
      {"gzip;q=0", false},
      {"gzip;q=0.0", false},
      {"gzip;q=0.001", true},
      {"gzip;q=0.5, identity", false},
      {"gzip, identity;q=1", true},
      {"gzip;q=0.5, identity;q=0.5", true},
      {"gzip;q=0.5, *;q=0.6", false},
      {"gzip;q=0.5, *;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"*;q=0.3, identity;q=0.4", false},
      {"*;q=0.4, identity;q=0.4", true},
      {"identity", false},
      {"deflate, br", false},
      {"deflate, gzip;q=1.0, *;q=0.5", true},
      {"  gzip  ;  q = 1  ,  deflate ", true},
      {"x-gzip, gzip", true},
      // A name given twice keeps its first weight.
      {"gzip;q=0, gzip", false},
      {"gzip, gzip;q=0", true},
      // Anything the list does not parse leaves the body alone.
      {"gzip;q=abc", false},
      {"gzip;q=", false},
      {"gzip;q=.5", false},
      {"gzip;level=1", false},
      {"gzip,,", false},
      {", gzip", false},
      {"gzip identity", false},
      // A weight too large to read.
      {"gzip;q=1" + std::string(400, '0'), false},
  };
  for (const auto &[value, allowed] : cases) {
    EXPECT_EQ(allowed, accept_encoding_allows_gzip(value)) << value;
  }
}

TEST(Gzip, LargeEnoughBodiesAreCompressedWhenAccepted) {
  struct case_t {
    size_t body_size;
    // Null means that the request has no such header at all, as distinct from one with an empty
    // value.
    const char *accept_encoding;
    bool compressed;
  };
  // 511 and 512 bytes lie on either side of the size threshold, which is inclusive: 512 is
  // compressed.
  const case_t cases[] = {
      {511, "gzip", false},  {512, "gzip", true}, {100000, "gzip", true},
      {512, nullptr, false}, {512, "", false},    {512, "identity", false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::to_string(c.body_size) + " " + (c.accept_encoding ? c.accept_encoding : "<none>"));
    http_req_t request("/");
    if (c.accept_encoding != nullptr)
      request.add_header_line("Accept-Encoding", c.accept_encoding);
    const std::string body = compressible(c.body_size);
    // This constructor also sets Content-Length for the plain body, a value that must be replaced
    // once the body is compressed.
    http_res_t response(200, "text/javascript", body);
    maybe_gzip_response(request, &response);
    if (c.compressed) {
      EXPECT_EQ("gzip", response.header_lines.at("content-encoding"));
      EXPECT_LT(response.body.size(), body.size());
      // A length left at the plain size would make a client wait for bytes that never come.
      EXPECT_EQ(std::to_string(response.body.size()), response.header_lines.at("content-length"));
      EXPECT_EQ(body, gunzip(response.body));
    } else {
      EXPECT_EQ(0u, response.header_lines.count("content-encoding"));
      EXPECT_EQ(body, response.body);
      EXPECT_EQ(std::to_string(body.size()), response.header_lines.at("content-length"));
    }
  }
}

TEST(Gzip, ABodyThatDoesNotShrinkGoesAsItIs) {
  // A fixed seed gives the same noise on every run. At 4096 bytes it is well over the threshold,
  // so only the failure to shrink can keep it uncompressed.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char &c : noise) c = static_cast<char>(random());
  http_req_t request("/");
  request.add_header_line("Accept-Encoding", "gzip");
  http_res_t response(200);
  // Assigned directly and not through set_body, so the response has no headers and any that the
  // gzip step adds would be seen.
  response.body = noise;
  maybe_gzip_response(request, &response);
  EXPECT_EQ(noise, response.body);
  EXPECT_TRUE(response.header_lines.empty());

  // Without Content-Length none is added when compressing.
  http_res_t plain(200);
  plain.body = compressible(4096);
  maybe_gzip_response(request, &plain);
  // Compares the whole map, so the encoding must be the only header added.
  EXPECT_EQ((std::map<std::string, std::string>{{"content-encoding", "gzip"}}), plain.header_lines);
  EXPECT_EQ(compressible(4096), gunzip(plain.body));
}

}  // namespace gzip_test
}  // namespace

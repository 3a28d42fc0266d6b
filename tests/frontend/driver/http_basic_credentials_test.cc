// Tests of reading HTTP Basic credentials: the scheme, the Base64 token and the split at the first colon.
#include "frontend/driver/http_basic_credentials.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/base64.hpp"

namespace {
namespace http_basic_credentials_test {

TEST(HttpBasicCredentialsTest, AcceptedForms) {
  struct case_t {
    std::string header;
    std::string user;
    std::string password;
  };
  const std::vector<case_t> cases = {
      {"Basic " + crypto::base64_encode("admin:"), "admin", ""},
      {"Basic " + crypto::base64_encode("heron:s3cret"), "heron", "s3cret"},
      // Only the first colon separates: the password keeps the others.
      {"Basic " + crypto::base64_encode("heron:a:b::"), "heron", "a:b::"},
      {"basic " + crypto::base64_encode("heron:x"), "heron", "x"},
      {"BASIC\t " + crypto::base64_encode("heron:x") + "  ", "heron", "x"},
      {"  Basic " + crypto::base64_encode(std::string("n\0l:p\0w", 7)), std::string("n\0l", 3), std::string("p\0w", 3)},
  };
  for (const case_t &k : cases) {
    const std::optional<http_basic_credentials_t> credentials = parse_http_basic_credentials(k.header);
    ASSERT_TRUE(credentials.has_value()) << k.header;
    EXPECT_EQ(k.user, credentials->user) << k.header;
    EXPECT_EQ(k.password, credentials->password) << k.header;
  }
}

TEST(HttpBasicCredentialsTest, RefusedForms) {
  const std::vector<std::string> headers = {
      "",
      "Basic",
      "Basic ",
      "Basic" + crypto::base64_encode("admin:"),
      "Bearer " + crypto::base64_encode("admin:"),
      "Digest username=\"admin\"",
      // No colon, or nothing before it.
      "Basic " + crypto::base64_encode("admin"),
      "Basic " + crypto::base64_encode(":secret"),
      // Not Base64: wrong alphabet, missing padding, text after the token.
      "Basic YWRtaW46*A==",
      "Basic YWRtaW46Zg",
      "Basic " + crypto::base64_encode("admin:") + " extra",
  };
  for (const std::string &header : headers) EXPECT_FALSE(parse_http_basic_credentials(header).has_value()) << header;
}

}  // namespace http_basic_credentials_test
}  // namespace

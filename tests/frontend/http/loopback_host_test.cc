// Which Host header values name the loopback interface: only these may let a loopback client use an empty password.

#include "frontend/http/loopback_host.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
namespace loopback_host_test {

TEST(LoopbackHost, OnlyLoopbackNamesAndAddressesCount) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::string("localhost"), true},
      {std::string("LocalHost:8080"), true},
      {std::string("localhost:"), true},
      {std::string("127.0.0.1"), true},
      {std::string("127.8.9.10:80"), true},
      {std::string("[::1]"), true},
      {std::string("[0:0:0:0:0:0:0:1]:8080"), true},
      {std::nullopt, false},
      {std::string(""), false},
      {std::string("rebound.example"), false},
      {std::string("rebound.example:8080"), false},
      {std::string("localhost.example"), false},
      {std::string("localhost."), false},
      {std::string("app.localhost"), false},
      {std::string("127.0.0.1.rebound.example"), false},
      {std::string("127.1"), false},
      {std::string("128.0.0.1"), false},
      {std::string("localhost:80x"), false},
      {std::string("localhost:80:80"), false},
      {std::string("localhost 8080"), false},
      {std::string(" localhost"), false},
      {std::string("localhost\0.rebound.example", 26), false},
      {std::string("[::1]x"), false},
      {std::string("[::1"), false},
      {std::string("::1"), false},
      {std::string("[::2]"), false},
      {std::string("[::ffff:127.0.0.1]"), false},
  };
  for (const auto &[host, loopback] : cases) {
    // The message tests the optional first, because reading the value of an empty one is
    // undefined; "(none)" stands for the case without a header.
    EXPECT_EQ(loopback, http_host_is_loopback(host)) << (host ? *host : "(none)");
  }
}

}  // namespace loopback_host_test
}  // namespace

// Tests of auth::user_context_t: its identities, the admin test and its archive form.
#include "auth/user_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"

namespace auth {
namespace {
namespace user_context_test {

using archive_test::read_as;
using archive_test::serialized;

const boost::tribool unset = boost::indeterminate;

TEST(UserContextTest, Identities) {
  const user_context_t placeholder;
  ASSERT_NE(nullptr, placeholder.get_permissions());
  EXPECT_TRUE(*placeholder.get_permissions() == permissions_t(false, false, false));
  EXPECT_EQ(nullptr, placeholder.get_username());
  EXPECT_FALSE(placeholder.is_read_only());

  const user_context_t server(permissions_t(true, false, unset, true));
  ASSERT_NE(nullptr, server.get_permissions());
  EXPECT_TRUE(*server.get_permissions() == permissions_t(true, false, unset, true));
  EXPECT_FALSE(server.is_read_only());

  const user_context_t named(username_t("bob"), true);
  EXPECT_EQ(nullptr, named.get_permissions());
  ASSERT_NE(nullptr, named.get_username());
  EXPECT_EQ("bob", named.get_username()->to_string());
  EXPECT_TRUE(named.is_read_only());

  // Copies keep the alternative and the flag.
  user_context_t copy = server;
  EXPECT_TRUE(copy == server);
  copy = named;
  EXPECT_TRUE(copy == named);
  EXPECT_FALSE(copy == server);
}

TEST(UserContextTest, OnlyTheNameAdminIsTheAdministrator) {
  struct case_t {
    user_context_t context;
    bool admin;
  };
  const std::vector<case_t> cases = {
      {user_context_t(username_t("admin"), false), true},
      {user_context_t(username_t("admin"), true), true},
      {user_context_t(username_t("Admin"), false), false},
      {user_context_t(username_t("admin "), false), false},
      {user_context_t(username_t("admi"), false), false},
      {user_context_t(permissions_t(true, true, true, true)), false},
      {user_context_t(), false},
  };
  for (const case_t &c : cases) {
    const std::string name = c.context.get_username() ? c.context.get_username()->to_string() : "(permissions)";
    EXPECT_EQ(c.admin, c.context.is_admin()) << name;
  }
}

TEST(UserContextTest, ArchiveFormIsTheTagTheAlternativeAndTheFlag) {
  struct case_t {
    user_context_t context;
    std::string bytes;
  };
  const std::vector<case_t> cases = {
      {user_context_t(), std::string("\x01\x00\x00\x00\x00\x00", 6)},
      {user_context_t(permissions_t(true, false, unset, true)), std::string("\x01\x01\x00\x02\x01\x01\x00", 7)},
      {user_context_t(username_t("bob"), false), std::string("\x02\x03"
                                                             "bob"
                                                             "\x00",
                                                             6)},
      {user_context_t(username_t("admin"), true), std::string("\x02\x05"
                                                              "admin"
                                                              "\x01",
                                                              8)},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.bytes, serialized(c.context)) << testing::PrintToString(c.bytes);
    // Read over a context of the other alternative.
    user_context_t back = c.context.get_username() ? user_context_t() : user_context_t(username_t("x"), true);
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(c.bytes, &back));
    EXPECT_TRUE(back == c.context) << testing::PrintToString(c.bytes);
  }
}

TEST(UserContextTest, ReaderRefusesUnknownTagsAndShortInput) {
  struct case_t {
    std::string bytes;
    archive_result_t result;
  };
  const std::vector<case_t> cases = {
      {std::string("\x00", 1), archive_result_t::RANGE_ERROR},
      {std::string("\x03\x00\x00\x00\x00\x00", 6), archive_result_t::RANGE_ERROR},
      {std::string("\xff", 1), archive_result_t::RANGE_ERROR},
      {std::string("\x01\x03\x00\x00\x00\x00", 6), archive_result_t::RANGE_ERROR},  // a permission byte of 3
      {std::string("\x02\x01"
                   "a"
                   "\x02",
                   4),
       archive_result_t::RANGE_ERROR},  // a flag byte of 2
      {"", archive_result_t::SOCK_EOF},
      {std::string("\x01\x00\x00", 3), archive_result_t::SOCK_EOF},
      {std::string("\x02\x05"
                   "adm",
                   5),
       archive_result_t::SOCK_EOF},
      {std::string("\x02\x01"
                   "a",
                   3),
       archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    user_context_t context;
    EXPECT_EQ(c.result, read_as<cluster_version_t::CLUSTER>(c.bytes, &context)) << testing::PrintToString(c.bytes);
  }

  archive_test::failing_read_stream_t failing(std::string("\x02", 1));
  user_context_t context;
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&failing, &context));
}

}  // namespace user_context_test
}  // namespace
}  // namespace auth

// User names: the refusal of the empty name with its login error, the administrator's name, byte-wise order and the
// archive form.

#include "auth/username.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "auth/auth_test_util.hpp"
#include "auth/authentication_error.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"

namespace auth {
namespace {
namespace username_test {

TEST(UsernameTest, EmptyNameIsRefusedWithCode18) {
  try {
    username_t name("");
    ADD_FAILURE() << "the empty name was accepted";
  } catch (const authentication_error_t &e) {
    EXPECT_EQ(18, e.error_code());
    EXPECT_STREQ("Empty username", e.what());
  }
  EXPECT_EQ("x", username_t("x").to_string());
}

TEST(UsernameTest, OnlyTheExactNameAdminIsTheAdministrator) {
  EXPECT_TRUE(username_t("admin").is_admin());
  for (const char *name : {"Admin", "ADMIN", "admin ", " admin", "admi", "admins"}) {
    EXPECT_FALSE(username_t(name).is_admin()) << name;
  }
  EXPECT_FALSE(username_t(std::string("admin\0", 6)).is_admin());
}

TEST(UsernameTest, NamesCompareByTheirBytes) {
  // Upper case before lower case, a prefix first, bytes above 0x7f last.
  const std::vector<std::string> ascending = {"B", "a", "ab", "b", "\xc3\xa9"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const username_t a(ascending[i]);
      const username_t b(ascending[j]);
      EXPECT_EQ(i < j, a < b) << i << " " << j;
      EXPECT_EQ(i == j, a == b) << i << " " << j;
    }
  }
}

TEST(UsernameTest, ArchiveFormIsTheString) {
  EXPECT_EQ(std::string("\x03"
                        "bob"),
            archive_test::serialized(username_t("bob")));

  // In a map, as the authentication metadata keeps users.
  std::map<username_t, int32_t> users = {{username_t("zed"), 1}, {username_t("admin"), 2}};
  std::map<username_t, int32_t> back;
  ASSERT_EQ(archive_result_t::SUCCESS, auth_test::read_from(archive_test::serialized(users), &back));
  EXPECT_EQ(users, back);

  username_t name;
  EXPECT_EQ(archive_result_t::SOCK_EOF, auth_test::read_from(std::string("\x05"
                                                                         "bo"),
                                                             &name));
}

}  // namespace username_test
}  // namespace
}  // namespace auth

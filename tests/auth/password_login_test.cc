// The logins by password text: the plaintext authenticator of the older driver protocols and the check of a name
// and password in one piece.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/authentication_error.hpp"
#include "auth/check_login.hpp"
#include "auth/login_fixture.hpp"
#include "auth/plaintext_authenticator.hpp"

namespace auth {
namespace {
namespace password_login_test {

// Runs logins by password text against a fixed set of users, once through the plaintext
// authenticator and once through check_login. The constructor sets up two users with passwords, a
// guest with the empty password and a user that is deleted again, so that both an absent name and
// a name with an empty record are covered. Each test gets a fresh fixture, so a password changed
// in one does not reach another.
class PasswordLoginTest : public ::testing::Test {
 protected:
  PasswordLoginTest() {
    users.set_password("admin", "pw");
    users.set_password("bob", "secret");
    users.set_password("guest", "");
    users.set_password("deleted", "secret");
    users.delete_user("deleted");
  }

  auth_test::login_fixture_t users;
};

using auth_test::login_answer;
using auth_test::login_answer_t;

TEST_F(PasswordLoginTest, PlaintextKeyIsTheUsersPassword) {
  struct key_case_t {
    const char *user;
    std::string key;
    bool loopback;
    int32_t code;
    std::string text;
  };
  // The empty password works for guest over loopback only: the same key from elsewhere gets code
  // 12, as does an empty key for admin. Keys with zero bytes are built with an explicit length,
  // because a plain literal would end at the first zero. A missing and a deleted user both give
  // 17.
  const std::vector<key_case_t> cases = {
      {"admin", "pw", false, 0, ""},
      {"admin", "pw ", false, 12, "Wrong password"},
      // The keyed digest pads a short key with zero bytes: the whole key is compared all the same.
      {"admin", std::string("pw\0", 3), false, 12, "Wrong password"},
      {"admin", std::string("pw\0\0", 4), false, 12, "Wrong password"},
      {"guest", std::string("\0", 1), true, 12, "Wrong password"},
      {"admin", "", true, 12, "Wrong password"},
      {"guest", "", true, 0, ""},
      {"guest", "", false, 12, "Wrong password"},
      {"guest", "x", true, 12, "Wrong password"},
      {"nobody", "pw", true, 17, "Unknown user"},
      {"deleted", "secret", true, 17, "Unknown user"},
  };
  for (const key_case_t &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " '" + c.key + "' loopback " + std::to_string(c.loopback));
    plaintext_authenticator_t authenticator(users.watchable(), username_t(c.user), c.loopback);
    // A starting text other than the empty one shows that a successful call really returned the
    // empty reply.
    std::string reply = "unset";
    EXPECT_EQ(login_answer_t(c.code, c.text),
              login_answer([&] { reply = authenticator.next_message(c.key, nullptr); }));
    if (c.code == 0) {
      EXPECT_EQ("", reply);
      EXPECT_EQ(username_t(c.user), authenticator.get_authenticated_username());
    } else {
      // A refused login leaves no user behind, so asking for the name throws as well.
      EXPECT_EQ(login_answer_t(20, "No authenticated user"),
                login_answer([&] { authenticator.get_authenticated_username(); }));
    }
  }
}

TEST_F(PasswordLoginTest, PlaintextChecksTheCurrentRecordAtEveryCall) {
  plaintext_authenticator_t authenticator(users.watchable(), username_t("admin"), false);
  EXPECT_EQ(0, login_answer([&] { authenticator.next_message("pw", nullptr); }).first);
  // The authenticator stays the same while the record changes, so the old password must stop
  // working without a new login object.
  users.set_password("admin", "new");
  EXPECT_EQ(12, login_answer([&] { authenticator.next_message("pw", nullptr); }).first);
  EXPECT_EQ(0, login_answer([&] { authenticator.next_message("new", nullptr); }).first);
}

TEST_F(PasswordLoginTest, CheckLoginAdmitsOnlyTheRightPassword) {
  struct login_case_t {
    const char *user;
    std::string password;
    bool loopback;
    bool admitted;
  };
  // The answer is a plain bool, so an unknown user and a wrong password look alike to the caller.
  const std::vector<login_case_t> cases = {
      {"bob", "secret", false, true},   {"bob", "secret", true, true},
      {"bob", "Secret", true, false},   {"bob", "", true, false},
      {"bob", "secret\n", true, false}, {"nobody", "secret", true, false},
      {"nobody", "", true, false},      {"deleted", "secret", true, false},
      {"guest", "", true, true},        {"guest", "", false, false},
      {"guest", "x", true, false},      {"bob", std::string("secret\0", 7), true, false},
  };
  // One copy serves all cases, as no user changes during the loop.
  const auth_semilattice_metadata_t metadata = users.metadata();
  for (const login_case_t &c : cases) {
    EXPECT_EQ(c.admitted, check_login(metadata, username_t(c.user), c.password, c.loopback, nullptr))
        << c.user << " '" << c.password << "' loopback " << c.loopback;
  }
}

}  // namespace password_login_test
}  // namespace
}  // namespace auth

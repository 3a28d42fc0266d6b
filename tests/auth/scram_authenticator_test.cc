// The SCRAM-SHA-256 login: the test client against RFC 7677's example, logins checked by that client, every refusal
// with its code and text, the states after failure and success, and the syntax of attributes and user names.

#include "auth/scram_authenticator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auth/authentication_error.hpp"
#include "auth/login_fixture.hpp"
#include "core/crypto/base64.hpp"
#include "support/scram_client.hpp"

namespace auth {
namespace {
namespace scram_authenticator_test {

// RFC 7677, section 3.
const std::string rfc_client_nonce = "rOprNGfwEbeRWgbNEkqO";
const std::string rfc_salt_text = "W22ZaJ0SNY7soEsUEjb6gQ==";
// The nonce here is the client's nonce followed by the server's part, which is how the client
// recognises an answer to its own message.
const std::string rfc_server_first =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The value biws is the Base64 form of "n,,", the header that opens the client-first message.
const std::string rfc_client_final =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const std::string rfc_server_final = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

using auth_test::login_answer;
using auth_test::login_answer_t;

// Runs the step and expects the login error with exactly this code and text.
void expect_login_error(const std::function<void()> &step, int32_t code, const std::string &message) {
  // Code and text are compared as one pair, so a right code with the wrong text fails as well.
  EXPECT_EQ(login_answer_t(code, message), login_answer(step));
}

TEST(ScramClientTest, MakesTheMessagesOfTheRfcExample) {
  // The nonce is passed in so that the messages can be compared with fixed strings. The calls must
  // keep the order of the protocol, since the final message needs the salt, count and nonce of the
  // server-first message.
  scram_test::scram_client_t client("user", "pencil", rfc_client_nonce);
  EXPECT_EQ("n,,n=user,r=rOprNGfwEbeRWgbNEkqO", client.client_first_message());
  client.take_server_first_message(rfc_server_first);
  EXPECT_EQ(rfc_client_final, client.client_final_message());
  EXPECT_TRUE(client.server_final_message_is_valid(rfc_server_final));
  // This signature differs from the right one in its first character only.
  EXPECT_FALSE(client.server_final_message_is_valid("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  EXPECT_FALSE(client.server_final_message_is_valid("e=other-error"));

  // A nonce that does not extend the client's is refused.
  scram_test::scram_client_t other("user", "pencil", "abc");
  EXPECT_THROW(other.take_server_first_message(rfc_server_first), scram_test::scram_client_error_t);
}

class ScramAuthenticatorTest : public ::testing::Test {
 protected:
  ScramAuthenticatorTest() {
    // The record is built with a known salt and count, so a test can foretell the server-first
    // message except for the server's part of the nonce. Bob is given by password alone, and no
    // test relies on a particular salt for him.
    users.set_user("user", user_t(auth_test::password_with_salt("pencil", crypto::base64_decode(rfc_salt_text), 4096)));
    users.set_password("bob", "secret");
  }

  // Client-first of the client, answered; the client takes the answer.
  std::string start(scram_authenticator_t *server, scram_test::scram_client_t *client) {
    // After this step the client holds the combined nonce, salt and count, and can make its final
    // message. The server expects that message next, so this can be called once per authenticator.
    const std::string server_first = server->next_message(client->client_first_message(), nullptr);
    client->take_server_first_message(server_first);
    return server_first;
  }

  // Googletest builds a new fixture for each test, so users added or changed in one test are not
  // seen by another.
  auth_test::login_fixture_t users;
};

TEST_F(ScramAuthenticatorTest, LogsInWithTheRfcUserAndProvesItself) {
  // The second argument tells whether the client connects from loopback. It matters for a user
  // with an empty password.
  scram_authenticator_t server(users.watchable(), false);
  scram_test::scram_client_t client("user", "pencil", rfc_client_nonce);
  const std::string server_first = start(&server, &client);

  // "r=" + the client's nonce + 24 characters of Base64, the record's salt and count.
  const std::string nonce_prefix = "r=" + rfc_client_nonce;
  ASSERT_EQ(0u, server_first.find(nonce_prefix));
  const std::string rest = server_first.substr(nonce_prefix.size());
  // The length is checked before the substrings are taken, so a wrong length is reported with the
  // whole message.
  ASSERT_EQ(24 + (",s=" + rfc_salt_text + ",i=4096").size(), rest.size()) << server_first;
  EXPECT_EQ(",s=" + rfc_salt_text + ",i=4096", rest.substr(24));
  // Each 4 characters of Base64 carry 3 bytes, so 24 characters without padding are 18 bytes.
  EXPECT_EQ(18u, crypto::base64_decode(rest.substr(0, 24)).size());

  const std::string server_final = server.next_message(client.client_final_message(), nullptr);
  EXPECT_TRUE(client.server_final_message_is_valid(server_final)) << server_final;
  EXPECT_EQ(username_t("user"), server.get_authenticated_username());
}

TEST_F(ScramAuthenticatorTest, ServerNoncesAreFreshForEveryLogin) {
  // Both servers get the same user and the same client nonce, and bob's salt and count do not
  // change in between. The answers can differ only in the part of the nonce that the server adds.
  scram_authenticator_t a(users.watchable(), false), b(users.watchable(), false);
  scram_test::scram_client_t client("bob", "secret", "same");
  EXPECT_NE(a.next_message(client.client_first_message(), nullptr),
            b.next_message(client.client_first_message(), nullptr));
}

struct message_case_t {
  const char *what;
  std::string message;
  int32_t code;
  std::string text;
};

TEST_F(ScramAuthenticatorTest, RefusesBadClientFirstMessages) {
  // The rows show the order of the checks. The header comes first, so "hello" and the empty
  // message get 15 and not 10. "n,n=bob" passes that check but has no second comma, which gives
  // 10. An extension is reported as 11 whether or not the user exists, and faults in the name
  // itself give 18.
  const std::vector<message_case_t> cases = {
      {"binding wanted", "y,,n=bob,r=abc", 15, "Channel binding is not supported"},
      {"binding named", "p=tls-unique,,n=bob,r=abc", 15, "Channel binding is not supported"},
      {"garbage", "hello", 15, "Channel binding is not supported"},
      {"empty", "", 15, "Channel binding is not supported"},
      {"no second comma", "n,n=bob", 10, "Invalid encoding"},
      {"no nonce", "n,,n=bob", 10, "Invalid encoding"},
      {"no name", "n,,r=abc", 10, "Invalid encoding"},
      {"empty bare message", "n,,", 10, "Invalid encoding"},
      {"name twice", "n,,n=bob,n=bob,r=abc", 10, "Invalid encoding"},
      {"two-letter name", "n,,n=bob,rr=abc", 10, "Invalid encoding"},
      {"attribute without =", "n,,n=bob,r", 10, "Invalid encoding"},
      {"unknown letter", "n,,n=bob,r=abc,x=1", 10, "Invalid encoding"},
      {"extension", "n,,m=ext,n=bob,r=abc", 11, "Extensions not supported"},
      {"extension of a missing user", "n,,m=ext,n=nobody,r=abc", 11, "Extensions not supported"},
      {"empty name", "n,,n=,r=abc", 18, "Empty username"},
      {"bad escape", "n,,n=b=2Db,r=abc", 18, "Invalid username encoding"},
      {"escape cut short", "n,,n=bob=2,r=abc", 18, "Invalid username encoding"},
      {"escape at the end", "n,,n=bob=,r=abc", 18, "Invalid username encoding"},
  };
  for (const message_case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // A failed authenticator stays failed, so every case needs a new one.
    scram_authenticator_t server(users.watchable(), true);
    expect_login_error([&] { server.next_message(c.message, nullptr); }, c.code, c.text);
    // Failed: any further message is refused alike.
    expect_login_error([&] { server.next_message("n,,n=bob,r=abc", nullptr); }, 20,
                       "A previous error occured, no more messages expected.");
    expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
  }
}

TEST_F(ScramAuthenticatorTest, AnAuthorizationIdentityIsIgnored) {
  scram_authenticator_t server(users.watchable(), false);
  scram_test::scram_client_t client("bob", "secret");
  // The message is put together by hand because client_first_message() writes "n,," with no
  // identity. The name that counts for the login is the one in the bare message, so the result is
  // bob and not someone.
  client.take_server_first_message(server.next_message("n,a=someone," + client.client_first_message_bare(), nullptr));
  EXPECT_TRUE(client.server_final_message_is_valid(server.next_message(client.client_final_message(), nullptr)));
  EXPECT_EQ(username_t("bob"), server.get_authenticated_username());
}

// A client-final message made by the client, once it has taken the server-first message.
typedef std::function<std::string(scram_test::scram_client_t *)> final_message_t;

struct final_case_t {
  const char *what;
  // The final message depends on the server's nonce and on the salt, which are not known until the
  // login has started. The table therefore holds functions to be called with the client instead of
  // finished strings.
  final_message_t make;
  int32_t code;
  std::string text;
};

// When client_final_message() is given a text, it adds a proof that matches that text, so such
// rows fail for their content and not for their proof. The proof is checked before the nonce: a
// wrong nonce with a right proof gives 20, but with a wrong proof it gives 12. The table serves
// both for an existing user and for the comparison with missing users.
std::vector<final_case_t> bad_final_messages() {
  return {
      {"channel binding asked for (\"y,,\")",
       [](scram_test::scram_client_t *c) { return c->client_final_message("c=eSws,r=" + c->combined_nonce()); }, 10,
       "Invalid encoding"},
      {"other nonce", [](scram_test::scram_client_t *c) { return c->client_final_message("c=biws,r=other"); }, 20,
       "Other error"},
      {"nonce of the client alone",
       [](scram_test::scram_client_t *c) { return c->client_final_message("c=biws,r=" + c->client_nonce()); }, 20,
       "Other error"},
      {"wrong proof",
       [](scram_test::scram_client_t *c) {
         // The proof is well formed but was made for another text, "c=biws,r=x", so it does not
         // fit the message it is attached to.
         return "c=biws,r=" + c->combined_nonce() + ",p=" + c->proof_for("c=biws,r=x");
       },
       12, "Wrong password"},
      {"proof cut short", [](scram_test::scram_client_t *c) { return c->client_final_message().substr(0, 60); }, 12,
       "Wrong password"},
      {"wrong proof and wrong nonce",
       [](scram_test::scram_client_t *c) { return "c=biws,r=other,p=" + c->proof_for("c=biws,r=x"); }, 12,
       "Wrong password"},
      {"extension",
       [](scram_test::scram_client_t *c) { return c->client_final_message("c=biws,m=1,r=" + c->combined_nonce()); }, 11,
       "Extensions not supported"},
      {"no proof", [](scram_test::scram_client_t *c) { return "c=biws,r=" + c->combined_nonce(); }, 10,
       "Invalid encoding"},
      {"no channel binding",
       [](scram_test::scram_client_t *c) { return c->client_final_message("r=" + c->combined_nonce()); }, 10,
       "Invalid encoding"},
      {"no nonce", [](scram_test::scram_client_t *c) { return c->client_final_message("c=biws"); }, 10,
       "Invalid encoding"},
      {"unknown letter",
       [](scram_test::scram_client_t *c) {
         return c->client_final_message("c=biws,r=" + c->combined_nonce() + ",x=1");
       },
       10, "Invalid encoding"},
      {"not attributes", [](scram_test::scram_client_t *) { return std::string("garbage"); }, 10, "Invalid encoding"},
  };
}

TEST_F(ScramAuthenticatorTest, RefusesBadClientFinalMessages) {
  for (const final_case_t &c : bad_final_messages()) {
    SCOPED_TRACE(c.what);
    scram_authenticator_t server(users.watchable(), false);
    scram_test::scram_client_t client("bob", "secret");
    start(&server, &client);
    expect_login_error([&] { server.next_message(c.make(&client), nullptr); }, c.code, c.text);
    // Even the right final message is refused now. There is no second try on the same
    // authenticator; the client has to start a new login.
    expect_login_error([&] { server.next_message(client.client_final_message(), nullptr); }, 20,
                       "A previous error occured, no more messages expected.");
    expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
  }
}

TEST_F(ScramAuthenticatorTest, AWrongPasswordIsRefused) {
  scram_authenticator_t server(users.watchable(), false);
  // The password differs from the stored one only in the case of its first letter.
  scram_test::scram_client_t client("bob", "Secret");
  start(&server, &client);
  expect_login_error([&] { server.next_message(client.client_final_message(), nullptr); }, 12, "Wrong password");
}

// A missing or deleted user sees an ordinary first answer, and every final message is answered as it would be for
// a user that exists, when the client's password is wrong.
TEST_F(ScramAuthenticatorTest, AMissingUserIsAnsweredLikeAWrongPassword) {
  users.set_password("deleted", "secret");
  users.delete_user("deleted");
  // The codes in the table hold for a client with the right password, so they are not used here.
  // With a wrong password the row "other nonce" fails at the proof and gets 12 instead of 20. The
  // expected answer is therefore taken from a real login as bob.
  std::vector<final_case_t> cases = bad_final_messages();
  cases.push_back(
      {"well-formed", [](scram_test::scram_client_t *c) { return c->client_final_message(); }, 12, "Wrong password"});
  for (const final_case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // Both servers get the same loopback flag, which leaves the user as the difference between the
    // two logins.
    scram_authenticator_t existing(users.watchable(), true);
    scram_test::scram_client_t wrong_password("bob", "not the secret");
    start(&existing, &wrong_password);
    const std::string wrong_message = c.make(&wrong_password);
    const login_answer_t expected = login_answer([&] { existing.next_message(wrong_message, nullptr); });
    // Without this check the comparison below could also pass if both logins were accepted.
    EXPECT_NE(0, expected.first);

    // One name was never stored and the other was stored and then deleted; both must look the same
    // to the client.
    for (const std::string name : {"nobody", "deleted"}) {
      SCOPED_TRACE(name);
      scram_authenticator_t server(users.watchable(), true);
      scram_test::scram_client_t client(name, "secret");
      const std::string server_first = start(&server, &client);
      EXPECT_EQ(0u, server_first.find("r=" + client.client_nonce()));
      // The offset 3 skips ",s=". The 24 characters after it end in two padding signs and decode
      // to 16 bytes, the same length as the salt of the RFC example.
      EXPECT_EQ(16u, crypto::base64_decode(server_first.substr(server_first.find(",s=") + 3, 24)).size());
      // The 27 is the 3 characters of ",s=" plus the 24 of the salt. If ",s=" stood at 50, the
      // salt would fill 53 to 76 and ",i=4096" would have to begin at 77.
      EXPECT_EQ(server_first.find(",s=") + 27, server_first.find(",i=4096")) << server_first;
      const std::string message = c.make(&client);
      // The whole answer is compared, code and text, because a difference in either would show
      // that the user is missing.
      EXPECT_EQ(expected, login_answer([&] { server.next_message(message, nullptr); }));
    }
  }
}

// The substitute record of a missing user has a hash of zeros, which anyone can compute: a proof made from it
// must not log in.
TEST_F(ScramAuthenticatorTest, TheSubstituteRecordAdmitsNobody) {
  scram_authenticator_t server(users.watchable(), true);
  scram_test::scram_client_t client("nobody", "");
  // This puts the given bytes in place of the value the client would derive from its password.
  // There are 32 of them because that is the length of a SHA-256 result.
  client.use_salted_password(std::string(32, '\0'));
  start(&server, &client);
  // The refusal has the same code and text as any wrong password.
  expect_login_error([&] { server.next_message(client.client_final_message(), nullptr); }, 12, "Wrong password");
  expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
}

// A user's salt is the same at every login; a missing user's must be too, or asking twice would tell them apart.
TEST_F(ScramAuthenticatorTest, AMissingUsersSaltIsTheSameAtEveryLogin) {
  // Each call runs the first step of a new login. The nonce is fresh every time, so the answer is
  // cut at ",s=" and only the salt and the count are compared.
  const auto salt_and_count = [&](const std::string &name) {
    scram_authenticator_t server(users.watchable(), false);
    scram_test::scram_client_t client(name, "secret");
    const std::string server_first = start(&server, &client);
    return server_first.substr(server_first.find(",s="));
  };
  // Bob is the control: his salt comes from a stored record, and the missing names must behave in
  // the same way.
  for (const std::string name : {"bob", "nobody", "nobody else"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(salt_and_count(name), salt_and_count(name));
  }
  // A salt shared by all missing users would also give them away, so it has to depend on the name.
  // A change of one letter, as in nobodz, is enough to change it.
  EXPECT_NE(salt_and_count("nobody"), salt_and_count("nobody else"));
  EXPECT_NE(salt_and_count("nobody"), salt_and_count("bob"));
  EXPECT_NE(salt_and_count("nobody"), salt_and_count("nobodz"));
}

// The empty password's records of 1 iteration, which the server used to make, show the count of every other record.
TEST_F(ScramAuthenticatorTest, AnEmptyPasswordIsAcceptedOnlyFromLoopback) {
  for (const int32_t count : {1, 4096}) {
    for (bool loopback : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + " iterations, loopback " + std::to_string(loopback));
      // This replaces the guest of the previous round, so each round has a record with the count
      // under test.
      users.set_user("guest", user_t(password_t("", count)));
      scram_authenticator_t server(users.watchable(), loopback);
      scram_test::scram_client_t client("guest", "");
      const std::string server_first = start(&server, &client);
      // The text ",i=4096" is 7 characters long, so it must begin 7 before the end of the message.
      // This holds for the record of 1 iteration too.
      EXPECT_EQ(server_first.size() - 7, server_first.find(",i=4096")) << server_first;
      if (loopback) {
        // The client derives its key with the announced 4096 iterations even when the record was
        // made with 1. The server has to accept that proof and also answer with a signature that
        // this client can verify.
        EXPECT_TRUE(client.server_final_message_is_valid(server.next_message(client.client_final_message(), nullptr)));
        EXPECT_EQ(username_t("guest"), server.get_authenticated_username());
      } else {
        // From elsewhere the right, empty password is answered exactly like a wrong one.
        expect_login_error([&] { server.next_message(client.client_final_message(), nullptr); }, 12, "Wrong password");
      }
    }
  }
}

TEST_F(ScramAuthenticatorTest, NoMessageIsTakenAfterSuccess) {
  scram_authenticator_t server(users.watchable(), false);
  scram_test::scram_client_t client("bob", "secret");
  // Asking for the name too early throws but does not fail the login: the steps that follow still
  // succeed. The first step alone does not yield a name either.
  expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
  start(&server, &client);
  expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
  const std::string final_message = client.client_final_message();
  server.next_message(final_message, nullptr);
  EXPECT_EQ(username_t("bob"), server.get_authenticated_username());

  // The state decides the text: the first extra message is told that the login is already done,
  // the next one that an error came before. A caller should therefore fetch the user name after
  // success and pass in nothing more.
  expect_login_error([&] { server.next_message(final_message, nullptr); }, 20,
                     "Already authenticated, no more messages expected.");
  // The refused message leaves the login failed.
  expect_login_error([&] { server.get_authenticated_username(); }, 20, "No authenticated user");
  expect_login_error([&] { server.next_message(final_message, nullptr); }, 20,
                     "A previous error occured, no more messages expected.");
}

TEST_F(ScramAuthenticatorTest, TheRecordOfTheFirstStepDecides) {
  scram_authenticator_t server(users.watchable(), false);
  scram_test::scram_client_t client("bob", "secret");
  start(&server, &client);
  // The server took bob's record when it answered the first message. The old password still
  // completes this login, and the new one counts from the next login on.
  users.set_password("bob", "changed");
  EXPECT_TRUE(client.server_final_message_is_valid(server.next_message(client.client_final_message(), nullptr)));

  // A user created between the steps is still missing for this login.
  scram_authenticator_t late(users.watchable(), false);
  scram_test::scram_client_t carol("carol", "pw");
  // Carol is looked up here, before she exists, so the login goes on with a substitute record. Her
  // later record, even with the matching password, does not change the outcome.
  start(&late, &carol);
  users.set_password("carol", "pw");
  expect_login_error([&] { late.next_message(carol.client_final_message(), nullptr); }, 12, "Wrong password");
}

TEST_F(ScramAuthenticatorTest, ANameWithCommaAndEqualsLogsInEscaped) {
  users.set_password("a,b=c", "pw");
  scram_authenticator_t server(users.watchable(), false);
  scram_test::scram_client_t client("a,b=c", "pw");
  // The comma separates attributes and the equals sign starts an escape, so the client writes them
  // as =2C and =3D. The name a,b=c travels as a=2Cb=3Dc, while the user store and the result hold
  // the plain form.
  EXPECT_EQ(0u, client.client_first_message().find("n,,n=a=2Cb=3Dc,r="));
  start(&server, &client);
  EXPECT_TRUE(client.server_final_message_is_valid(server.next_message(client.client_final_message(), nullptr)));
  EXPECT_EQ(username_t("a,b=c"), server.get_authenticated_username());
}

TEST(ScramSyntaxTest, DecodesSaslnames) {
  // Decoding is a single pass whose output is not read again: in =3D2C the =3D becomes an equals
  // sign and the 2C after it stays text, giving =2C and not a comma.
  const std::vector<std::pair<std::string, std::string>> good = {{"bob", "bob"},       {"=2C", ","},     {"=3D", "="},
                                                                 {"a=2C=3Db", "a,=b"}, {"=3D2C", "=2C"}, {"x", "x"}};
  for (const auto &[text, name] : good) {
    EXPECT_EQ(username_t(name), scram_authenticator_t::decode_saslname(text)) << text;
  }
  // Only =2C and =3D are escapes, and only in capitals. Even =41, which would be a letter in
  // hexadecimal, is refused, and so is an equals sign with fewer than two characters after it.
  for (const std::string text : {"=", "=2", "a=3", "=2c", "=3d", "=41", "==3D", "a=,b"}) {
    expect_login_error([&] { scram_authenticator_t::decode_saslname(text); }, 18, "Invalid username encoding");
  }
  // An empty name shares the code 18 with a bad escape but has its own text.
  expect_login_error([&] { scram_authenticator_t::decode_saslname(""); }, 18, "Empty username");
}

TEST(ScramSyntaxTest, SplitsAttributes) {
  typedef std::map<char, std::string> attributes_t;
  // An item is split at its first equals sign, so the value may contain more of them: a=x=y gives
  // a the value x=y. A value may be empty, one comma at the end is allowed, and the order of the
  // items is not kept. Empty text is no error here; it is next_message that refuses a message
  // lacking the attributes it needs.
  const std::vector<std::pair<std::string, attributes_t>> good = {
      {"", {}},
      {"a=1", {{'a', "1"}}},
      {"a=1,", {{'a', "1"}}},
      {"b=,a=x=y", {{'a', "x=y"}, {'b', ""}}},
      {"p=abc==,r=n", {{'p', "abc=="}, {'r', "n"}}},
  };
  for (const auto &[text, attributes] : good) {
    EXPECT_EQ(attributes, scram_authenticator_t::split_attributes(text)) << text;
  }
  // Each item needs a name of exactly one letter followed by an equals sign, and no name may come
  // twice. An empty item at the start or in the middle is refused, unlike the one after a final
  // comma.
  for (const std::string text : {"a", "a=1,b", "ab=1", "=1", "a=1,a=2", "a=1,,b=2", ",a=1", "a,b=1"}) {
    expect_login_error([&] { scram_authenticator_t::split_attributes(text); }, 10, "Invalid encoding");
  }
}

}  // namespace scram_authenticator_test
}  // namespace
}  // namespace auth

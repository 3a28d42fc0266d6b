// Tests of the driver port's handshakes over real loopback connections: every refusal in the form the client's
// version understands, byte for byte, the closing of the connection after it, and the log lines of refusals.
#include "frontend/driver/server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/network/network_errors.hpp"
#include "frontend/driver/login_test_util.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "auth/login_backoff.hpp"
#include "base/time.hpp"
#include "query/ql2.pb.h"
#include "support/captured_log.hpp"

namespace driver_test {
namespace {
namespace server_test {

// Expected for first bytes that match no known version. The four bytes "GET " of an HTTP request
// line are refused with this text just as the magic 0 is.
const std::string unsupported_version =
    "Received an unsupported protocol version. This port is for Quillmoor queries. Does your client driver version "
    "not match the server?";
// V0_1 and V0_2 get this text straight after their magic. On V0_3 it comes only once the key has
// been accepted and the protobuf protocol magic follows.
const std::string protobuf = "The PROTOBUF client protocol is no longer supported";

// Magic and first message go out in one send, without waiting for the greeting. The server still
// greets first, so every reply expected for such a case begins with greeting().
std::string v1(const std::string &message) { return le32(VersionDummy::V1_0) + nul_terminated(message); }

// A first message of exactly `size` bytes of JSON: the object padded with spaces.
std::string padded_first_message(size_t size) {
  // The unpadded object is 83 bytes, so a size of 2047 adds 1964 spaces. Whitespace after the
  // value is valid JSON, which leaves the length as the only ground for refusal.
  std::string text = R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":"x"})";
  // The subtraction is unsigned, so size must not be smaller than the unpadded text. A smaller one
  // would wrap round to a huge count and make append throw.
  text.append(size - text.size(), ' ');
  return text;
}

// Each case gets its own connection to one shared server, sends all its bytes at once and then
// compares everything received up to the close. The log is judged at the end, over all the cases
// together.
TEST(DriverHandshakeTest, RefusalsAreAnsweredInTheClientsFormAndCloseTheConnection) {
  struct case_t {
    const char *name;
    std::string sent;
    // The whole stream up to the close, so bytes missing from the reply or added to it fail the
    // case too.
    std::string reply;
  };
  const std::string key = admin_password;
  // The cases follow the order of the server's checks, and each passes the checks before the one
  // it targets. The 2049-byte key sends only its length, so the refusal can't depend on the key's
  // bytes. Protocol magics come after the right key, and 0xfffffffe read as a signed 32-bit number
  // is -2. A first message that is valid JSON but no object counts as lacking `protocol_version`.
  // For the read limit the NUL counts: 2047 bytes and their NUL make 2048, which is already too
  // much.
  const std::vector<case_t> cases = {
      {"an HTTP request line", "GET / HTTP/1.1\r\n\r\n", text_error(unsupported_version)},
      {"an unknown magic", le32(0), text_error(unsupported_version)},
      {"V0_1", le32(VersionDummy::V0_1), text_error(protobuf)},
      {"V0_2", le32(VersionDummy::V0_2), text_error(protobuf)},
      {"a key of 2049 bytes", le32(VersionDummy::V0_4) + le32(2049),
       text_error("Client provided an authorization key that "
                  "is too long.")},
      {"a key of 2048 bytes is read and checked", key_login(VersionDummy::V0_4, std::string(2048, 'k')),
       text_error("Incorrect authorization key.")},
      {"a wrong key on V0_3", key_login(VersionDummy::V0_3, "hawk"), text_error("Incorrect authorization key.")},
      {"an empty key for an admin with a password", key_login(VersionDummy::V0_4, ""),
       text_error("Incorrect authorization key.")},
      {"protocol magic 7", key_login(VersionDummy::V0_4, key) + le32(7),
       text_error("Unrecognized protocol specified: '7'")},
      {"a protocol magic read as signed", key_login(VersionDummy::V0_4, key) + le32(0xfffffffe),
       text_error("Unrecognized protocol specified: '-2'")},
      {"the protobuf protocol", key_login(VersionDummy::V0_3, key) + le32(VersionDummy::PROTOBUF),
       text_error(protobuf)},
      {"protocol_version as a string",
       v1(R"({"protocol_version":"0","authentication_method":"SCRAM-SHA-256","authentication":"x"})"),
       greeting() + json_error(1, "Expected a number for `protocol_version`.")},
      {"no protocol_version", v1(R"({"authentication_method":"SCRAM-SHA-256","authentication":"x"})"),
       greeting() + json_error(1, "Expected a number for `protocol_version`.")},
      {"an array for a first message", v1(R"([0,"SCRAM-SHA-256"])"),
       greeting() + json_error(1, "Expected a number for `protocol_version`.")},
      {"a number for a first message", v1("0"),
       greeting() + json_error(1, "Expected a number for `protocol_version`.")},
      {"protocol_version 1",
       v1(R"({"protocol_version":1,"authentication_method":"SCRAM-SHA-256","authentication":"x"})"),
       greeting() + json_error(2, "Unsupported `protocol_version`.")},
      {"no authentication_method", v1(R"({"protocol_version":0,"authentication":"x"})"),
       greeting() + json_error(3, "Expected a string for `authentication_method`.")},
      {"authentication_method as a number",
       v1(R"({"protocol_version":0,"authentication_method":256,"authentication":"x"})"),
       greeting() + json_error(3, "Expected a string for `authentication_method`.")},
      {"another method", v1(R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-1","authentication":"x"})"),
       greeting() + json_error(4, "Unsupported `authentication_method`.")},
      {"the method in lower case",
       v1(R"({"protocol_version":0,"authentication_method":"scram-sha-256","authentication":"x"})"),
       greeting() + json_error(4, "Unsupported `authentication_method`.")},
      {"the method with a trailing space",
       v1(R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256 ","authentication":"x"})"),
       greeting() + json_error(4, "Unsupported `authentication_method`.")},
      {"no authentication", v1(R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256"})"),
       greeting() + json_error(5, "Expected a string for `authentication`.")},
      {"authentication as an object",
       v1(R"({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":{}})"),
       greeting() + json_error(5, "Expected a string for `authentication`.")},
      {"a first message of 2047 bytes", v1(padded_first_message(2047)),
       greeting() + json_error(7, "Limited read buffer size.")},
      {"2048 bytes without a NUL", le32(VersionDummy::V1_0) + std::string(2048, ' '),
       greeting() + json_error(7, "Limited read buffer size.")},
      {"a message that is not JSON", v1("{"), greeting() + json_error(8, "Invalid JSON object.")},
      {"text after the value", v1("{} {}"), greeting() + json_error(8, "Invalid JSON object.")},
      {"an empty message", v1(""), greeting() + json_error(8, "Invalid JSON object.")},
      {"a repeated key", v1(R"({"protocol_version":0,"protocol_version":0})"),
       greeting() + json_error(9, "Failed to convert JSON to datum.")},
      {"a string that is not UTF-8", v1("{\"authentication\":\"\xff\"}"),
       greeting() + json_error(9, "Failed to convert JSON to datum.")},
  };
  with_server([&](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    for (const case_t &c : cases) {
      driver_client_t client(fixture->port());
      client.send(c.sent);
      EXPECT_EQ(c.reply, client.read_to_end()) << c.name;
      // Reading to the end also stops when the client gives up waiting, and the reply could match
      // even then. This check tells a real close from that.
      EXPECT_FALSE(client.gave_up()) << c.name << ": the server did not close the connection";
    }
    // The server is destroyed before the lines are read, so the log is looked at only once the
    // port has stopped serving.
    fixture->server.reset();
    // Refusals are logged with the client's address, each kind at most once an interval: a wrong key is a failed
    // login, every other refusal a refused handshake.
    EXPECT_GE(2u, log.lines.size());
    for (const auto &[level, line] : log.lines) {
      // No case here gets as far as a SCRAM password check, so a failed login must name the
      // authorization key as its way in.
      const bool failed_login = line.find("Failed login from 127.0.0.1:") != std::string::npos &&
                                line.find(" (authorization key): ") != std::string::npos;
      const bool refused = line.find("Refused a driver handshake from 127.0.0.1:") != std::string::npos;
      // A failed login must be a warning, and any other line must be a refused handshake at info
      // level. A line of neither kind therefore fails the test, whatever its level.
      EXPECT_TRUE(failed_login ? level == log_level_warn : (refused && level == log_level_info)) << line;
    }
  });
}

TEST(DriverHandshakeTest, TheGreetingComesBeforeTheClientSaysMore) {
  with_server([](server_fixture_t *fixture) {
    // Only the magic is sent before reading. A server that waited for the first JSON message
    // before greeting would leave both sides waiting. read_message() returns the text without its
    // NUL, which is added back for the comparison.
    driver_client_t client(fixture->port());
    client.send(le32(VersionDummy::V1_0));
    EXPECT_EQ(greeting(), nul_terminated(client.read_message()));
  });
}

TEST(DriverHandshakeTest, KeyLoginSucceedsWithTheAdminPassword) {
  with_server([](server_fixture_t *fixture) {
    for (VersionDummy::Version version : {VersionDummy::V0_3, VersionDummy::V0_4}) {
      driver_client_t client(fixture->port());
      client.send(key_login(version, admin_password) + le32(VersionDummy::JSON));
      // The length is given because the NUL after the seven letters is part of the answer. A plain
      // literal would stop before it and never equal the eight bytes read.
      EXPECT_EQ(std::string("SUCCESS", 8), client.read(8)) << version;
    }
  });
}

TEST(DriverHandshakeTest, ScramLoginThenQueries) {
  with_server([](server_fixture_t *fixture) {
    for (const char *user : {"admin", other_user}) {
      driver_client_t client(fixture->port());
      // The std::string makes this a comparison of contents; two const char pointers would be
      // compared by address.
      scram_login(&client, user, user == std::string("admin") ? admin_password : other_password);
      // The handler answers a query of type 5 with "info" instead of the token, so the reply shows
      // that the type was parsed, and the token 21 that the answer belongs to this query.
      client.send_query(21, "[5]");
      const frame_t answer = client.read_frame();
      EXPECT_EQ(21, answer.token);
      EXPECT_EQ(R"({"t":5,"r":["info"]})", answer.json);
    }
  });
}

TEST(DriverHandshakeTest, ScramRefusals) {
  with_server([](server_fixture_t *fixture) {
    // A wrong password and an unknown user get the same answer.
    for (const char *user : {"admin", other_user, "nobody"}) {
      driver_client_t client(fixture->port());
      // scram_exchange() reports a test failure if the server's first message is not a success.
      // The unknown user must therefore be given a challenge like the others and be refused only
      // at the final message.
      EXPECT_EQ(json_error(12, "Wrong password"), nul_terminated(scram_exchange(&client, user, "wrong"))) << user;
      EXPECT_TRUE(client.server_closed()) << user;
    }

    // The final message must be an object with a string.
    for (const std::string final_message : {R"(["c=biws"])", R"({"authentication":1})", "{}"}) {
      driver_client_t client(fixture->port());
      client.send(le32(VersionDummy::V1_0));
      // Takes the greeting off the stream; otherwise the next read would get it in place of the
      // server's first SCRAM message.
      client.read_message();
      scram_test::scram_client_t scram("admin", admin_password);
      client.send(nul_terminated(first_message(scram.client_first_message())));
      // Called for its check that the handshake has come this far. The challenge itself is
      // dropped, since the final message sent next contains no proof.
      server_authentication(client.read_message());
      client.send(nul_terminated(final_message));
      EXPECT_EQ(json_error(5, "Expected a string for `authentication`."), client.read_to_end()) << final_message;
    }
  });
}

// After the free failures from one address, each refused login is answered only after its delay, on either
// handshake; the right password is not held back.
TEST(DriverHandshakeTest, RepeatedFailedLoginsAreAnsweredLater) {
  with_server([](server_fixture_t *fixture) {
    // Uses up the free failures, so that the next refusal is the first with a delay. The server
    // must stay the same throughout, as a new one might not know of these failures.
    for (int64_t i = 0; i < auth::login_backoff_t::free_failures; ++i) {
      driver_client_t client(fixture->port());
      EXPECT_EQ(json_error(12, "Wrong password"), nul_terminated(scram_exchange(&client, "admin", "wrong")));
    }
    struct case_t {
      const char *what;
      int64_t delay_ms;
      std::function<std::string(driver_client_t *)> refused_login;
    };
    // The order matters: the delay doubles with each further failure, so the key login expects
    // twice the first delay because the SCRAM login before it has failed. This also shows that
    // both handshakes add to the same count.
    const std::vector<case_t> cases = {
        {"SCRAM", auth::login_backoff_t::first_delay_ms,
         [](driver_client_t *client) { return nul_terminated(scram_exchange(client, "admin", "wrong")); }},
        {"a key", 2 * auth::login_backoff_t::first_delay_ms,
         [](driver_client_t *client) {
           client->send(key_login(VersionDummy::V0_4, "hawk"));
           return client->read_to_end();
         }},
    };
    for (const case_t &c : cases) {
      driver_client_t client(fixture->port());
      const ticks_t start = get_ticks();
      EXPECT_NE("", c.refused_login(&client)) << c.what;
      // Ticks are nanoseconds, so a delay of 5 ms would be 5000000 of them. Only the lower bound
      // is checked, since a slow machine may take longer.
      EXPECT_GE(get_ticks() - start, c.delay_ms * 1000000) << c.what;
    }
    driver_client_t client(fixture->port());
    scram_login(&client, "admin", admin_password);
  });
}

TEST(DriverHandshakeTest, FirstMessageOf2046BytesIsRead) {
  with_server([](server_fixture_t *fixture) {
    driver_client_t client(fixture->port());
    client.send(le32(VersionDummy::V1_0));
    client.read_message();
    scram_test::scram_client_t scram("admin", admin_password);
    std::string message = first_message(scram.client_first_message());
    // 2046 bytes and the NUL make 2047, the longest message accepted; one byte more is refused in
    // the table of refusals. The newlines stand after the object and leave the SCRAM text as it
    // was.
    message.append(2046 - message.size(), '\n');
    client.send(nul_terminated(message));
    // In SCRAM the server's nonce begins with the client's. rfind with position 0 tests just the
    // start of the text, and a refused message gives an empty text, which fails here too.
    EXPECT_EQ(0u, server_authentication(client.read_message()).rfind("r=" + scram.client_nonce(), 0));
  });
}

// A non-loopback address of this machine, or none.
std::optional<ip_address_t> outside_address() {
  for (const ip_address_t &address : get_machine_ip_addresses()) {
    // IPv6 addresses are passed over, and the first IPv4 address that fits is taken.
    if (address.is_ipv4() && !address.is_loopback())
      return address;
  }
  return std::nullopt;
}

TEST(DriverHandshakeTest, EmptyAdminPasswordOnlyFromLoopback) {
  on_serving_thread([]() {
    test_context_t context("");
    scripted_handler_t handler;
    // Port 0 lets the system choose a free port, which get_port() then reports. The server is
    // given pointers to the context and the handler, so both are declared before it and outlive
    // it.
    query_server_t loopback(&context.context, {ip_address_t("127.0.0.1")}, 0, &handler, 300);
    for (VersionDummy::Version version : {VersionDummy::V0_4, VersionDummy::V1_0}) {
      driver_client_t client(loopback.get_port());
      // admin_login() is no use here, as it logs in with admin_password and this context has an
      // empty one.
      if (version == VersionDummy::V1_0) {
        scram_login(&client, "admin", "");
      } else {
        key_login(&client, version, "");
      }
    }

    const std::optional<ip_address_t> outside = outside_address();
    // The loopback half has already run by now, so a machine without another address skips only
    // the rest.
    if (!outside.has_value()) {
      GTEST_SKIP() << "this machine has no address but loopback";
    }
    // Same context and handler as the loopback server, so the address is what makes the same empty
    // password fail. Both refusals read exactly like those for a wrong password.
    query_server_t server(&context.context, {*outside}, 0, &handler, 300);
    driver_client_t key_client(server.get_port(), *outside);
    key_client.send(key_login(VersionDummy::V0_4, "") + le32(VersionDummy::JSON));
    EXPECT_EQ(text_error("Incorrect authorization key."), key_client.read_to_end());
    driver_client_t scram_client(server.get_port(), *outside);
    EXPECT_EQ(json_error(12, "Wrong password"), nul_terminated(scram_exchange(&scram_client, "admin", "")));
  });
}

TEST(DriverHandshakeTest, ClosingDuringTheHandshakeLogsNothing) {
  // Each entry stops at a later point or on another path: before the magic, after it, inside the
  // first JSON message, three bytes into a key announced as ten, and after a right key but before
  // the protocol magic.
  const std::vector<std::string> sent = {
      "", le32(VersionDummy::V1_0), le32(VersionDummy::V1_0) + R"({"protocol_version":0,)",
      le32(VersionDummy::V0_4) + le32(10) + "abc", key_login(VersionDummy::V0_4, admin_password)};
  with_server([&](server_fixture_t *fixture) {
    test_support::captured_log_t log;
    for (const std::string &bytes : sent) {
      driver_client_t client(fixture->port());
      client.send(bytes);
      client.close();
    }
    fixture->server.reset();
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
  });
}

TEST(DriverHandshakeTest, BindFailureNamesThePort) {
  with_server([](server_fixture_t *fixture) {
    try {
      // Asks for the port the fixture's server already holds. The constructor itself must throw,
      // and an exception of another type is not caught here and fails the test.
      query_server_t second(&fixture->context.context, {ip_address_t("127.0.0.1")}, fixture->port(), &fixture->handler,
                            300);
      ADD_FAILURE() << "a second server bound the same port";
    } catch (const address_in_use_exc_t &e) {
      // Only the start of the message is fixed; what follows the colon is left open.
      EXPECT_EQ(0, std::string(e.what()).rfind("Could not bind to QMO protocol port: ", 0)) << e.what();
    }
  });
}

}  // namespace server_test
}  // namespace
}  // namespace driver_test

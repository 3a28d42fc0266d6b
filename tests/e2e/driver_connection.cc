// The driver connection of the end-to-end tests: the two login handshakes and one query's round trip.

#include "e2e/driver_connection.hpp"

#include "client_protocol/frame_bytes.hpp"
#include "rapidjson/document.h"
#include "support/scram_client.hpp"

namespace e2e {

namespace {

// The SCRAM message of a server reply that reports success.
std::string authentication_of(const std::string &reply) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  // The order of the tests matters: rapidjson's operator[] may only be used on an object, for a
  // member known to exist.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("success") || !doc["success"].IsTrue() ||
      !doc.HasMember("authentication") || !doc["authentication"].IsString())
    throw client_error_t("not a successful handshake reply: " + reply);
  // The text is copied into the returned string, as the characters belong to doc, which ends here.
  return doc["authentication"].GetString();
}

}  // namespace

driver_t::driver_t(int port, const std::string &key, std::chrono::seconds wait)
    : socket_(std::make_unique<client_socket_t>(port, wait)) {
  // Four fields go out in one send: version, key length, key bytes and the protocol wanted for
  // queries.
  socket_->send(le32(version_v0_4) + le32(key.size()) + key + le32(protocol_json));
  const std::string reply = socket_->read_until_nul();
  if (reply != "SUCCESS")
    throw client_error_t("login refused: " + reply);
}

driver_t::driver_t(int port, const std::string &user, const std::string &user_password)
    : socket_(std::make_unique<client_socket_t>(port)) {
  scram_test::scram_client_t client(user, user_password);
  socket_->send(le32(version_v1_0));
  // Reads past the reply to the version number, so that the next read meets the reply to the first
  // SCRAM message.
  socket_->read_until_nul();
  socket_->send(R"js({"protocol_version":0,"authentication_method":"SCRAM-SHA-256","authentication":")js" +
                client.client_first_message() + "\"}" + std::string(1, '\0'));
  // The client needs the server's first message before it can build its final one, which carries a
  // proof based on it.
  client.take_server_first_message(authentication_of(socket_->read_until_nul()));
  socket_->send(R"js({"authentication":")js" + client.client_final_message() + "\"}" + std::string(1, '\0'));
  // Checks the server in turn: one that reports success without a valid signature is refused.
  if (!client.server_final_message_is_valid(authentication_of(socket_->read_until_nul())))
    throw client_error_t("the server's proof is wrong");
}

// Tokens start at 1 and rise with each call, so a late answer to an earlier query is told apart by
// its token and throws.
std::string driver_t::run(const std::string &term, const std::string &optargs) {
  socket_->send(test_support::frame(++token_, "[1," + term + "," + optargs + "]"));
  const response_frame_t res = read_response(socket_.get());
  if (res.token != token_)
    throw client_error_t("answer to token " + std::to_string(res.token) + " for " + term);
  return res.json;
}

}  // namespace e2e

#pragma once
// Test helpers that log a driver client in: with the key of the older protocols, or with the JSON handshake and
// SCRAM-SHA-256 through the tests' own SCRAM client, checking every server message on the way.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "frontend/driver/driver_test_util.hpp"
#include "frontend/driver/server_test_util.hpp"
#include "query/ql2.pb.h"
#include "support/scram_client.hpp"

namespace driver_test {

// {"authentication": text} with any further members given as JSON text.
inline std::string authentication_message(const std::string &authentication, const std::string &more = "") {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(authentication.c_str(), static_cast<rapidjson::SizeType>(authentication.size()));
  return "{" + more + R"("authentication":)" + std::string(buffer.GetString(), buffer.GetSize()) + "}";
}

inline std::string first_message(const std::string &client_first) {
  return authentication_message(client_first, R"("protocol_version":0,"authentication_method":"SCRAM-SHA-256",)");
}

// The "authentication" text of a successful server message; a test failure (and the empty text) otherwise.
inline std::string server_authentication(const std::string &message) {
  rapidjson::Document reply;
  reply.Parse(message.c_str());
  if (reply.HasParseError() || !reply.IsObject() || !reply.HasMember("success") || !reply["success"].IsTrue() ||
      !reply.HasMember("authentication") || !reply["authentication"].IsString()) {
    ADD_FAILURE() << "not a successful handshake reply: " << message;
    return "";
  }
  return reply["authentication"].GetString();
}

// The JSON handshake up to the server's answer to the final message, which is returned.
inline std::string scram_exchange(driver_client_t *client, const std::string &user, const std::string &password) {
  client->send(le32(VersionDummy::V1_0));
  EXPECT_EQ(greeting(), nul_terminated(client->read_message()));
  scram_test::scram_client_t scram(user, password);
  client->send(nul_terminated(first_message(scram.client_first_message())));
  scram.take_server_first_message(server_authentication(client->read_message()));
  client->send(nul_terminated(authentication_message(scram.client_final_message())));
  const std::string final_reply = client->read_message();
  if (final_reply.find(R"("success":true)") != std::string::npos) {
    EXPECT_TRUE(scram.server_final_message_is_valid(server_authentication(final_reply))) << final_reply;
  }
  return final_reply;
}

inline void scram_login(driver_client_t *client, const std::string &user, const std::string &password) {
  const std::string reply = scram_exchange(client, user, password);
  ASSERT_NE(std::string::npos, reply.find(R"("success":true)")) << reply;
}

inline void key_login(driver_client_t *client, VersionDummy::Version version, const std::string &key) {
  client->send(key_login(version, key) + le32(VersionDummy::JSON));
  ASSERT_EQ(std::string("SUCCESS", 8), client->read(8));
}

// Logs in as admin with the version's handshake.
inline void admin_login(driver_client_t *client, VersionDummy::Version version) {
  if (version == VersionDummy::V1_0) {
    scram_login(client, "admin", admin_password);
  } else {
    key_login(client, version, admin_password);
  }
}

}  // namespace driver_test

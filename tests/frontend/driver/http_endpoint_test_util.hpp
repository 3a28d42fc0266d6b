#pragma once
// Test helpers for the HTTP query endpoint: a query context whose users are "admin" (empty password) and "heron"
// (password "plover"), and on request "kite" with a slow password check, Basic credentials, query bodies (token and JSON text) and the decoding of response frames.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "auth/metadata.hpp"
#include "auth/password.hpp"
#include "auth/user.hpp"
#include "core/crypto/base64.hpp"
#include "perfmon/core.hpp"
#include "query/context.hpp"
#include "rpc/semilattice/view.hpp"
#include "support/little_endian.hpp"

namespace test_support {

class endpoint_users_view_t : public semilattice_read_view_t<auth_semilattice_metadata_t> {
 public:
  // With kite_iterations, also the user "kite" whose password "hover" is hashed that many times, so that every
  // check of a password given for it takes a while.
  explicit endpoint_users_view_t(int32_t kite_iterations = 0) {
    if (kite_iterations > 0)
      kite_password_.emplace("hover", kite_iterations);
  }
  auth_semilattice_metadata_t get() override {
    auth_semilattice_metadata_t metadata;
    metadata.users[auth::username_t("admin")] =
        versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("", 1)));
    metadata.users[auth::username_t("heron")] =
        versioned_t<std::optional<auth::user_t>>(auth::user_t(auth::password_t("plover", 1)));
    if (kite_password_)
      metadata.users[auth::username_t("kite")] =
          versioned_t<std::optional<auth::user_t>>(auth::user_t(*kite_password_));
    return metadata;
  }
  void sync_from(peer_id_t, const signal_t *) override {}
  publisher_t *get_publisher() override { return &publisher_; }

 private:
  publisher_t publisher_;
  std::optional<auth::password_t> kite_password_;
};

// The queries of these tests never reach the cluster.
inline quql_cluster_interface_t *unused_cluster_interface() {
  return reinterpret_cast<quql_cluster_interface_t *>(0x40);
}

struct endpoint_context_t {
  explicit endpoint_context_t(int32_t kite_iterations = 0)
      : context(nullptr, nullptr, unused_cluster_interface(),
                std::make_shared<endpoint_users_view_t>(kite_iterations), &parent, "") {}
  perfmon_collection_t parent;
  query_context_t context;
};

inline std::string basic_credentials(const std::string &user, const std::string &password) {
  return "Basic " + crypto::base64_encode(user + ":" + password);
}

// A START query of the term; the database is named, so that no query asks the cluster for it.
inline std::string start_query(const std::string &term, const std::string &more_optargs = "") {
  return "[1, " + term + R"js(, {"db": "test")js" + (more_optargs.empty() ? "" : ", " + more_optargs) + "}]";
}

// The 8-byte little-endian token followed by the query text.
inline std::string query_body(int64_t token, const std::string &text) {
  return le64(static_cast<uint64_t>(token)) + text;
}

// A response frame taken apart; its token and length fields are checked against the frame.
struct reply_frame_t {
  int64_t token;
  rapidjson::Document object;

  int type() const { return object["t"].GetInt(); }
  // The text of a member, or "" when it is absent.
  std::string member(const char *key) const {
    if (!object.HasMember(key))
      return "";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    object[key].Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  }
};

inline reply_frame_t decode_frame(const std::string &body) {
  reply_frame_t frame;
  if (body.size() < 12)
    throw std::runtime_error("frame too short: " + std::to_string(body.size()) + " bytes");
  frame.token = static_cast<int64_t>(read_little_endian(body, 0, 8));
  const uint64_t length = read_little_endian(body, 8, 4);
  if (length != body.size() - 12)
    throw std::runtime_error("length field " + std::to_string(length) + " for " + std::to_string(body.size() - 12));
  frame.object.Parse(body.data() + 12, length);
  if (frame.object.HasParseError() || !frame.object.IsObject())
    throw std::runtime_error("not a response object: " + body.substr(12));
  return frame;
}

}  // namespace test_support

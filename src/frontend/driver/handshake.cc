// The handshakes of the driver port and their error replies.
#include "frontend/driver/handshake.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <inttypes.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "auth/authentication_error.hpp"
#include "auth/failed_login_log.hpp"
#include "auth/login_backoff.hpp"
#include "auth/plaintext_authenticator.hpp"
#include "auth/scram_authenticator.hpp"
#include "auth/username.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/log_rate_limit.hpp"
#include "base/version.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_json.hpp"
#include "datum/error.hpp"
#include "datum/quql_version.hpp"
#include "frontend/driver/client_server_error.hpp"
#include "frontend/driver/json.hpp"
#include "io/network/tcp_conn.hpp"
#include "query/ql2.pb.h"

namespace client_protocol {

namespace {

// A handshake message, its NUL included, is shorter than this.
constexpr size_t handshake_buffer_size = 2048;
constexpr uint32_t max_authorization_key_length = 2048;

const char *const protobuf_refusal = "The PROTOBUF client protocol is no longer supported";

// The interval of the limits on the lines of refused handshakes.
constexpr int64_t refusal_log_interval_ms = 10000;

uint32_t read_uint32_le(linux_tcp_conn_t *conn, const signal_t *interruptor) {
  unsigned char bytes[4];
  conn->read_exactly(bytes, sizeof(bytes), interruptor);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

ql::datum_t make_object(std::map<datum_string_t, ql::datum_t> &&fields) { return ql::datum_t(std::move(fields)); }

// A field of a client message that must be a string; the message must be an object.
std::string string_field(const ql::datum_t &message, const char *name, int32_t error_code, const char *error) {
  if (message.get_type() != ql::datum_t::R_OBJECT) {
    throw client_server_error_t(error_code, error);
  }
  const ql::datum_t value = message.get_field(name, ql::NOTHROW);
  if (!value.has() || value.get_type() != ql::datum_t::R_STR) {
    throw client_server_error_t(error_code, error);
  }
  return value.as_str().to_std();
}

void send_authentication(linux_tcp_conn_t *conn, const std::string &authentication, const signal_t *interruptor) {
  std::map<datum_string_t, ql::datum_t> reply;
  reply.emplace(datum_string_t("authentication"), ql::datum_t(datum_string_t(authentication)));
  reply.emplace(datum_string_t("success"), ql::datum_t::boolean(true));
  send_handshake_json(conn, make_object(std::move(reply)), interruptor);
}

std::unique_ptr<auth::base_authenticator_t> perform_json_handshake(
    linux_tcp_conn_t *conn, watchable_t<auth_semilattice_metadata_t> *auth_watchable, bool peer_is_loopback,
    const signal_t *interruptor) {
  auto authenticator = std::make_unique<auth::scram_authenticator_t>(auth_watchable, peer_is_loopback);

  std::map<datum_string_t, ql::datum_t> greeting;
  greeting.emplace(datum_string_t("max_protocol_version"), ql::datum_t(0.0));
  greeting.emplace(datum_string_t("min_protocol_version"), ql::datum_t(0.0));
  greeting.emplace(datum_string_t("server_version"), ql::datum_t(QUILLMOOR_VERSION));
  greeting.emplace(datum_string_t("success"), ql::datum_t::boolean(true));
  send_handshake_json(conn, make_object(std::move(greeting)), interruptor);

  // A message that is not an object has no fields: it fails the first field check.
  const ql::datum_t first = read_handshake_json(conn, interruptor);
  const bool is_object = first.get_type() == ql::datum_t::R_OBJECT;
  const ql::datum_t version = is_object ? first.get_field("protocol_version", ql::NOTHROW) : ql::datum_t();
  if (!version.has() || version.get_type() != ql::datum_t::R_NUM) {
    throw client_server_error_t(1, "Expected a number for `protocol_version`.");
  }
  if (version.as_num() != 0) {
    throw client_server_error_t(2, "Unsupported `protocol_version`.");
  }
  const ql::datum_t method = first.get_field("authentication_method", ql::NOTHROW);
  if (!method.has() || method.get_type() != ql::datum_t::R_STR) {
    throw client_server_error_t(3, "Expected a string for `authentication_method`.");
  }
  if (method.as_str().view() != std::string_view("SCRAM-SHA-256")) {
    throw client_server_error_t(4, "Unsupported `authentication_method`.");
  }
  const char *const authentication_error = "Expected a string for `authentication`.";
  const std::string client_first = string_field(first, "authentication", 5, authentication_error);
  send_authentication(conn, authenticator->next_message(client_first, interruptor), interruptor);

  const ql::datum_t final_message = read_handshake_json(conn, interruptor);
  const std::string client_final = string_field(final_message, "authentication", 5, authentication_error);
  send_authentication(conn, authenticator->next_message(client_final, interruptor), interruptor);
  return authenticator;
}

std::unique_ptr<auth::base_authenticator_t> perform_key_handshake(
    linux_tcp_conn_t *conn, watchable_t<auth_semilattice_metadata_t> *auth_watchable, bool peer_is_loopback,
    const signal_t *interruptor) {
  auto authenticator =
      std::make_unique<auth::plaintext_authenticator_t>(auth_watchable, auth::username_t("admin"), peer_is_loopback);
  const uint32_t key_length = read_uint32_le(conn, interruptor);
  if (key_length > max_authorization_key_length) {
    throw client_server_error_t(-1, "Client provided an authorization key that is too long.");
  }
  std::string key(key_length, '\0');
  conn->read_exactly(key.data(), key.size(), interruptor);
  // A refused key is reported by perform_handshake, which logs the login's own reason first.
  authenticator->next_message(key, interruptor);

  const int32_t protocol = static_cast<int32_t>(read_uint32_le(conn, interruptor));
  if (protocol == VersionDummy::PROTOBUF) {
    throw client_server_error_t(-1, protobuf_refusal);
  }
  if (protocol != VersionDummy::JSON) {
    throw client_server_error_t(-1, strprintf("Unrecognized protocol specified: '%d'", protocol));
  }
  const char success[] = "SUCCESS";
  conn->write(success, sizeof(success), interruptor);
  return authenticator;
}

int32_t read_protocol_version(linux_tcp_conn_t *conn, const signal_t *interruptor) {
  const int32_t magic = static_cast<int32_t>(read_uint32_le(conn, interruptor));
  switch (magic) {
    case VersionDummy::V0_1:
    case VersionDummy::V0_2:
      throw client_server_error_t(-1, protobuf_refusal);
    case VersionDummy::V0_3:
      return protocol_version_v0_3;
    case VersionDummy::V0_4:
      return protocol_version_v0_4;
    case VersionDummy::V1_0:
      return protocol_version_v1_0;
    default:
      throw client_server_error_t(-1,
                                  "Received an unsupported protocol version. This port is for Quillmoor queries. "
                                  "Does your client driver version not match the server?");
  }
}

}  // namespace

std::unique_ptr<auth::base_authenticator_t> perform_handshake(linux_tcp_conn_t *conn, const ip_and_port_t &peer,
                                                              watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                                              auth::login_backoff_t *login_backoff,
                                                              int64_t deadline_ms, int32_t *version_out,
                                                              const signal_t *interruptor) {
  static log_rate_limit_t refused_limit(refusal_log_interval_ms);
  static log_rate_limit_t deadline_limit(refusal_log_interval_ms);
  // A pulse of either closes the connection's halves, so every read and write of the handshake ends with it.
  signal_timer_t deadline(deadline_ms);
  wait_any_t stop(interruptor, &deadline);
  const bool peer_is_loopback = peer.ip().is_loopback();
  *version_out = 0;
  std::optional<auth::authentication_error_t> refused_login;
  try {
    *version_out = read_protocol_version(conn, &stop);
    if (*version_out == protocol_version_v1_0) {
      return perform_json_handshake(conn, auth_watchable, peer_is_loopback, &stop);
    }
    return perform_key_handshake(conn, auth_watchable, peer_is_loopback, &stop);
  } catch (const auth::authentication_error_t &e) {
    // Delayed below, outside the handler: a coroutine must not wait while it handles an exception.
    refused_login = e;
  } catch (const client_server_error_t &e) {
    log_rate_limited(&refused_limit, log_level_info, "Refused a driver handshake from %s: %s",
                     peer.to_string().c_str(), e.what());
    throw;
  } catch (...) {
    if (deadline.is_pulsed() && (interruptor == nullptr || !interruptor->is_pulsed())) {
      log_rate_limited(&deadline_limit, log_level_info,
                       "Closed a driver connection from %s: its handshake did not finish within %" PRId64 " ms.",
                       peer.to_string().c_str(), deadline_ms);
    }
    throw;
  }
  const bool scram = *version_out == protocol_version_v1_0;
  auth::log_failed_login(peer, scram ? "SCRAM-SHA-256" : "authorization key", refused_login->what());
  login_backoff->delay_refusal(peer.ip(), &stop);
  if (!scram) {
    throw client_server_error_t(-1, "Incorrect authorization key.");
  }
  throw *refused_login;
}

ql::datum_t read_handshake_json(linux_tcp_conn_t *conn, const signal_t *interruptor) {
  char buffer[handshake_buffer_size];
  size_t count = 0;
  do {
    conn->read_exactly(&buffer[count], 1, interruptor);
    ++count;
  } while (buffer[count - 1] != '\0' && count < handshake_buffer_size);
  if (count == handshake_buffer_size) {
    throw client_server_error_t(7, "Limited read buffer size.");
  }

  rapidjson::Document document;
  if (!parse_json_in_place(buffer, &document)) {
    throw client_server_error_t(8, "Invalid JSON object.");
  }
  try {
    return ql::to_datum(document, ql::configured_limits_t(), quql_version_t::LATEST);
  } catch (const ql::base_exc_t &) {
    throw client_server_error_t(9, "Failed to convert JSON to datum.");
  }
}

void send_handshake_json(linux_tcp_conn_t *conn, const ql::datum_t &datum, const signal_t *interruptor) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  datum.write_json(&writer);
  buffer.Put('\0');
  conn->write(buffer.GetString(), buffer.GetSize(), interruptor);
}

void send_error_reply(linux_tcp_conn_t *conn, int32_t version, int32_t error_code, const std::string &message,
                      const signal_t *interruptor) {
  if (version == protocol_version_v1_0) {
    std::map<datum_string_t, ql::datum_t> reply;
    reply.emplace(datum_string_t("error"), ql::datum_t(datum_string_t(message)));
    reply.emplace(datum_string_t("error_code"), ql::datum_t(static_cast<double>(error_code)));
    reply.emplace(datum_string_t("success"), ql::datum_t::boolean(false));
    send_handshake_json(conn, make_object(std::move(reply)), interruptor);
    return;
  }
  std::string text = "ERROR: " + message + "\n";
  conn->write(text.c_str(), text.size() + 1, interruptor);
}

}  // namespace client_protocol

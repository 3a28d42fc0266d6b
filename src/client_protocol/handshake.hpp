#pragma once
// The handshakes of the driver port: the protocol version magic, the JSON handshake of V1_0 with its SCRAM-SHA-256
// login, the authorization key and protocol magic of V0_3 and V0_4, and the error replies in the form each version
// understands. Every refusal is a client_protocol::client_server_error_t or an auth::authentication_error_t.

#include <stdint.h>

#include <memory>
#include <string>

#include "clustering/administration/auth/base_authenticator.hpp"
#include "clustering/administration/metadata.hpp"
#include "concurrency/watchable.hpp"
#include "qmo_protocol/datum.hpp"

class linux_tcp_conn_t;
class signal_t;

namespace client_protocol {

// The protocol version kept for a connection: 3 and 4 for the older protocols, 10 for the JSON handshake.
constexpr int32_t protocol_version_v0_3 = 3;
constexpr int32_t protocol_version_v0_4 = 4;
constexpr int32_t protocol_version_v1_0 = 10;

// Reads the version magic and gives the version kept; unknown versions and the protobuf-only ones are refused.
int32_t read_protocol_version(linux_tcp_conn_t *conn, const signal_t *interruptor);

// The whole handshake of the version, ending with the user logged in; gives the authenticator that knows the user.
// peer_is_loopback: whether the client may log in as a user without a password.
std::unique_ptr<auth::base_authenticator_t> perform_handshake(int32_t version, linux_tcp_conn_t *conn,
                                                              watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                                              bool peer_is_loopback, const signal_t *interruptor);

// One handshake message of the JSON handshake: at most 2046 bytes of JSON and a NUL.
ql::datum_t read_handshake_json(linux_tcp_conn_t *conn, const signal_t *interruptor);
// The datum as JSON text and a NUL, in one write.
void send_handshake_json(linux_tcp_conn_t *conn, const ql::datum_t &datum, const signal_t *interruptor);

// The refusal in the connection's form: the JSON error object for version 10, else "ERROR: ", the message, a line
// feed and a NUL.
void send_error_reply(linux_tcp_conn_t *conn, int32_t version, int32_t error_code, const std::string &message,
                      const signal_t *interruptor);

}  // namespace client_protocol

#pragma once
// The handshakes of the driver port: the protocol version magic, the JSON handshake of V1_0 with its SCRAM-SHA-256
// login, the authorization key and protocol magic of V0_3 and V0_4, and the error replies in the form each version
// understands. Every refusal is a client_protocol::client_server_error_t or an auth::authentication_error_t.

#include <stdint.h>

#include <memory>
#include <string>

#include "auth/base_authenticator.hpp"
#include "auth/metadata.hpp"
#include "core/concurrency/watchable.hpp"
#include "datum/datum.hpp"
#include "io/network/address.hpp"

class linux_tcp_conn_t;
class signal_t;

namespace auth {
class login_backoff_t;
}  // namespace auth

namespace client_protocol {

// The protocol version kept for a connection: 3 and 4 for the older protocols, 10 for the JSON handshake.
constexpr int32_t protocol_version_v0_3 = 3;
constexpr int32_t protocol_version_v0_4 = 4;
constexpr int32_t protocol_version_v1_0 = 10;

// The longest a whole handshake may take, from the version magic to the login's end.
constexpr int64_t handshake_deadline_ms = 60000;

// Reads the version magic and performs the handshake of that version, ending with the user logged in; gives the
// authenticator that knows the user. *version_out is the version kept as soon as it is known, 0 before. The peer's
// address is for the log and decides whether the client may log in as a user without a password (loopback only).
// Every refusal is logged, a failed login at warn level, each kind under its limit, before it is thrown; a failed
// login is thrown after the delay that login_backoff gives it. A handshake not done within deadline_ms is logged and
// ends as a read or write of a closed connection does.
std::unique_ptr<auth::base_authenticator_t> perform_handshake(linux_tcp_conn_t *conn, const ip_and_port_t &peer,
                                                              watchable_t<auth_semilattice_metadata_t> *auth_watchable,
                                                              auth::login_backoff_t *login_backoff,
                                                              int64_t deadline_ms, int32_t *version_out,
                                                              const signal_t *interruptor);

// One handshake message of the JSON handshake: at most 2046 bytes of JSON and a NUL.
ql::datum_t read_handshake_json(linux_tcp_conn_t *conn, const signal_t *interruptor);
// The datum as JSON text and a NUL, in one write.
void send_handshake_json(linux_tcp_conn_t *conn, const ql::datum_t &datum, const signal_t *interruptor);

// The refusal in the connection's form: the JSON error object for version 10, else "ERROR: ", the message, a line
// feed and a NUL.
void send_error_reply(linux_tcp_conn_t *conn, int32_t version, int32_t error_code, const std::string &message,
                      const signal_t *interruptor);

}  // namespace client_protocol

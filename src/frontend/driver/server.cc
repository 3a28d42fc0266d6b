// The driver-port server: listening, and one connection from its thread choice to its end.
#include "frontend/driver/server.hpp"

#include <exception>
#include <string>

#include "auth/authentication_error.hpp"
#include "auth/user_context.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/crypto/error.hpp"
#include "frontend/driver/client_server_error.hpp"
#include "frontend/driver/handshake.hpp"
#include "io/network/network_errors.hpp"
#include "query/context.hpp"
#include "query/query_cache.hpp"
#include "runtime/threading.hpp"

namespace {

// A client's malformed handshake ends its connection with an unexpected exception, so their lines are limited.
constexpr int64_t unexpected_exception_log_interval_ms = 60000;

// The connection's concurrency and batch rule, by the protocol version kept.
size_t max_concurrent_queries(int32_t version) { return version == client_protocol::protocol_version_v0_3 ? 1 : 1024; }

// Goes with max_concurrent_queries: a v0_3 connection runs one query at a time and gets YES, every
// other version gets 1024 and NO.
ql::return_empty_normal_batches_t empty_batches_rule(int32_t version) {
  return version == client_protocol::protocol_version_v0_3 ? ql::return_empty_normal_batches_t::YES
                                                           : ql::return_empty_normal_batches_t::NO;
}

}  // namespace

// The listener is made in the body, after all other members are set, because a connection may
// arrive as soon as it listens.
query_server_t::query_server_t(query_context_t *ctx, const std::set<ip_address_t> &local_addresses, int port,
                               query_handler_t *handler, uint32_t http_timeout_sec, size_t max_connections)
    : query_context_(ctx),
      handler_(handler),
      unexpected_exception_log_(unexpected_exception_log_interval_ms),
      http_login_checker_(&login_backoff_),
      http_conn_cache_(http_timeout_sec),
      next_thread_(0) {
  try {
    listener_ = std::make_unique<linux_throwing_tcp_listener_t>(
        local_addresses, port,
        cap_connections(
            max_connections, "driver",
            [this, keepalive = auto_drainer_t::lock_t(&drainer_)](std::unique_ptr<linux_tcp_conn_descriptor_t> &nconn) {
              // The callback holds a drainer lock for as long as the listener lives. The drainer
              // can finish only once the listener is gone, which the order of the members ensures.
              serve_connection(nconn, keepalive);
            }));
  } catch (const address_in_use_exc_t &e) {
    // Thrown again as the same type with the port's role in front of the text; any other exception
    // leaves the constructor unchanged.
    throw address_in_use_exc_t(strprintf("Could not bind to QMO protocol port: %s", e.what()));
  }
}

// The members go in reverse order: the listener first, so that no connection arrives while the others wind down.
query_server_t::~query_server_t() = default;

int query_server_t::get_port() const { return listener_->get_port(); }

// Runs on the listener's thread up to the switch and on the chosen thread from then on. Failures
// in the handshake or the query loop are gathered into a code and a message, and one place after
// the try block sends the reply.
void query_server_t::serve_connection(std::unique_ptr<linux_tcp_conn_descriptor_t> &nconn,
                                      const auto_drainer_t::lock_t &keepalive) {
  // Picked before the switch, since next_thread_ belongs to the listener's thread.
  const threadnum_t chosen_thread = next_client_thread(&next_thread_);

  // Carries the drain signal over to the chosen thread, where the connection waits on it. Declared
  // before the thread switch, it is destroyed only after the coroutine has gone back.
  cross_thread_signal_t interruptor(keepalive.get_drain_signal(), chosen_thread);
  on_thread_t rethreader(chosen_thread);

  std::unique_ptr<linux_tcp_conn_t> conn;
  try {
    nconn->make_conn(&conn);
  } catch (const interrupted_exc_t &) {
    // There is no connection yet, so there is nobody to answer.
    return;
  }

  // Known before the login, which accepts an empty password from a loopback client only. Unknown, it stays the
  // any-address, which is no loopback address.
  ip_and_port_t peer(ip_address_t::any(AF_INET), port_t(0));
  conn->getpeername(&peer);

  // Stays 0 when the handshake fails before it has set a version; the error reply is given
  // whatever value was reached.
  int32_t version = 0;
  int32_t error_code = 0;
  std::string error_message;
  std::unique_ptr<auth::base_authenticator_t> authenticator;
  try {
    conn->enable_keepalive();
    // Held in a local because the handshake gets only the bare pointer.
    const auto auth_watchable = query_context_->get_auth_watchable();
    authenticator =
        client_protocol::perform_handshake(conn.get(), peer, auth_watchable.get(), &login_backoff_,
                                           client_protocol::handshake_deadline_ms, &version, &interruptor);
    // Made only once the user is known, and gone before a handler below runs, so no query of the
    // connection is still cached when an error reply is sent.
    ql::query_cache_t query_cache(query_context_, peer, empty_batches_rule(version),
                                  auth::user_context_t(authenticator->get_authenticated_username(), false));
    // Does not return normally: the end of every connection passes through one of the handlers
    // below.
    connection_loop(conn.get(), max_concurrent_queries(version), &query_cache, &interruptor);
  } catch (const client_protocol::client_server_error_t &e) {
    error_code = e.error_code();
    error_message = e.what();
  } catch (const auth::authentication_error_t &e) {
    error_code = e.error_code();
    error_message = e.what();
  } catch (const crypto::error_t &e) {
    // The two kinds of crypto failure get fixed codes here, 21 and 22, where the handlers above
    // take the code from the exception.
    error_code = 21;
    error_message = e.what();
  } catch (const crypto::openssl_error_t &e) {
    error_code = 22;
    error_message = e.code().message();
  } catch (const interrupted_exc_t &) {
  } catch (const tcp_conn_read_closed_exc_t &) {
  } catch (const tcp_conn_write_closed_exc_t &) {
  } catch (const std::exception &e) {
    log_rate_limited(&unexpected_exception_log_, log_level_error, "Unexpected exception in client handler: %s",
                     e.what());
  }

  // A drain, a closed connection or an unexpected exception leaves the message empty, and the
  // connection then ends without a reply.
  if (!error_message.empty()) {
    try {
      client_protocol::send_error_reply(conn.get(), version, error_code, error_message, &interruptor);
      // Ends the write half once the reply is written, so that the client reads the message and
      // then the end of the stream.
      conn->shutdown_write();
    } catch (const client_protocol::client_server_error_t &) {
    } catch (const interrupted_exc_t &) {
    } catch (const tcp_conn_write_closed_exc_t &) {
    }
  }
  authenticator.reset();
  conn.reset();
}

// The HTTP query endpoint (query_server_t::handle): a client opens a connection with its user's credentials, then
// posts query bodies (an 8-byte token and the query's JSON text) under the connection's id and gets back response
// frames; a connection is closed by request or when it has been idle too long.
#include <rapidjson/stringbuffer.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_protocol/http_basic_credentials.hpp"
#include "client_protocol/http_conn_cache.hpp"
#include "client_protocol/json.hpp"
#include "client_protocol/server.hpp"
#include "clustering/administration/auth/check_login.hpp"
#include "concurrency/auto_drainer.hpp"
#include "concurrency/interruptor.hpp"
#include "concurrency/wait_any.hpp"
#include "containers/printf_buffer.hpp"
#include "http/http.hpp"
#include "qmo_protocol/context.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/query_handler.hpp"
#include "qmo_protocol/query_params.hpp"
#include "qmo_protocol/response.hpp"
#include "time.hpp"

namespace {

// A query body starts with the token; the query's text follows it.
constexpr size_t token_size = sizeof(int64_t);

void reply_text(http_res_t *result, int code, const std::string &body) {
  result->code = code;
  result->set_body("application/text", body);
}

// The user the credentials of the request log in, or none.
std::optional<auth::username_t> logged_in_user(const http_req_t &req, query_context_t *ctx) {
  const std::optional<std::string> authorization = req.find_header_line("authorization");
  if (!authorization)
    return std::nullopt;
  const std::optional<http_basic_credentials_t> credentials = parse_http_basic_credentials(*authorization);
  if (!credentials)
    return std::nullopt;
  const auth::username_t user(credentials->user);
  const auth_semilattice_metadata_t metadata = ctx->get_auth_watchable()->get();
  if (!auth::check_login(metadata, user, credentials->password, req.peer.ip().is_loopback()))
    return std::nullopt;
  return user;
}

// Runs the query of the body on the connection into the response; false when the request was refused instead (the
// result is filled then).
bool run_http_query(query_handler_t *handler, http_conn_t *conn, std::vector<char> &&buffer, int64_t token,
                    const signal_t *request_interruptor, const signal_t *drain_signal, http_res_t *result,
                    ql::response_t *response) {
  conn->touch();
  std::unique_ptr<query_params_t> query =
      json_protocol_t::parse_query(std::move(buffer), token_size, conn->get_query_cache(), token, response);
  if (!query)
    return true;
  if (query->noreply) {
    reply_text(result, 400, "noreply queries are not supported over HTTP\n");
    return false;
  }
  try {
    wait_any_t interruptor(request_interruptor, conn->get_interruptor(), drain_signal);
    const ticks_t start = get_ticks();
    handler->run_query(query.get(), response, &interruptor);
    if (!response->profile()) {
      std::map<datum_string_t, ql::datum_t> duration;
      duration.emplace(datum_string_t("duration(ms)"),
                       ql::datum_t(static_cast<double>(get_ticks() - start) / 1000000.0));
      std::vector<ql::datum_t> profile;
      profile.emplace_back(std::move(duration));
      response->set_profile(ql::datum_t(std::move(profile), ql::configured_limits_t::unlimited));
    }
  } catch (const interrupted_exc_t &) {
    std::string message;
    // Asked of the connection, not of the table: on shutdown the table goes before the requests end.
    if (conn->is_expired()) {
      message = strprintf("HTTP QuQL query timed out after %u seconds.", conn->http_timeout_sec());
    } else if (request_interruptor->is_pulsed()) {
      message = "This QuQL connection has been terminated.";
    } else if (drain_signal->is_pulsed()) {
      message = "Server is shutting down.";
    } else if (conn->get_interruptor()->is_pulsed()) {
      message = "This QuQL connection has been terminated.";
    } else {
      throw;
    }
    response->fill_error(Response::RUNTIME_ERROR, Response::OP_INDETERMINATE, message, ql::datum_t::empty_array());
  }
  return true;
}

}  // namespace

void query_server_t::handle(const http_req_t &req, http_res_t *result, const signal_t *interruptor) {
  const auto_drainer_t::lock_t lock(get_drainer(), auto_drainer_t::lock_t::throw_if_draining);
  const std::string path = req.resource.as_string();

  if (req.method == http_method_t::POST && path.find("open-new-connection") != std::string::npos) {
    const std::optional<auth::username_t> user = logged_in_user(req, get_query_context());
    if (!user) {
      result->code = 401;
      result->add_header_line("WWW-Authenticate", "Basic realm=\"Quillmoor\"");
      return;
    }
    const std::string id = get_http_conn_cache()->create(get_query_context(), req.peer, *user);
    result->code = 200;
    result->set_body("text/plain", id);
    return;
  }

  std::optional<std::string> conn_id = req.find_query_param("conn_id");
  if (!conn_id) {
    reply_text(result, 400, "Required parameter \"conn_id\" missing\n");
    return;
  }
  // Browsers send the id percent-encoded. An id never holds a '%' and always ends in "==", which cannot be decoded,
  // so a value that decodes is the encoded form.
  std::string decoded_id;
  if (percent_unescape(*conn_id, &decoded_id))
    conn_id = std::move(decoded_id);

  if (req.method == http_method_t::POST && path.find("close-connection") != std::string::npos) {
    get_http_conn_cache()->erase(*conn_id);
    result->code = 200;
    return;
  }

  if (req.body.size() < token_size) {
    reply_text(result, 400, "Client is buggy (request too small).");
    return;
  }

  std::vector<char> buffer(req.body.size() + 1);
  memcpy(buffer.data(), req.body.data(), req.body.size());
  buffer[req.body.size()] = '\0';
  // Little-endian on the wire as in memory.
  int64_t token;
  memcpy(&token, buffer.data(), token_size);
  ql::response_t response;

  const counted_t<http_conn_t> conn = get_http_conn_cache()->find(*conn_id);
  if (!conn.has()) {
    response.fill_error(Response::CLIENT_ERROR, Response::INTERNAL, "This HTTP connection is not open.",
                        ql::datum_t::empty_array());
  } else if (!run_http_query(get_handler(), conn.get(), std::move(buffer), token, interruptor, lock.get_drain_signal(),
                             result, &response)) {
    return;
  }

  rapidjson::StringBuffer frame;
  json_protocol_t::write_frame(&response, token, &frame);
  result->code = 200;
  result->set_body("application/octet-stream", std::string(frame.GetString(), frame.GetSize()));
}

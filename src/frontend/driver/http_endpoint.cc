// The HTTP query endpoint (query_server_t::handle): a client opens a connection with its user's credentials, then
// posts query bodies (an 8-byte token and the query's JSON text) under the connection's id and gets back response
// frames; a connection is closed by request or when it has been idle too long. Everything but a query is answered
// from the request's head.
#include <rapidjson/stringbuffer.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/time.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "datum/datum.hpp"
#include "frontend/driver/http_conn_cache.hpp"
#include "frontend/driver/json.hpp"
#include "frontend/driver/server.hpp"
#include "frontend/http/http.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_handler.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"

namespace {

// A query body starts with the token; the query's text follows it.
constexpr size_t token_size = sizeof(int64_t);

void reply_text(http_res_t *result, int code, const std::string &body) {
  result->code = code;
  result->set_body("application/text", body);
}

// Answers a request that needs no body: opening and closing a connection, and the refusals of a request without an
// id. Otherwise sets *conn_id to the id the request names and returns false.
bool answer_from_head(query_server_t *server, const http_req_t &req, http_res_t *result, std::string *conn_id,
                      const signal_t *interruptor) {
  const std::string path = req.resource.as_string();

  if (req.method == http_method_t::POST && path.find("open-new-connection") != std::string::npos) {
    const std::optional<auth::username_t> user =
        server->get_http_login_checker()->logged_in_user(req, server->get_query_context(), interruptor);
    if (!user) {
      result->code = 401;
      result->add_header_line("WWW-Authenticate", "Basic realm=\"Quillmoor\"");
      return true;
    }
    const std::string id = server->get_http_conn_cache()->create(server->get_query_context(), req.peer, *user);
    result->code = 200;
    result->set_body("text/plain", id);
    return true;
  }

  const std::optional<std::string> param = req.find_query_param("conn_id");
  if (!param) {
    reply_text(result, 400, "Required parameter \"conn_id\" missing\n");
    return true;
  }
  // Browsers send the id percent-encoded. An id never holds a '%' and always ends in "==", which cannot be decoded,
  // so a value that decodes is the encoded form.
  std::string decoded_id;
  *conn_id = percent_unescape(*param, &decoded_id) ? decoded_id : *param;

  if (req.method == http_method_t::POST && path.find("close-connection") != std::string::npos) {
    server->get_http_conn_cache()->erase(*conn_id);
    result->code = 200;
    return true;
  }
  return false;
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

http_head_decision_t query_server_t::handle_head(const http_req_t &req, http_res_t *result,
                                                 const signal_t *interruptor) {
  const auto_drainer_t::lock_t lock(get_drainer(), auto_drainer_t::lock_t::throw_if_draining);
  std::string conn_id;
  if (answer_from_head(this, req, result, &conn_id, interruptor))
    return http_head_decision_t::answered();
  // Only the client of an open connection has the server read a whole query; for another id the token is all the
  // answer needs.
  return get_http_conn_cache()->find(conn_id).has() ? http_head_decision_t::read_whole_body()
                                                    : http_head_decision_t::read_body(token_size);
}

void query_server_t::handle(const http_req_t &req, http_res_t *result, const signal_t *interruptor) {
  const auto_drainer_t::lock_t lock(get_drainer(), auto_drainer_t::lock_t::throw_if_draining);
  std::string conn_id;
  if (answer_from_head(this, req, result, &conn_id, interruptor))
    return;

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

  const counted_t<http_conn_t> conn = get_http_conn_cache()->find(conn_id);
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

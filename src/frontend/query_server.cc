// The dispatch of a received query on its type, and the answers for the errors that escape it.
#include "frontend/query_server.hpp"

#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/memory_limit.hpp"
#include "frontend/driver/server.hpp"
#include "perfmon/counter.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/coroutines.hpp"

namespace {

// How long an HTTP query connection may stay unused.
constexpr uint32_t http_timeout_sec = 300;

// A request that took at least this much memory gives the allocator's free memory back after it ends.
constexpr size_t large_request_bytes = size_t{64} << 20;

}  // namespace

qmo_query_server_t::qmo_query_server_t(const std::set<ip_address_t> &local_addresses, int port,
                                       query_context_t *_qmo_ctx, server_config_client_t *_server_config_client,
                                       server_id_t _server_id, size_t max_connections)
    : qmo_ctx(_qmo_ctx), server_config_client(_server_config_client), server_id(std::move(_server_id)) {
  // Created in the body, once the other members are set, because it is given `this` and its
  // connections call run_query, which reads them.
  server = std::make_unique<query_server_t>(qmo_ctx, local_addresses, port, this, http_timeout_sec, max_connections);
}

// Defined here because the header only declares query_server_t, and destroying the unique_ptr
// needs the complete type.
qmo_query_server_t::~qmo_query_server_t() = default;

int qmo_query_server_t::get_port() const { return server->get_port(); }

// Runs one request under its own memory account and turns what it throws into an error response,
// except interruption, which leaves through the caller. On that path the lines after the block are
// skipped: the query is not counted and give_back_memory is not set.
void qmo_query_server_t::run_query(query_params_t *query_params, ql::response_t *response,
                                   const signal_t *interruptor) {
  guarantee(interruptor != nullptr);
  guarantee(qmo_ctx->cluster_interface != nullptr);
  ql::term_storage_t *const storage = query_params->term_storage.get();
  // A request without term storage gets the limit for a text of 0 bytes and is charged nothing for
  // parsing.
  memory_account_t account(ql::query_memory_limit(storage != nullptr ? storage->text_bytes() : 0));
  if (storage != nullptr) {
    // Parsing happened before this account existed, so its cost is added by hand.
    account.charge(storage->parsed_bytes());
  }
  {
    // The inner block bounds both guards: the active count drops and the account is detached at
    // its end, whether the query returns, fails or is interrupted, and before the peak is read
    // below.
    perfmon_counter_step_t active(&qmo_ctx->stats.clients_active);
    with_memory_account_t accounted(&account);
    try {
      ql::query_cache_t *const query_cache = query_params->query_cache;
      switch (query_params->type) {
        case Query::START:
          // START makes a new cache entry and CONTINUE looks up an existing one; from there both
          // fill the response the same way.
          query_cache->create(query_params, interruptor)->fill_response(response);
          break;
        case Query::CONTINUE:
          query_cache->get(query_params, interruptor)->fill_response(response);
          break;
        case Query::STOP:
          // The response type is set after the cache call returns, so a STOP that throws is
          // answered with the error instead.
          query_cache->terminate_query(query_params, interruptor);
          response->set_type(Response::SUCCESS_SEQUENCE);
          break;
        case Query::NOREPLY_WAIT:
          query_cache->noreply_wait(*query_params, interruptor);
          response->set_type(Response::WAIT_COMPLETE);
          break;
        case Query::SERVER_INFO:
          server_info(response);
          break;
        default:
          // The type must have been checked before the query gets here, as an unlisted one is
          // treated as a programming error and not answered.
          unreachable();
      }
    } catch (const ql::bt_exc_t &e) {
      response->fill_error(e.response_type(), e.error_type(), e.message(), e.backtrace());
    } catch (const interrupted_exc_t &) {
      // This clause has to stand before the one for std::exception, so that an interruption is
      // passed on and not reported as an internal error.
      throw;
    } catch (const std::exception &e) {
      // A plain exception carries no position in the query, hence the empty backtrace.
      response->fill_error(Response::RUNTIME_ERROR, Response::INTERNAL,
                           strprintf("Unexpected exception: %s\n", e.what()), ql::datum_t::empty_array());
    }
  }
  // Once the answer, which may hold much of it, has been sent and freed.
  query_params->give_back_memory = account.peak() >= large_request_bytes;
  // Reached by answered and failed queries alike, so both statistics include errors.
  qmo_ctx->stats.queries_per_sec.record();
  ++qmo_ctx->stats.queries_total.get();
}

void qmo_query_server_t::server_info(ql::response_t *response) const {
  std::map<datum_string_t, ql::datum_t> info;
  info.emplace(datum_string_t("id"), ql::datum_t(server_id.print()));
  const std::optional<std::string> name = server_config_client->get_server_name(server_id);
  if (name.has_value()) {
    info.emplace(datum_string_t("name"), ql::datum_t(*name));
  }
  // A server without a configured name is reported as a proxy, so "name" is present exactly when
  // "proxy" is false.
  info.emplace(datum_string_t("proxy"), ql::datum_t::boolean(!name.has_value()));
  response->set_type(Response::SERVER_INFO);
  response->set_data(ql::datum_t(std::move(info)));
}

// The query loop of one driver connection: queries are read one frame at a time and each runs on a coroutine of its
// own, up to the connection's limit; responses go out whole, one at a time. The first unexpected failure of a query
// ends the connection, and every query still running is answered with the reason it was cut short.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "core/concurrency/access.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/datum.hpp"
#include "frontend/driver/json.hpp"
#include "frontend/driver/server.hpp"
#include "io/network/tcp_conn.hpp"
#include "perfmon/counter.hpp"
#include "query/context.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_handler.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "runtime/coroutines.hpp"

namespace {

// How long the answer "Server is shutting down." may take to be handed to a client that does not read.
constexpr int64_t shutdown_reply_timeout_ms = 5000;

}  // namespace

// Destroyed in the reverse order of its members: the query drainer first, so that every query coroutine has ended
// before anything they use goes away.
class query_server_t::connection_loop_state_t {
 public:
  connection_loop_state_t(query_context_t *ctx, linux_tcp_conn_t *_conn, const signal_t *_interruptor,
                          size_t max_concurrent_queries)
      : conn(_conn),
        interruptor(_interruptor),
        connection_count(&ctx->stats.client_connections),
        loop_interruptor(_interruptor, &abort),
        admission(static_cast<int64_t>(max_concurrent_queries)) {}

  // Runs the step; the first failure of any step is kept, and every failure aborts the connection.
  template <class callable_t>
  void catch_errors(callable_t &&step) {
    try {
      step();
    } catch (const std::exception &e) {
      if (!first_error) {
        first_error = std::current_exception();
        first_error_text = e.what();
      }
      if (!abort.is_pulsed()) {
        abort.pulse();
      }
    }
  }

  linux_tcp_conn_t *const conn;
  // The connection's interruptor: the server's drain signal on the connection's thread.
  const signal_t *const interruptor;

  std::exception_ptr first_error;
  std::string first_error_text;
  cond_t abort;
  rwlock_t send_lock;
  // The frame of the response being sent, under the send lock.
  rapidjson::StringBuffer frame;
  perfmon_counter_step_t connection_count;
  wait_any_t loop_interruptor;
  new_semaphore_t admission;
  auto_drainer_t query_drainer;
};

void query_server_t::connection_loop(linux_tcp_conn_t *conn, size_t max_concurrent_queries,
                                     ql::query_cache_t *query_cache, const signal_t *interruptor) {
  connection_loop_state_t state(query_context_, conn, interruptor, max_concurrent_queries);
  while (!state.first_error) {
    std::unique_ptr<query_params_t> outer_query =
        json_protocol_t::read_query(conn, &state.loop_interruptor, query_cache);
    if (!outer_query) {
      continue;
    }
    outer_query->throttler.init(&state.admission, 1);
    if (outer_query->type == Query::STOP && !outer_query->throttler.acquisition_signal()->is_pulsed()) {
      query_cache->terminate_query_on_arrival(outer_query.get());
    }
    wait_interruptible(outer_query->throttler.acquisition_signal(), &state.loop_interruptor);
    coro_t::spawn_now_dangerously(
        [this, &state, &outer_query, keepalive = auto_drainer_t::lock_t(&state.query_drainer)]() {
          run_one_query(&state, std::move(outer_query), keepalive);
        });
    guarantee(!outer_query);
  }
  std::rethrow_exception(state.first_error);
}

void query_server_t::run_one_query(connection_loop_state_t *state, std::unique_ptr<query_params_t> &&query_in,
                                   const auto_drainer_t::lock_t &keepalive) {
  std::unique_ptr<query_params_t> query = std::move(query_in);
  wait_any_t query_interruptor(keepalive.get_drain_signal(), &state->loop_interruptor);
  ql::response_t response;
  bool replied = false;

  state->catch_errors([&]() {
    handler_->run_query(query.get(), &response, &query_interruptor);
    if (!query->noreply) {
      rwlock_acq_t send_lock(&state->send_lock, access_t::write, &query_interruptor);
      json_protocol_t::send_response(&response, query->token, state->conn, &query_interruptor, &state->frame);
      replied = true;
    }
  });

  state->catch_errors([&]() {
    if (replied || query->noreply) {
      return;
    }
    std::string message;
    if (!state->conn->is_write_open()) {
      message = "Client closed the connection.";
    } else if (state->interruptor->is_pulsed()) {
      message = "Server is shutting down.";
    } else {
      message = strprintf("Fatal error on another query: %s", state->first_error_text.c_str());
    }
    response.fill_error(Response::RUNTIME_ERROR, Response::OP_INDETERMINATE, message, ql::datum_t::empty_array());

    // Once the server drains, its drain signal would refuse the write at once; the answer then gets a bounded
    // time of its own instead.
    std::optional<signal_timer_t> shutdown_deadline;
    const signal_t *reply_interruptor = state->interruptor;
    if (state->interruptor->is_pulsed()) {
      shutdown_deadline.emplace(shutdown_reply_timeout_ms);
      reply_interruptor = &*shutdown_deadline;
    }
    rwlock_acq_t send_lock(&state->send_lock, access_t::write, reply_interruptor);
    json_protocol_t::send_response(&response, query->token, state->conn, reply_interruptor, &state->frame);
  });
}

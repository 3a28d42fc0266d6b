#pragma once
// The version checker of a server: asks the update service once at start whether a newer release exists, and every
// day posts anonymous usage figures (version, operating system, server and rounded table counts) to it. Requests
// run on the worker processes; findings and failures go to the log, never further.

#include <stdint.h>

#include <optional>
#include <string>

#include "core/concurrency/auto_drainer.hpp"
#include "core/timing.hpp"
#include "datum/datum_string.hpp"
#include "extproc/http_request.hpp"

class query_context_t;
class server_config_client_t;
class table_meta_client_t;

// The environment variable that points the checker at another service, for tests: a base URL in place of the
// update service's.
inline constexpr const char *update_service_setting = "QM_TEST_UPDATE_SERVICE";

class version_checker_t : public repeating_timer_callback_t {
 public:
  // Starts the daily timer and, once this coroutine yields, the first check.
  version_checker_t(query_context_t *qmo_ctx, std::string os_description, table_meta_client_t *table_meta_client,
                    server_config_client_t *server_config_client);
  // Stops the timer, interrupts the running checks and waits for them.
  ~version_checker_t() override;
  version_checker_t(const version_checker_t &) = delete;
  version_checker_t &operator=(const version_checker_t &) = delete;

  void on_ring() override;

  // 0 below 1, else 2 to the power of log2(n) rounded to the nearest integer.
  static int cooked_table_count(size_t table_count);

 private:
  void run_check(bool is_first, auto_drainer_t::lock_t keepalive);
  http_request_spec_t make_request(bool is_first, const ql::configured_limits_t &limits);
  void judge_reply(const http_request_result_t &result);
  size_t server_count();
  size_t table_count();

  query_context_t *const qmo_ctx_;
  const std::string os_description_;
  table_meta_client_t *const table_meta_client_;
  server_config_client_t *const server_config_client_;
  const std::string base_url_;
  datum_string_t last_seen_version_;
  auto_drainer_t drainer_;
  repeating_timer_t timer_;
};

// Judges the update service's reply against the last newer version announced: the notice to log when the reply
// names a newer version than that one (which then becomes it), nothing otherwise. Throws ql::base_exc_t for a failed
// request or an invalid reply.
std::optional<std::string> judge_version_reply(const http_request_result_t &result, datum_string_t *last_seen);

// The host name of a base URL, for the log.
std::string update_service_host(const std::string &base_url);

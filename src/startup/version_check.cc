// The update check and the daily check-in.

#include "startup/version_check.hpp"

#include <math.h>
#include <stdlib.h>

#include <map>
#include <utility>

#include "auth/permissions.hpp"
#include "auth/user_context.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "base/version.hpp"
#include "datum/error.hpp"
#include "query/context.hpp"
#include "query/env.hpp"
#include "query/http_perform.hpp"
#include "runtime/coroutines.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

const char *const update_service_url = "https://update.quillmoor.io";
// 86,400,000 ms, which still fits the int in which the product is computed.
constexpr int64_t check_in_period_ms = 24 * 60 * 60 * 1000;
const std::string form_content_type = "Content-Type: application/x-www-form-urlencoded";

// The version checker calls this once, when it is constructed, so a later change of the
// environment has no effect on it.
std::string configured_base_url() {
  const char *setting = getenv(update_service_setting);
  return setting != nullptr ? setting : update_service_url;
}

std::string string_field(const ql::datum_t &body, const char *name) {
  // NOTHROW turns a missing field into an empty datum, so that it and a field of another type end
  // in the same error below.
  const ql::datum_t value = body.get_field(name, ql::NOTHROW);
  rcheck_datum(value.has() && value.get_type() == ql::datum_t::R_STR, ql::base_exc_t::QUERY_LOGIC,
               "Expected a string `%s` in the reply.", name);
  return value.as_str().to_std();
}

}  // namespace

// Throws a ql::base_exc_t for a failed request or a malformed reply, and returns a notice only
// when there is news. last_seen changes only together with a notice, so a reply that throws leaves
// it as it was.
std::optional<std::string> judge_version_reply(const http_request_result_t &result, datum_string_t *last_seen) {
  rcheck_datum(result.error.empty(), ql::base_exc_t::NON_EXISTENCE, "%s", result.error.c_str());
  rcheck_datum(result.body.has() && result.body.get_type() == ql::datum_t::R_OBJECT, ql::base_exc_t::QUERY_LOGIC,
               "The reply has no object body.");
  const std::string status = string_field(result.body, "status");
  if (status == "ok")
    return std::nullopt;
  if (status == "error")
    rfail_datum(ql::base_exc_t::QUERY_LOGIC, "The update service reported an error: %s",
                string_field(result.body, "error").c_str());
  rcheck_datum(status == "need_update", ql::base_exc_t::QUERY_LOGIC, "Unknown status `%s`.", status.c_str());
  const datum_string_t last_version(string_field(result.body, "last_version"));
  // Versions are compared for equality, not order. After a notice for "2.4.1", further replies
  // naming "2.4.1" stay silent, and one naming "2.4.2" gives a notice again.
  if (last_version == *last_seen)
    return std::nullopt;
  std::string changelog;
  // The link is optional: when it is missing or not a string, the notice just lacks its second
  // sentence.
  const ql::datum_t link = result.body.get_field("link_changelog", ql::NOTHROW);
  if (link.has() && link.get_type() == ql::datum_t::R_STR)
    changelog = strprintf(" You can read the changelog at <%s>.", link.as_str().to_std().c_str());
  *last_seen = last_version;
  return strprintf("A newer version of the Quillmoor server is available: %s.%s", last_version.to_std().c_str(),
                   changelog.c_str());
}

std::string update_service_host(const std::string &base_url) {
  const size_t scheme = base_url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  // The search begins after the scheme, whose own colon would otherwise end the host. With "http"
  // the "://" is at 4 and the host starts at 7; a port's colon at 14 then gives a host of 7
  // characters.
  const size_t end = base_url.find_first_of(":/?#", start);
  return base_url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

version_checker_t::version_checker_t(query_context_t *qmo_ctx, std::string os_description,
                                     table_meta_client_t *table_meta_client,
                                     server_config_client_t *server_config_client)
    : qmo_ctx_(qmo_ctx),
      os_description_(std::move(os_description)),
      table_meta_client_(table_meta_client),
      server_config_client_(server_config_client),
      base_url_(configured_base_url()),
      timer_(check_in_period_ms, this) {
  // Runs in a coroutine so that the constructor does not wait for the network. The lambda is
  // mutable because the lock is moved out of it into run_check.
  coro_t::spawn_sometime(
      [this, keepalive = auto_drainer_t::lock_t(&drainer_)]() mutable { run_check(true, std::move(keepalive)); });
}

version_checker_t::~version_checker_t() = default;

void version_checker_t::on_ring() {
  // The lock is taken here, before the coroutine starts, so that draining also waits for a check
  // that has not begun yet.
  coro_t::spawn_sometime(
      [this, keepalive = auto_drainer_t::lock_t(&drainer_)]() mutable { run_check(false, std::move(keepalive)); });
}

int version_checker_t::cooked_table_count(size_t table_count) {
  // Zero is handled apart, since its logarithm is minus infinity.
  if (table_count < 1)
    return 0;
  // Rounds the exponent, so only a power of two near the true count is reported: 5 tables (2.32)
  // give 4, 6 tables (2.58) give 8 and 100 tables (6.64) give 128.
  return static_cast<int>(pow(2.0, round(log2(static_cast<double>(table_count)))));
}

size_t version_checker_t::server_count() {
  size_t count = 0;
  server_config_client_->get_server_config_map()->read_all(
      [&](const server_id_t &, const server_config_versioned_t *) { ++count; });
  return count;
}

size_t version_checker_t::table_count() {
  // Keyed by table id, so tables of the same name in different databases are counted separately.
  std::map<uuid_u, table_basic_config_t> names;
  table_meta_client_->list_names(&names);
  return names.size();
}

http_request_spec_t version_checker_t::make_request(bool is_first, const ql::configured_limits_t &limits) {
  http_request_spec_t spec;
  // The update service is the server's own choice and may be local; this server's own ports are never reached.
  spec.destinations = qmo_ctx_->http_destinations.get();
  spec.destinations.allow_local = true;
  spec.result_format = http_result_format_t::JSON;
  spec.limits = limits;
  // The first check sends just the version, as part of the path. The later ones post a form that
  // adds the system description and the counts, which are taken anew for each request.
  if (is_first) {
    spec.method = http_request_method_t::GET;
    spec.url = strprintf("%s/update_for/%s", base_url_.c_str(), QUILLMOOR_VERSION);
  } else {
    spec.method = http_request_method_t::POST;
    spec.url = strprintf("%s/checkin", base_url_.c_str());
    spec.header.push_back(form_content_type);
    spec.form_data["Version"] = QUILLMOOR_VERSION;
    spec.form_data["Uname"] = os_description_;
    spec.form_data["Number-Of-Servers"] = strprintf("%zu", server_count());
    spec.form_data["Cooked-Number-Of-Tables"] = strprintf("%d", cooked_table_count(table_count()));
  }
  return spec;
}

void version_checker_t::judge_reply(const http_request_result_t &result) {
  if (const std::optional<std::string> notice = judge_version_reply(result, &last_seen_version_))
    logNTC("%s", notice->c_str());
}

// Holds the lock by value until it returns, so the checker's members stay usable throughout.
void version_checker_t::run_check(bool is_first, auto_drainer_t::lock_t keepalive) {
  const std::string host = update_service_host(base_url_);
  try {
    const auth::user_context_t user(auth::permissions_t(false, false, false, true));
    // The drain signal is the environment's interruptor: destroying the checker cuts a running
    // request short instead of waiting for the service to answer.
    ql::env_t env(qmo_ctx_, ql::return_empty_normal_batches_t::NO, keepalive.get_drain_signal(),
                  ql::portable_env_t(global_optargs_t(), user), nullptr);
    const http_request_spec_t spec = make_request(is_first, env.limits);
    http_requester_t requester(env.get_http_pool());
    http_request_result_t result;
    ql::http_perform(&env, &requester, spec, &result);
    // A check cut short by the server's shutdown says nothing about the service.
    if (keepalive.get_drain_signal()->is_pulsed())
      return;
    // Handled before judge_reply, which would throw for the same error and have it logged as an
    // invalid result.
    if (!result.error.empty()) {
      logWRN("Problem when checking for new versions of Quillmoor: HTTP request to %s failed.", host.c_str());
      return;
    }
    // The inner try tells a bad reply from a failed request: what judge_reply throws is logged as
    // an invalid result, what is thrown earlier as a failed request. Neither ends more than this
    // one check.
    try {
      judge_reply(result);
    } catch (const ql::base_exc_t &) {
      logWRN("Problem when checking for new versions of Quillmoor: %s returned an invalid result.", host.c_str());
    }
  } catch (const ql::base_exc_t &) {
    logWRN("Problem when checking for new versions of Quillmoor: HTTP request to %s failed.", host.c_str());
  }
}

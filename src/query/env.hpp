#pragma once
// The evaluation environment: everything fixed for one evaluation of a query (its global optional arguments, the
// user it runs as, its limits, the language version, whether streams may answer with empty batches), the
// interruptor, the profile trace, the count that makes long evaluations yield, the server's query context, the
// query's JavaScript runner and a per-term callback. A full environment serves a client query; a minimal one, without a
// context, serves the evaluations inside storage code.

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/user_context.hpp"
#include "datum/configured_limits.hpp"
#include "datum/profile.hpp"
#include "datum/quql_version.hpp"
#include "query/js_runner.hpp"
#include "query/optargs.hpp"
#include "runtime/threading.hpp"

class extproc_pool_t;
class js_job_source_t;
class query_context_t;
class quql_cluster_interface_t;
class signal_t;

namespace ql {

class val_t;
namespace changefeed {
class query_subs_t;
}  // namespace changefeed

// Whether a stream that is not a changefeed may answer a batch request with an empty batch.
enum class return_empty_normal_batches_t : int32_t { NO = 0, YES = 1 };

// Whether a query (and every shard operation it sends) records a profile.
enum class profile_flag_t : int32_t { PROFILE = 0, DONT_PROFILE = 1 };

// Told of every evaluated term and of every batch a stream produces.
class eval_observer_t {
 public:
  virtual ~eval_observer_t() {}
  virtual void on_eval() = 0;
};

// The part of an environment that travels with shard operations.
class portable_env_t {
 public:
  portable_env_t(global_optargs_t _global_optargs, auth::user_context_t _user_context)
      : global_optargs(std::move(_global_optargs)), user_context(std::move(_user_context)) {}

  global_optargs_t global_optargs;
  auth::user_context_t user_context;
};

class env_t : public home_thread_mixin_t {
 public:
  // A client query's environment. Evaluates the limit options, whose query errors it lets through.
  env_t(query_context_t *qmo_ctx, return_empty_normal_batches_t return_empty_normal_batches,
        const signal_t *interruptor, portable_env_t portable_env, profile::trace_t *trace);
  // For storage code: no context, no options, no rights, the default limits, no trace.
  env_t(const signal_t *interruptor, return_empty_normal_batches_t return_empty_normal_batches,
        quql_version_t quql_version);
  env_t(const env_t &) = delete;
  env_t &operator=(const env_t &) = delete;

  // The context's worker pool; an environment without a context, or a context without a pool, fails the query
  // with a sanity check.
  js_job_source_t *get_extproc_pool();
  // The environment's JavaScript runner, connected to the context's worker pool on the first call (with the
  // environment's interruptor and limits, for the environment's user) and kept for the environment's life. Every call
  // takes the pool first, so it fails as get_extproc_pool does.
  js_runner_t *connected_js_runner();
  // The pool whose workers run outgoing HTTP requests; fails as get_extproc_pool does, and without one.
  extproc_pool_t *get_http_pool();
  // The context's cluster administration interface (the context must be there).
  quql_cluster_interface_t *cluster_interface();
  // A copy of the context's HTTP proxy setting (the context must be there).
  std::string http_proxy_text();

  // The query's context; none in an environment for storage code.
  query_context_t *get_query_context() const { return qmo_ctx_; }

  profile_flag_t profile() const { return trace != nullptr ? profile_flag_t::PROFILE : profile_flag_t::DONT_PROFILE; }

  // Once per evaluated term: every 257th call yields the coroutine so that the thread's other work runs.
  void count_eval_and_yield();

  void install_eval_callback(eval_observer_t *callback) { eval_callback = callback; }
  void notify_eval_callback() {
    if (eval_callback != nullptr)
      eval_callback->on_eval();
  }

  // The named global optional argument evaluated in this environment, or null when the query has none. Asking for
  // an option while it is being evaluated (its term asks for it, itself or through other options) is a logic error:
  // such an option could only be evaluated without end.
  std::unique_ptr<val_t> get_global_optarg(std::string_view name);

  global_optargs_t global_optargs;
  auth::user_context_t user_context;
  const configured_limits_t limits;
  const quql_version_t quql_version;
  const return_empty_normal_batches_t return_empty_normal_batches;
  const signal_t *const interruptor;
  profile::trace_t *const trace;
  // The changefeed subscriptions of the query, when it came on a client connection.
  changefeed::query_subs_t *query_subs = nullptr;

 private:
  uint32_t eval_count;
  // The global optional arguments being evaluated, innermost last.
  std::vector<std::string> optargs_in_evaluation_;
  query_context_t *const qmo_ctx_;
  js_runner_t js_runner;
  eval_observer_t *eval_callback;
};

// The identity of evaluations that run on nobody's behalf: explicit permissions, read, write, config and connect all
// false.
auth::user_context_t user_context_without_rights();

// An empty trace for a profiled query, owned by the caller; none otherwise.
std::unique_ptr<profile::trace_t> new_trace_if_profiling(profile_flag_t profile);

}  // namespace ql

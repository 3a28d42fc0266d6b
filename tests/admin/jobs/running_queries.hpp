#pragma once
// Test helper for the jobs manager and the jobs table: a serving process on a mailbox node, whose query context has
// two client connections with queries that run until they are stopped, and a jobs manager over them; each query's
// job id and the answer it ended with.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "admin/jobs/jobs_manager.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/eval_scope.hpp"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"
#include "rpc/mailbox_node.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/coroutines.hpp"

namespace jobs_test {

// The answer of a query that the jobs table stopped.
inline const char *const stopped_by_the_table = "Query terminated by the `quillmoor.jobs` table.";

// A root term whose evaluation waits until its query is stopped.
class waiting_term_t : public ql::term_t {
 public:
  explicit waiting_term_t(ql::raw_term_t src) : term_t(std::move(src)) {}
  ql::deterministic_t is_deterministic() const override { return ql::deterministic_t::no; }
  const char *name() const override { return "waiting"; }
  void collect_captured_vars(ql::var_captures_t *) const override {}

 private:
  std::unique_ptr<ql::val_t> eval_impl(ql::eval_scope_t *scope, ql::eval_flags_t) const override {
    cond_t never;
    wait_interruptible(&never, scope->env->interruptor);
    return datum_val(ql::datum_t::null());
  }
};

// A query of the connection, started as the connection starts a client's query and running in a coroutine of its
// own until it is stopped; the text is the query the jobs table shows. A query still running at the end is stopped
// then.
class running_query_t {
 public:
  running_query_t(ql::query_cache_t *cache, int64_t token, const std::string &text) : cache_(cache), token_(token) {
    coro_t::spawn_sometime([this, text] { run(text); });
    rpc_test::wait_for(&started_, "the start of the query");
    for (const auto &entry : *cache_) {
      if (entry.first == token_) {
        job_id_ = entry.second->job_id();
      }
    }
  }
  ~running_query_t() {
    if (!ended_.is_pulsed()) {
      for (const auto &entry : *cache_) {
        if (entry.first == token_) {
          cache_->terminate_internal(entry.second.get());
        }
      }
    }
    ended_.wait_lazily_unordered();
  }
  running_query_t(const running_query_t &) = delete;
  running_query_t &operator=(const running_query_t &) = delete;

  const uuid_u &job_id() const { return job_id_; }
  const signal_t *end() const { return &ended_; }
  bool ended() const { return ended_.is_pulsed(); }
  // Waits, within the tests' limit, until the query has ended, and gives its answer: the error's message.
  std::string answer() {
    rpc_test::wait_for(&ended_, "the end of the query");
    return answer_;
  }

 private:
  void run(const std::string &text) {
    query_params_t params(token_, cache_, cache_->get_outstanding_query_ids(), test_support::make_query(text));
    params.maybe_release_query_id();
    params.term_storage->preprocess();
    try {
      std::unique_ptr<ql::query_cache_t::ref_t> ref = cache_->start_compiled(
          &params, global_optargs_t(), make_counted<waiting_term_t>(params.term_storage->root_term()), &never_);
      started_.pulse();
      ql::response_t res;
      ref->fill_response(&res);
      answer_ = "an answer without an error";
    } catch (const ql::bt_exc_t &e) {
      answer_ = e.message();
    }
    if (!started_.is_pulsed()) {
      started_.pulse();
    }
    ended_.pulse();
  }

  ql::query_cache_t *const cache_;
  const int64_t token_;
  uuid_u job_id_ = nil_uuid();
  std::string answer_;
  cond_t never_;
  cond_t started_;
  cond_t ended_;
};

// Waits, within the tests' limit, until the first of the queries has ended.
inline void wait_for_first_end(const running_query_t &a, const running_query_t &b, const running_query_t &c) {
  wait_any_t first(a.end(), b.end(), c.end());
  rpc_test::wait_for(&first, "the end of a query");
}

// A serving process: its mailbox node, its query context with two client connections, and its jobs manager, which
// reports a compaction while `compacting` is set.
struct serving_process_t {
  serving_process_t()
      : context(nullptr, &node.mailbox, nullptr, std::make_shared<test_support::fixed_auth_view_t>(), &perfmon, ""),
        first(&context, ip_and_port_t(ip_address_t("127.0.0.1"), port_t(40001)), ql::return_empty_normal_batches_t::NO,
              auth::user_context_t()),
        second(&context, ip_and_port_t(ip_address_t("127.0.0.1"), port_t(40002)), ql::return_empty_normal_batches_t::NO,
               auth::user_context_t()),
        manager(
            &node.mailbox, server_id, &context, [this] { return compacting; }, nullptr) {}
  ~serving_process_t() {
    // Let the coroutines that destroy finished entries run before the connections go.
    for (int i = 0; i < 20; ++i) coro_t::yield();
  }

  rpc_test::mailbox_node_t node;
  const server_id_t server_id = server_id_t::generate_server_id();
  perfmon_collection_t perfmon;
  query_context_t context;
  ql::query_cache_t first;
  ql::query_cache_t second;
  bool compacting = false;
  jobs_manager_t manager;
};

}  // namespace jobs_test

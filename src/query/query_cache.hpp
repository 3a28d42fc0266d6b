#pragma once
// The running queries of one client connection, keyed by the token the client chose for each: START compiles a
// query and makes its entry, CONTINUE serves the next batch of its stream, STOP ends it, NOREPLY_WAIT waits for the
// queries received before it. Requests on one token run one at a time under the entry's lock; every failure
// becomes an error answer (bt_exc_t) for the client. Everything here runs on the connection's thread.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>

#include "auth/user_context.hpp"
#include "base/containers/counted.hpp"
#include "base/time.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/uuid.hpp"
#include "datum/profile.hpp"
#include "io/network/address.hpp"
#include "query/changefeed/connection_subs.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/optargs.hpp"
#include "query/query_id.hpp"
#include "query/term.hpp"
#include "query/term_storage.hpp"
#include "runtime/threading.hpp"

class query_context_t;
class query_params_t;
class signal_t;

namespace ql {

class response_t;

class query_cache_t : public home_thread_mixin_t {
 public:
  // Why an entry was terminated.
  enum class interrupt_reason_t { UNKNOWN = 0, STOP = 1, DELETE = 2 };

  // One running query.
  class entry_t {
   public:
    enum class state_t { START = 0, STREAM = 1, DONE = 2, DELETING = 3 };

    entry_t(const query_params_t &params, std::unique_ptr<term_storage_t> term_storage, global_optargs_t global_optargs,
            counted_t<const term_t> root_term);
    // Waits until no reference holds the entry.
    ~entry_t();
    entry_t(const entry_t &) = delete;
    entry_t &operator=(const entry_t &) = delete;

    // For the jobs table. The id is drawn when first asked for, on the entry's thread: most queries end before
    // anyone lists the jobs, and drawing an id hashes.
    const uuid_u &job_id() const;
    microtime_t start_time() const { return start_time_; }
    const term_storage_t &term_storage() const { return *term_storage_; }
    bool is_terminated() const { return persistent_interruptor.is_pulsed(); }
    state_t state() const { return state_; }

   private:
    friend class query_cache_t;

    state_t state_;
    interrupt_reason_t interrupt_reason;
    mutable std::optional<uuid_u> job_id_;
    const bool noreply;
    const bool profile;
    const std::unique_ptr<term_storage_t> term_storage_;
    // Lent to each request's environment while it runs (see fill_response).
    global_optargs_t global_optargs;
    const microtime_t start_time_;
    cond_t persistent_interruptor;
    counted_t<const term_t> root_term;
    // The places of the query's changefeed subscriptions among the connection's, given back when it finishes.
    changefeed::query_subs_t changefeed_subs;
    counted_t<datum_stream_t> stream;
    bool has_sent_batch;
    rwlock_t lock;
    // Declared last, so that it is destroyed first and waits for the references.
    auto_drainer_t drainer;
  };

  // One request's hold on an entry: the entry's lock for writing, the connection's slot, the request's profile.
  class ref_t {
   public:
    // Waits for the lock, interruptibly by the caller's interruptor only.
    ref_t(query_cache_t *query_cache, int64_t token, entry_t *entry, new_semaphore_in_line_t &&throttler,
          const signal_t *interruptor);
    // Removes a finished entry and destroys it, here when nothing else holds it and its end cannot wait (no feed),
    // else later on a coroutine of its own.
    ~ref_t();
    ref_t(const ref_t &) = delete;
    ref_t &operator=(const ref_t &) = delete;

    // Runs or continues the query into the response; a failure throws bt_exc_t and leaves the entry finished.
    void fill_response(response_t *res);

   private:
    void run(env_t *env, response_t *res);
    void serve_batch(env_t *env, response_t *res);

    entry_t *const entry;
    const int64_t token;
    std::unique_ptr<profile::trace_t> trace;
    query_cache_t *const query_cache;
    new_semaphore_in_line_t throttler;
    // What holds the entry, released before a finished entry is destroyed.
    struct hold_t {
      hold_t(entry_t *entry, const signal_t *interruptor);
      auto_drainer_t::lock_t drainer_lock;
      wait_any_t combined_interruptor;
      rwlock_acq_t write_lock;
    };
    std::optional<hold_t> hold;
  };

  typedef std::map<int64_t, std::unique_ptr<entry_t>> entries_t;

  query_cache_t(query_context_t *qmo_ctx, ip_and_port_t client_addr_port,
                return_empty_normal_batches_t return_empty_normal_batches, auth::user_context_t user_context);
  // Every query parameter object of the connection must be gone.
  ~query_cache_t();
  query_cache_t(const query_cache_t &) = delete;
  query_cache_t &operator=(const query_cache_t &) = delete;

  // START: compiles the query and makes its entry.
  std::unique_ptr<ref_t> create(query_params_t *query_params, const signal_t *interruptor);
  // The rest of START once the query is compiled: the entry of the root term, under the query's token (which
  // must be free), holding the query's terms and its options.
  std::unique_ptr<ref_t> start_compiled(query_params_t *query_params, global_optargs_t global_optargs,
                                        counted_t<const term_t> root_term, const signal_t *interruptor);
  // CONTINUE: the running query of the token.
  std::unique_ptr<ref_t> get(query_params_t *query_params, const signal_t *interruptor);
  // NOREPLY_WAIT: returns once every query received before this one has released its id.
  void noreply_wait(const query_params_t &query_params, const signal_t *interruptor);
  // STOP: ends the token's query and waits until a request running on it has finished.
  void terminate_query(query_params_t *query_params, const signal_t *interruptor);
  // A STOP that must wait for a place among the connection's queries (a connection of the oldest protocol runs one
  // at a time, so its STOP would wait for the very query it stops) ends the token's query when it arrives; once it
  // runs, terminate_query answers it as a STOP of a running query, though that query has gone by then.
  void terminate_query_on_arrival(query_params_t *query_params);

  // For the jobs table, which stops a job with terminate_internal and then records why.
  entries_t::const_iterator begin() const { return queries.begin(); }
  entries_t::const_iterator end() const { return queries.end(); }
  const auth::user_context_t &get_user_context() const { return user_context; }
  const ip_and_port_t &get_client_addr_port() const { return client_addr_port; }
  void terminate_internal(entry_t *entry);
  static void set_interrupt_reason(entry_t *entry, interrupt_reason_t reason) { entry->interrupt_reason = reason; }

  // The ids every query parameter object of the connection takes.
  outstanding_query_ids_t *get_outstanding_query_ids() { return &outstanding_query_ids; }

 private:
  query_context_t *const qmo_ctx;
  const ip_and_port_t client_addr_port;
  const return_empty_normal_batches_t return_empty_normal_batches;
  const auth::user_context_t user_context;
  entries_t queries;
  outstanding_query_ids_t outstanding_query_ids;
  changefeed::connection_subs_t changefeed_subs;
};

}  // namespace ql

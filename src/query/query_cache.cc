// The running queries of a connection: their entries, the requests on them and the answers they give.
#include "query/query_cache.hpp"

#include <inttypes.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/utils.hpp"
#include "core/concurrency/interruptor.hpp"
#include "query/batchspec.hpp"
#include "query/compile_scope.hpp"
#include "query/context.hpp"
#include "query/eval_scope.hpp"
#include "query/grouped_datum.hpp"
#include "query/ql2.pb.h"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_registry.hpp"
#include "query/val.hpp"
#include "runtime/coroutines.hpp"

namespace ql {

namespace {

[[noreturn]] void client_error(const std::string &message) {
  throw bt_exc_t(Response::CLIENT_ERROR, Response::QUERY_LOGIC, message, datum_t::empty_array());
}

[[noreturn]] void duplicate_token(int64_t token) { client_error(strprintf("ERROR: duplicate token %" PRIi64, token)); }

[[noreturn]] void op_indeterminate(const char *message) {
  throw bt_exc_t(Response::RUNTIME_ERROR, Response::OP_INDETERMINATE, message, datum_t::empty_array());
}

}  // namespace

query_cache_t::entry_t::entry_t(const query_params_t &params, std::unique_ptr<term_storage_t> term_storage,
                                global_optargs_t _global_optargs, counted_t<const term_t> _root_term)
    : state_(state_t::START),
      interrupt_reason(interrupt_reason_t::UNKNOWN),
      noreply(params.noreply),
      profile(params.profile),
      term_storage_(std::move(term_storage)),
      global_optargs(std::move(_global_optargs)),
      start_time_(current_microtime()),
      root_term(std::move(_root_term)),
      changefeed_subs(&params.query_cache->changefeed_subs),
      has_sent_batch(false) {}

query_cache_t::entry_t::~entry_t() {}

const uuid_u &query_cache_t::entry_t::job_id() const {
  if (!job_id_.has_value()) {
    job_id_ = generate_uuid();
  }
  return *job_id_;
}

query_cache_t::query_cache_t(query_context_t *_qmo_ctx, ip_and_port_t _client_addr_port,
                             return_empty_normal_batches_t _return_empty_normal_batches,
                             auth::user_context_t _user_context)
    : qmo_ctx(_qmo_ctx),
      client_addr_port(std::move(_client_addr_port)),
      return_empty_normal_batches(_return_empty_normal_batches),
      user_context(std::move(_user_context)) {
  // The set belongs to the current thread, so the destructor, which erases from the set of its own
  // thread and requires exactly one removal, must run on the same thread as this.
  const auto res = qmo_ctx->query_caches_of_this_thread().insert(this);
  guarantee(res.second);
}

query_cache_t::~query_cache_t() {
  const size_t res = qmo_ctx->query_caches_of_this_thread().erase(this);
  guarantee(res == 1);
}

std::unique_ptr<query_cache_t::ref_t> query_cache_t::create(query_params_t *query_params, const signal_t *interruptor) {
  guarantee(this == query_params->query_cache);
  query_params->maybe_release_query_id();
  if (queries.count(query_params->token) != 0) {
    duplicate_token(query_params->token);
  }

  // Only borrowed: the params own the terms until start_compiled moves them into the entry, so the
  // handlers below can still read the frames from them.
  term_storage_t *const term_storage = query_params->term_storage.get();
  global_optargs_t global_optargs;
  counted_t<const term_t> root_term;
  // Nothing is in the map yet, so a query that fails to compile leaves its token free. An exc_t
  // names the frame where it happened and gets a backtrace; a datum_exc_t is answered with an
  // empty one.
  try {
    term_storage->preprocess();
    global_optargs = term_storage->global_optargs();
    compile_scope_t compile_scope;
    root_term = compile_term_tree(&compile_scope, term_storage->root_term());
  } catch (const exc_t &e) {
    throw bt_exc_t(Response::COMPILE_ERROR, exc_type_to_error_type(e), e.what(),
                   term_storage->backtrace_frames()->datum_backtrace(e));
  } catch (const datum_exc_t &e) {
    throw bt_exc_t(Response::COMPILE_ERROR, exc_type_to_error_type(e), e.what(), datum_t::empty_array());
  }

  return start_compiled(query_params, std::move(global_optargs), std::move(root_term), interruptor);
}

std::unique_ptr<query_cache_t::ref_t> query_cache_t::start_compiled(query_params_t *query_params,
                                                                    global_optargs_t global_optargs,
                                                                    counted_t<const term_t> root_term,
                                                                    const signal_t *interruptor) {
  guarantee(this == query_params->query_cache);
  auto entry = std::make_unique<entry_t>(*query_params, std::move(query_params->term_storage),
                                         std::move(global_optargs), std::move(root_term));
  entry_t *const entry_ptr = entry.get();
  const auto insert_res = queries.emplace(query_params->token, std::move(entry));
  guarantee(insert_res.second);
  // The entry is in the map before the reference waits for its lock, so that a STOP of the token finds it.
  return std::make_unique<ref_t>(this, query_params->token, entry_ptr, std::move(query_params->throttler), interruptor);
}

std::unique_ptr<query_cache_t::ref_t> query_cache_t::get(query_params_t *query_params, const signal_t *interruptor) {
  guarantee(this == query_params->query_cache);
  query_params->maybe_release_query_id();
  const auto it = queries.find(query_params->token);
  if (it == queries.end()) {
    client_error(strprintf("Token %" PRIi64 " not in stream cache.", query_params->token));
  }
  return std::make_unique<ref_t>(this, query_params->token, it->second.get(), std::move(query_params->throttler),
                                 interruptor);
}

void query_cache_t::noreply_wait(const query_params_t &query_params, const signal_t *interruptor) {
  guarantee(this == query_params.query_cache);
  if (queries.count(query_params.token) != 0) {
    duplicate_token(query_params.token);
  }
  // The caller's own id is still held, so the wait ends when it has become the oldest: with 4, 5
  // and 6 held, a wait on 6 returns once 4 and 5 are released, in either order.
  outstanding_query_ids.wait_for_older_queries(query_params.query_id(), interruptor);
}

void query_cache_t::terminate_query(query_params_t *query_params, const signal_t *interruptor) {
  r_sanity_check(query_params->type == Query::STOP);
  guarantee(this == query_params->query_cache);
  const auto it = queries.find(query_params->token);
  if (it != queries.end()) {
    // Pulsing comes before the wait in get, as the running request could otherwise hold the lock
    // for as long as its query takes.
    terminate_internal(it->second.get());
    it->second->interrupt_reason = interrupt_reason_t::STOP;
  } else if (query_params->stopped_on_arrival) {
    // The query was already ended by terminate_query_on_arrival and has left the map since, so
    // this STOP returns without an error. Without the flag, get reports the missing token as a
    // client error.
    query_params->maybe_release_query_id();
    return;
  }
  // Waits until a request running on the entry has finished; dropping the reference removes the entry.
  get(query_params, interruptor);
}

// Takes no reference, and so does not wait for the entry's lock; removing the entry is left to a
// reference's destructor.
void query_cache_t::terminate_query_on_arrival(query_params_t *query_params) {
  r_sanity_check(query_params->type == Query::STOP);
  guarantee(this == query_params->query_cache);
  const auto it = queries.find(query_params->token);
  if (it == queries.end())
    return;
  terminate_internal(it->second.get());
  it->second->interrupt_reason = interrupt_reason_t::STOP;
  query_params->stopped_on_arrival = true;
}

// Only marks and signals; the entry leaves the map in the destructor of a reference. DONE and
// DELETING are kept as they are: turning DELETING back into DONE would make a second reference try
// to remove an entry that is already out of the map.
void query_cache_t::terminate_internal(entry_t *entry) {
  if (entry->state_ == entry_t::state_t::START || entry->state_ == entry_t::state_t::STREAM) {
    entry->state_ = entry_t::state_t::DONE;
  }
  if (!entry->persistent_interruptor.is_pulsed()) {
    entry->persistent_interruptor.pulse();
  }
}

query_cache_t::ref_t::ref_t(query_cache_t *_query_cache, int64_t _token, entry_t *_entry,
                            new_semaphore_in_line_t &&_throttler, const signal_t *interruptor)
    : entry(_entry),
      token(_token),
      trace(new_trace_if_profiling(_entry->profile ? profile_flag_t::PROFILE : profile_flag_t::DONT_PROFILE)),
      query_cache(_query_cache),
      throttler(std::move(_throttler)) {
  hold.emplace(_entry, interruptor);
}

// The drainer lock comes first, so that the entry cannot be destroyed while this request waits in
// line for the write lock. That wait ignores persistent_interruptor: terminate_query pulses it
// before taking its own reference, and a wait on the combined signal would be cut short at once.
// Members are released in reverse, the write lock before the drainer lock that keeps the entry
// alive.
query_cache_t::ref_t::hold_t::hold_t(entry_t *entry, const signal_t *interruptor)
    : drainer_lock(&entry->drainer),
      combined_interruptor(interruptor, &entry->persistent_interruptor),
      write_lock(&entry->lock, access_t::write, interruptor) {}

// Of several references to a finished entry, the first one destroyed sees DONE, marks it DELETING
// and takes it out of the map; later ones see DELETING and just let go. A STREAM entry stays for
// the next CONTINUE. START is not allowed here: a new query must have gone through fill_response,
// or been terminated, before its reference is dropped.
query_cache_t::ref_t::~ref_t() {
  guarantee(entry->state_ != entry_t::state_t::START);
  if (entry->state_ != entry_t::state_t::DONE) {
    return;
  }
  entry->state_ = entry_t::state_t::DELETING;
  const auto it = query_cache->queries.find(token);
  guarantee(it != query_cache->queries.end());
  // Released from the map's pointer first, so that erasing the map element frees the token without
  // destroying the entry.
  entry_t *const finished = it->second.release();
  // Its subscriptions may go later; their places go back now, for the connection's next feeds.
  finished->changefeed_subs.end();
  query_cache->queries.erase(it);
  // The entry waits for its references when destroyed, and a feed's stream may wait as it ends: with another
  // reference than this one (released first) or a feed, that happens later.
  hold.reset();
  // Asked after the reset, since this reference's own drainer lock would count too. If a STOP is
  // waiting for the write lock, for instance, its hold keeps the drainer locked, and deleting here
  // would block this request until the STOP lets go.
  const bool may_wait = finished->drainer.is_locked() ||
                        (finished->stream.has() && finished->stream->cfeed_type() != feed_type_t::not_feed);
  if (may_wait) {
    coro_t::spawn_later_ordered([finished]() { delete finished; });
  } else {
    delete finished;
  }
}

void query_cache_t::ref_t::fill_response(response_t *res) {
  // A CONTINUE that waited for the lock while an earlier request finished the query finds DELETING
  // here and is refused.
  if (entry->state_ != entry_t::state_t::START && entry->state_ != entry_t::state_t::STREAM) {
    duplicate_token(token);
  }
  try {
    // The entry's global options are lent to the request's environment and taken back as it ends, where each
    // request copied them: requests on an entry run one at a time under its lock, and every failure below ends the
    // entry (a failure of the environment's construction loses them with the entry).
    env_t env(query_cache->qmo_ctx, query_cache->return_empty_normal_batches, &hold->combined_interruptor,
              portable_env_t(std::move(entry->global_optargs), query_cache->user_context), trace.get());
    // Declared after env and so destroyed before it, on return and on exceptions alike, while env
    // still has the options to hand back.
    struct give_back_t {
      entry_t *entry;
      env_t *env;
      ~give_back_t() { entry->global_optargs = std::move(env->global_optargs); }
    } const give_back{entry, &env};
    env.query_subs = &entry->changefeed_subs;
    // The two state checks are not alternatives: a START whose result is a stream goes on to serve
    // its first batch in the same request. The root term is evaluated once, so it is dropped after
    // that.
    if (entry->state_ == entry_t::state_t::START) {
      run(&env, res);
      entry->root_term.reset();
    }
    if (entry->state_ == entry_t::state_t::STREAM) {
      serve_batch(&env, res);
    }
  } catch (const interrupted_exc_t &) {
    // Read before terminate_internal, which pulses this same signal and would make it true every
    // time. False means the request's own interruptor fired: the entry is finished and the
    // exception goes on to the caller.
    const bool terminated = entry->persistent_interruptor.is_pulsed();
    query_cache->terminate_internal(entry);
    if (!terminated) {
      throw;
    }
    switch (entry->interrupt_reason) {
      case interrupt_reason_t::UNKNOWN:
        op_indeterminate("Query terminated by an unknown cause.");
      case interrupt_reason_t::STOP:
        res->clear();
        res->set_type(Response::SUCCESS_SEQUENCE);
        break;
      case interrupt_reason_t::DELETE:
        op_indeterminate("Query terminated by the `quillmoor.jobs` table.");
      default:
        unreachable();
    }
  } catch (const exc_t &e) {
    query_cache->terminate_internal(entry);
    throw bt_exc_t(Response::RUNTIME_ERROR, exc_type_to_error_type(e), e.what(),
                   entry->term_storage_->backtrace_frames()->datum_backtrace(e));
  } catch (const datum_exc_t &e) {
    query_cache->terminate_internal(entry);
    throw bt_exc_t(Response::RUNTIME_ERROR, exc_type_to_error_type(e), e.what(), datum_t::empty_array());
  } catch (const std::exception &e) {
    query_cache->terminate_internal(entry);
    throw bt_exc_t(Response::RUNTIME_ERROR, Response::INTERNAL, strprintf("Unexpected exception: %s", e.what()),
                   datum_t::empty_array());
  }

  if (trace != nullptr) {
    res->set_profile(trace->as_datum());
  }
}

// The forms are tried in order: a single datum, grouped data, then a sequence. The state left
// behind tells fill_response what to do next: DONE means the answer is complete, STREAM that
// batches follow.
void query_cache_t::ref_t::run(env_t *env, response_t *res) {
  eval_scope_t scope(env, var_scope_t());
  const std::unique_ptr<val_t> val = entry->root_term->eval(&scope);
  if (val->get_type().converts_to(val_t::type_t::DATUM)) {
    res->set_type(Response::SUCCESS_ATOM);
    res->set_data(val->as_datum());
    entry->state_ = entry_t::state_t::DONE;
    return;
  }
  const counted_t<grouped_data_t> groups = val->maybe_as_promiscuous_grouped_data(env);
  if (groups.has()) {
    res->set_type(Response::SUCCESS_ATOM);
    res->set_data(to_datum(*groups, env->limits));
    entry->state_ = entry_t::state_t::DONE;
  } else if (val->get_type().converts_to(val_t::type_t::SEQUENCE)) {
    counted_t<datum_stream_t> seq = val->as_seq(env);
    // A sequence that can be given as an array is answered whole; an empty datum means it must be
    // served in batches, and the entry keeps the stream across requests.
    const datum_t arr = seq->as_array(env);
    if (arr.has()) {
      res->set_type(Response::SUCCESS_ATOM);
      res->set_data(arr);
      entry->state_ = entry_t::state_t::DONE;
    } else {
      entry->stream = std::move(seq);
      entry->has_sent_batch = false;
      entry->state_ = entry_t::state_t::STREAM;
    }
  } else {
    rfail_target(val.get(), base_exc_t::QUERY_LOGIC,
                 "Query result must be of type DATUM, GROUPED_DATA, or STREAM (got %s).", val->get_type_name());
  }
}

void query_cache_t::ref_t::serve_batch(env_t *env, response_t *res) {
  r_sanity_check(entry->stream.has());
  const feed_type_t cfeed_type = entry->stream->cfeed_type();
  if (cfeed_type != feed_type_t::not_feed) {
    // A changefeed waits for changes; it does not count against the connection's concurrent queries meanwhile.
    throttler.reset();
  }
  // Since run clears has_sent_batch, the first batch of a stream is asked for as NORMAL_FIRST and
  // later ones as NORMAL.
  const batchspec_t batchspec =
      batchspec_t::from_optargs(entry->has_sent_batch ? batch_type_t::NORMAL : batch_type_t::NORMAL_FIRST, env);
  std::vector<datum_t> batch = entry->stream->next_batch(env, batchspec);
  entry->has_sent_batch = true;
  // Noted before the move, after which the vector's contents cannot be relied on.
  const bool empty_batch = batch.empty();
  res->set_data(std::move(batch));

  // A no-reply query is ended after one batch, even when its stream has more.
  if (entry->stream->is_exhausted() || entry->noreply) {
    guarantee(entry->state_ == entry_t::state_t::STREAM);
    entry->state_ = entry_t::state_t::DONE;
    res->set_type(Response::SUCCESS_SEQUENCE);
  } else {
    res->set_type(Response::SUCCESS_PARTIAL);
  }

  // A feed keeps the type chosen above even for an empty batch, and each of its responses carries
  // a note of the feed's kind.
  switch (cfeed_type) {
    case feed_type_t::not_feed:
      if (empty_batch) {
        res->set_type(Response::SUCCESS_SEQUENCE);
      }
      break;
    case feed_type_t::point:
      res->add_note(Response::ATOM_FEED);
      break;
    case feed_type_t::stream:
      res->add_note(Response::SEQUENCE_FEED);
      break;
    case feed_type_t::orderby_limit:
      res->add_note(Response::ORDER_BY_LIMIT_FEED);
      break;
    case feed_type_t::unioned:
      res->add_note(Response::UNIONED_FEED);
      break;
    default:
      unreachable();
  }
  entry->stream->add_response_notes(res);
}

}  // namespace ql

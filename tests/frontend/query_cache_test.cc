// Tests of a connection's query cache driven through the query server as the front end drives it: the answers of
// atoms, arrays, streams and errors; the token rules of START, CONTINUE, STOP and NOREPLY_WAIT on absent, running
// and finished tokens; batches and changefeed notes; profiles on every successful answer; stops by the client, by
// the jobs table and by a closing connection. Queries that stay running or yield streams are given a root term of
// the test's own, since no term of the query language makes a stream yet.
#include "query/query_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "frontend/query_server.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/eval_scope.hpp"
#include "query/grouped.hpp"
#include "query/ql2.pb.h"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace query_cache_test {

using ql::datum_t;
using ql::response_t;
using test_support::to_json;

// The cluster interface is only checked to be there.
quql_cluster_interface_t *const fake_cluster_interface = reinterpret_cast<quql_cluster_interface_t *>(0x40);

// What a fake stream hands out, and what it was asked: the numbers 0 .. size-1, `batch_size` at a time. With
// `block_on_batch` set, that batch waits until `unblock` is pulsed or the request is interrupted. The test owns the
// script, since the stream goes with its entry.
struct stream_script_t {
  stream_script_t(size_t _size, size_t _batch_size, ql::feed_type_t _feed = ql::feed_type_t::not_feed)
      : size(_size), batch_size(_batch_size), feed(_feed) {}
  const size_t size;
  const size_t batch_size;
  const ql::feed_type_t feed;
  size_t block_on_batch = 0;
  cond_t unblock;
  // The connection's slots, whose use is recorded at every batch.
  const new_semaphore_t *slots = nullptr;

  std::vector<ql::batch_type_t> batch_types;
  std::vector<int64_t> slots_in_use;
  // Whether the environment of each batch holds the query's global option `db`.
  std::vector<bool> db_option_seen;
};

class fake_stream_t : public ql::datum_stream_t {
 public:
  explicit fake_stream_t(stream_script_t *script) : datum_stream_t(ql::backtrace_id_t(0)), script_(script) {}

  std::vector<ql::changefeed::changespec_t> changespecs() override { return {}; }
  void add_transformation(const ql::transform_spec_t &, ql::backtrace_id_t) override {}
  bool is_array() const override { return false; }
  datum_t as_array(ql::env_t *) override { return datum_t(); }
  ql::feed_type_t cfeed_type() const override { return script_->feed; }
  bool is_infinite() const override { return script_->feed != ql::feed_type_t::not_feed; }
  bool is_exhausted() const override { return script_->feed == ql::feed_type_t::not_feed && next_ >= script_->size; }
  void accumulate(ql::env_t *, ql::eager_acc_t *, const ql::terminal_spec_t &) override {
    throw std::logic_error("not read whole");
  }
  void accumulate_all(ql::env_t *, ql::eager_acc_t *) override { throw std::logic_error("not read whole"); }
  void add_response_notes(response_t *res) const override {
    if (script_->feed != ql::feed_type_t::not_feed)
      res->add_note(Response::INCLUDES_STATES);
  }

 private:
  std::vector<datum_t> next_batch_impl(ql::env_t *env, const ql::batchspec_t &spec) override {
    script_->batch_types.push_back(spec.get_batch_type());
    script_->db_option_seen.push_back(env->global_optargs.contains("db"));
    if (script_->slots != nullptr)
      script_->slots_in_use.push_back(script_->slots->get_current());
    if (script_->block_on_batch == script_->batch_types.size())
      wait_interruptible(&script_->unblock, env->interruptor);
    std::vector<datum_t> batch;
    for (size_t i = 0; i < script_->batch_size && next_ < script_->size; ++i)
      batch.push_back(datum_t(static_cast<double>(next_++)));
    return batch;
  }

  stream_script_t *script_;
  size_t next_ = 0;
};

// A root term whose evaluation is the test's function.
class fake_term_t : public ql::term_t {
 public:
  typedef std::function<std::unique_ptr<ql::val_t>(ql::eval_scope_t *, const fake_term_t *)> body_t;
  fake_term_t(ql::raw_term_t src, body_t body) : term_t(std::move(src)), body_(std::move(body)) {}
  ql::deterministic_t is_deterministic() const override { return ql::deterministic_t::always; }
  const char *name() const override { return "fake"; }
  void collect_captured_vars(ql::var_captures_t *) const override {}

 private:
  std::unique_ptr<ql::val_t> eval_impl(ql::eval_scope_t *scope, ql::eval_flags_t) const override {
    return body_(scope, this);
  }
  body_t body_;
};

// What a client would read of a response.
struct answer_t {
  std::string type;
  std::string data;
  std::string error_type;
  std::string backtrace;
  bool has_profile = false;
  std::vector<Response::ResponseNote> notes;
};

answer_t read_answer(const response_t &res) {
  answer_t out;
  out.type = Response::ResponseType_Name(res.type());
  std::vector<datum_t> data = res.data();
  out.data = to_json(datum_t(std::move(data), ql::configured_limits_t::unlimited));
  if (res.error_type().has_value())
    out.error_type = Response::ErrorType_Name(*res.error_type());
  if (res.backtrace().has_value())
    out.backtrace = to_json(*res.backtrace());
  out.has_profile = res.profile().has_value();
  out.notes = res.notes();
  return out;
}

fake_term_t::body_t streaming(stream_script_t *script);

// One client connection on a server whose identity the test sets.
struct connection_t {
  connection_t()
      : context(nullptr, nullptr, fake_cluster_interface, std::make_shared<test_support::fixed_auth_view_t>(),
                &stats_parent, ""),
        cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO, auth::user_context_t()),
        server({ip_address_t("127.0.0.1")}, 0, &context, &config, server_id_t::generate_server_id()) {}

  std::unique_ptr<query_params_t> receive(const std::string &query, int64_t token = 7) {
    return std::make_unique<query_params_t>(token, &cache, cache.get_outstanding_query_ids(),
                                            test_support::make_query(query));
  }

  answer_t run(query_params_t *params) {
    response_t res;
    server.run_query(params, &res, &never);
    return read_answer(res);
  }
  answer_t run(const std::string &query, int64_t token = 7) { return run(receive(query, token).get()); }

  // A START whose root term is the fake, compiled and started as the cache starts a query.
  answer_t start_fake(query_params_t *params, fake_term_t::body_t body, const signal_t *interruptor = nullptr,
                      global_optargs_t global_optargs = global_optargs_t()) {
    params->maybe_release_query_id();
    params->term_storage->preprocess();
    auto root = make_counted<fake_term_t>(params->term_storage->root_term(), std::move(body));
    response_t res;
    try {
      cache
          .start_compiled(params, std::move(global_optargs), std::move(root),
                          interruptor != nullptr ? interruptor : &never)
          ->fill_response(&res);
    } catch (const ql::bt_exc_t &e) {
      res.fill_error(e.response_type(), e.error_type(), e.message(), e.backtrace());
    }
    return read_answer(res);
  }

  // A fake START yielding a stream of the script, made with the query text's options.
  answer_t start_stream(stream_script_t *script, const std::string &query = "[1, null]") {
    auto params = receive(query);
    return start_fake(params.get(), streaming(script));
  }

  bool holds(int64_t token) const {
    for (const auto &entry : cache)
      if (entry.first == token)
        return true;
    return false;
  }

  perfmon_collection_t stats_parent;
  query_context_t context;
  ql::query_cache_t cache;
  // Every server is a proxy.
  server_config_map_client_t config;
  qmo_query_server_t server;
  cond_t never;
};

// A request answered in a coroutine of its own.
struct pending_t {
  template <class callable_t>
  explicit pending_t(callable_t &&request) {
    coro_t::spawn_sometime([this, request]() {
      try {
        answer = request();
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      done.pulse();
    });
  }
  // Lets every queued coroutine run, then tells whether the request has been answered.
  bool answered() {
    for (int i = 0; i < 20; ++i) coro_t::yield();
    return done.is_pulsed();
  }
  void wait() {
    signal_timer_t give_up(60000);
    try {
      wait_interruptible(&done, &give_up);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "the request was not answered";
    }
  }
  answer_t answer;
  bool interrupted = false;
  cond_t done;
};

template <class callable_t>
void on_connection(callable_t &&body) {
  run_in_thread_pool(
      [&] {
        connection_t connection;
        body(&connection);
        // Let the coroutines that destroy finished entries run before the cache goes.
        for (int i = 0; i < 20; ++i) coro_t::yield();
      },
      1);
}

fake_term_t::body_t streaming(stream_script_t *script) {
  return [script](ql::eval_scope_t *scope, const fake_term_t *term) {
    return std::make_unique<ql::val_t>(scope->env, make_counted<fake_stream_t>(script), term->backtrace());
  };
}

// Blocks until `release` is pulsed (or the request is interrupted), then answers the datum.
fake_term_t::body_t blocking(cond_t *release, datum_t answer = datum_t(1.0)) {
  return [release, answer](ql::eval_scope_t *scope, const fake_term_t *term) {
    wait_interruptible(release, scope->env->interruptor);
    return term->datum_val(answer);
  };
}

TEST(QueryCacheTest, AnswersOfValuesAndErrors) {
  struct case_t {
    const char *query;
    const char *type;
    const char *data;
    const char *error_type;
    const char *backtrace;
  };
  const std::vector<case_t> cases = {
      {R"js([1, 5, {"db": "test"}])js", "SUCCESS_ATOM", "[5]", "", ""},
      {R"js([1, {"a": [2, [1, "x"]]}, {"db": "test"}])js", "SUCCESS_ATOM", R"js([{"a":[1,"x"]}])js", "", ""},
      // A finite array is one atom, not a sequence.
      {R"js([1, [2, [1, 2, 3]], {"db": "test"}])js", "SUCCESS_ATOM", "[[1,2,3]]", "", ""},
      {R"js([1, [12, ["boom"]], {"db": "test"}])js", "RUNTIME_ERROR", R"js(["boom"])js", "USER", "[]"},
      // The back-trace leads to the failing term.
      {R"js([1, [2, [1, {"k": [12, ["deep"]]}]], {"db": "test"}])js", "RUNTIME_ERROR", R"js(["deep"])js", "USER",
       R"js([1,"k"])js"},
      {R"js([1, [69, [[2, []], 1]], {"db": "test"}])js", "RUNTIME_ERROR",
       R"js(["Query result must be of type DATUM, GROUPED_DATA, or STREAM (got FUNCTION)."])js", "QUERY_LOGIC", "[]"},
      {R"js([1, [2, [1, [10, [3]]]], {"db": "test"}])js", "COMPILE_ERROR", R"js(["Variable name not found."])js",
       "QUERY_LOGIC", "[1]"},
      {R"js([1, [2, [[999]]], {"db": "test"}])js", "COMPILE_ERROR", R"js(["Unrecognized TermType: 999."])js",
       "QUERY_LOGIC", "[0]"},
      // An error of a global option has no position.
      {R"js([1, 5, {"db": "test", "foo": 1}])js", "COMPILE_ERROR",
       R"js(["Unrecognized global optional argument `foo`."])js", "QUERY_LOGIC", "[]"},
      {R"js([1, 5, {"db": "test", "array_limit": [10, [1]]}])js", "COMPILE_ERROR",
       R"js(["Variable name not found."])js", "QUERY_LOGIC", "[]"},
      // The query's options are in force while it runs, and the limits' errors are errors of running.
      {R"js([1, [2, [1, 2, 3]], {"db": "test", "array_limit": 2}])js", "RUNTIME_ERROR",
       R"js(["Array over size limit `2`."])js", "RESOURCE_LIMIT", "[]"},
      {R"js([1, 5, {"db": "test", "array_limit": 0}])js", "RUNTIME_ERROR",
       R"js(["Illegal array size limit `0`.  (Must be >= 1.)"])js", "QUERY_LOGIC", "[]"},
      // An option whose term asks for the option, itself or through another option, could only be evaluated
      // without end.
      {R"js([1, [15, ["t"]], {"db": [15, ["t"]]}])js", "RUNTIME_ERROR",
       R"js(["Global optional argument `db` depends on itself."])js", "QUERY_LOGIC", "[]"},
      {R"js([1, [15, ["t"]], {"read_mode": [15, ["u"]]}])js", "RUNTIME_ERROR",
       R"js(["Global optional argument `read_mode` depends on itself."])js", "QUERY_LOGIC", "[]"},
      // The database's count asks for the batch size, the batch size's table for the database.
      {R"js([1, [15, ["t"]], {"db": [43, [[173, [3]]]], "max_batch_rows": [15, ["t"]]}])js", "RUNTIME_ERROR",
       R"js(["Global optional argument `db` depends on itself."])js", "QUERY_LOGIC", "[]"},
  };
  on_connection([&](connection_t *c) {
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.query);
      const answer_t a = c->run(k.query);
      EXPECT_EQ(k.type, a.type);
      EXPECT_EQ(k.data, a.data);
      EXPECT_EQ(k.error_type, a.error_type);
      EXPECT_EQ(k.backtrace, a.backtrace);
      EXPECT_FALSE(a.has_profile);
      // Answered or failed, the query is over and its token free again.
      EXPECT_FALSE(c->holds(7));
    }
  });
}

TEST(QueryCacheTest, RegisteredWithTheContextWhileItLives) {
  run_in_thread_pool(
      [] {
        perfmon_collection_t parent;
        query_context_t context(nullptr, nullptr, fake_cluster_interface,
                                std::make_shared<test_support::fixed_auth_view_t>(), &parent, "");
        {
          ql::query_cache_t first(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO,
                                  auth::user_context_t());
          ql::query_cache_t second(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::YES,
                                   auth::user_context_t());
          EXPECT_EQ((query_context_t::query_cache_set_t{&first, &second}), context.query_caches_of_this_thread());
        }
        EXPECT_TRUE(context.query_caches_of_this_thread().empty());
      },
      1);
}

TEST(QueryCacheTest, DeeplyNestedQueryIsAnswered) {
  std::string query;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) query += "[2, [";
  query += "1";
  for (int i = 0; i < depth; ++i) query += "]]";
  on_connection([&](connection_t *c) {
    auto params = c->receive("[1, " + query + R"js(, {"db": "test"}])js");
    response_t res;
    c->server.run_query(params.get(), &res, &c->never);
    EXPECT_EQ(Response::SUCCESS_ATOM, res.type());
    ASSERT_EQ(1u, res.data().size());
    EXPECT_EQ(datum_t::R_ARRAY, res.data()[0].get_type());
  });
}

TEST(QueryCacheTest, AbsentTokens) {
  struct case_t {
    const char *query;
    int64_t token;
    const char *type;
    const char *data;
  };
  const std::vector<case_t> cases = {
      {"[2]", 7, "CLIENT_ERROR", R"js(["Token 7 not in stream cache."])js"},
      {"[3]", -9000000000LL, "CLIENT_ERROR", R"js(["Token -9000000000 not in stream cache."])js"},
      {"[4]", 7, "WAIT_COMPLETE", "[]"},
      {"[5]", 7, "SERVER_INFO", ""},
  };
  on_connection([&](connection_t *c) {
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.query);
      const answer_t a = c->run(k.query, k.token);
      EXPECT_EQ(k.type, a.type);
      if (*k.data != '\0') {
        EXPECT_EQ(k.data, a.data);
      }
      if (a.type == "CLIENT_ERROR") {
        EXPECT_EQ("QUERY_LOGIC", a.error_type);
        EXPECT_EQ("[]", a.backtrace);
      }
    }
    // Every handled request is counted.
    EXPECT_EQ(static_cast<int64_t>(cases.size()), c->context.stats.queries_total.get());
  });
}

TEST(QueryCacheTest, RunningTokens) {
  // START, CONTINUE, STOP and NOREPLY_WAIT on token 7 while its START is still evaluating.
  on_connection([](connection_t *c) {
    cond_t release;
    auto start_params = c->receive("[1, null]");
    pending_t start([&] { return c->start_fake(start_params.get(), blocking(&release)); });
    ASSERT_FALSE(start.answered());
    ASSERT_TRUE(c->holds(7));

    for (const char *query : {R"js([1, 5, {"db": "test"}])js", "[4]"}) {
      const answer_t a = c->run(query);
      EXPECT_EQ("CLIENT_ERROR", a.type) << query;
      EXPECT_EQ(R"js(["ERROR: duplicate token 7"])js", a.data) << query;
    }
    // A CONTINUE waits for the lock and then finds the query finished.
    pending_t next([&] { return c->run("[2]"); });
    EXPECT_FALSE(next.answered());
    release.pulse();
    start.wait();
    EXPECT_EQ("SUCCESS_ATOM", start.answer.type);
    EXPECT_EQ("[1]", start.answer.data);
    next.wait();
    EXPECT_EQ(R"js(["ERROR: duplicate token 7"])js", next.answer.data);
    EXPECT_FALSE(c->holds(7));

    // The other query is unaffected by a refused START on its token.
    cond_t release_2;
    auto params_2 = c->receive("[1, null]");
    pending_t start_2([&] { return c->start_fake(params_2.get(), blocking(&release_2, datum_t("fine"))); });
    EXPECT_FALSE(start_2.answered());
    EXPECT_EQ("CLIENT_ERROR", c->run(R"js([1, 5, {"db": "test"}])js").type);
    release_2.pulse();
    start_2.wait();
    EXPECT_EQ(R"js(["fine"])js", start_2.answer.data);
  });
}

TEST(QueryCacheTest, StopOfARunningQuery) {
  // The stopped request is answered as a finished, empty sequence; the STOP too; the token is free afterwards.
  on_connection([](connection_t *c) {
    cond_t never_released;
    auto start_params = c->receive(R"js([1, null, {"profile": true}])js");
    pending_t start([&] { return c->start_fake(start_params.get(), blocking(&never_released)); });
    ASSERT_FALSE(start.answered());
    const answer_t stop = c->run("[3]");
    EXPECT_EQ("SUCCESS_SEQUENCE", stop.type);
    EXPECT_EQ("[]", stop.data);
    start.wait();
    EXPECT_EQ("SUCCESS_SEQUENCE", start.answer.type);
    EXPECT_EQ("[]", start.answer.data);
    // The stopped answer still carries the request's profile.
    EXPECT_TRUE(start.answer.has_profile);
    EXPECT_FALSE(c->holds(7));
    EXPECT_EQ(R"js(["Token 7 not in stream cache."])js", c->run("[2]").data);

    // The same for a CONTINUE stopped while it reads its batch.
    stream_script_t script(10, 2);
    script.block_on_batch = 2;
    EXPECT_EQ("SUCCESS_PARTIAL", c->start_stream(&script).type);
    pending_t next([&] { return c->run("[2]"); });
    ASSERT_FALSE(next.answered());
    EXPECT_EQ("SUCCESS_SEQUENCE", c->run("[3]").type);
    next.wait();
    EXPECT_EQ("SUCCESS_SEQUENCE", next.answer.type);
    EXPECT_EQ("[]", next.answer.data);
    EXPECT_FALSE(c->holds(7));
  });
}

TEST(QueryCacheTest, StopOnArrivalOfARunningQuery) {
  // A STOP that waits for its place (one query at a time) ends the running START when it arrives; run after the
  // START has answered and gone, it is answered as a STOP of a running query. One of an absent token is refused.
  on_connection([](connection_t *c) {
    cond_t never_released;
    auto start_params = c->receive("[1, null]");
    pending_t start([&] { return c->start_fake(start_params.get(), blocking(&never_released)); });
    ASSERT_FALSE(start.answered());
    auto stop_params = c->receive("[3]");
    c->cache.terminate_query_on_arrival(stop_params.get());
    start.wait();
    EXPECT_EQ("SUCCESS_SEQUENCE", start.answer.type);
    EXPECT_EQ("[]", start.answer.data);
    EXPECT_FALSE(c->holds(7));
    const answer_t stop = c->run(stop_params.get());
    EXPECT_EQ("SUCCESS_SEQUENCE", stop.type);
    EXPECT_EQ("[]", stop.data);

    auto absent = c->receive("[3]", 8);
    c->cache.terminate_query_on_arrival(absent.get());
    EXPECT_EQ(R"js(["Token 8 not in stream cache."])js", c->run(absent.get()).data);
  });
}

TEST(QueryCacheTest, FinishedTokens) {
  // An idle stream that the jobs table ended: CONTINUE is refused once and removes it; STOP removes it quietly.
  for (const char *query : {"[2]", "[3]"}) {
    SCOPED_TRACE(query);
    on_connection([&](connection_t *c) {
      stream_script_t script(10, 2);
      EXPECT_EQ("SUCCESS_PARTIAL", c->start_stream(&script).type);
      ql::query_cache_t::entry_t *entry = c->cache.begin()->second.get();
      EXPECT_FALSE(entry->is_terminated());
      c->cache.terminate_internal(entry);
      ql::query_cache_t::set_interrupt_reason(entry, ql::query_cache_t::interrupt_reason_t::DELETE);
      EXPECT_EQ(ql::query_cache_t::entry_t::state_t::DONE, entry->state());
      const answer_t a = c->run(query);
      if (std::string(query) == "[2]") {
        EXPECT_EQ("CLIENT_ERROR", a.type);
        EXPECT_EQ(R"js(["ERROR: duplicate token 7"])js", a.data);
      } else {
        EXPECT_EQ("SUCCESS_SEQUENCE", a.type);
        EXPECT_EQ("[]", a.data);
      }
      EXPECT_FALSE(c->holds(7));
      EXPECT_EQ(R"js(["Token 7 not in stream cache."])js", c->run("[2]").data);
    });
  }
}

TEST(QueryCacheTest, TerminatedWhileRunning) {
  struct case_t {
    ql::query_cache_t::interrupt_reason_t reason;
    const char *message;
  };
  const std::vector<case_t> cases = {
      {ql::query_cache_t::interrupt_reason_t::DELETE, "Query terminated by the `quillmoor.jobs` table."},
      {ql::query_cache_t::interrupt_reason_t::UNKNOWN, "Query terminated by an unknown cause."},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.message);
    on_connection([&](connection_t *c) {
      cond_t never_released;
      auto params = c->receive("[1, null]");
      pending_t start([&] { return c->start_fake(params.get(), blocking(&never_released)); });
      ASSERT_FALSE(start.answered());
      ql::query_cache_t::entry_t *entry = c->cache.begin()->second.get();
      c->cache.terminate_internal(entry);
      ql::query_cache_t::set_interrupt_reason(entry, k.reason);
      start.wait();
      EXPECT_EQ("RUNTIME_ERROR", start.answer.type);
      EXPECT_EQ("OP_INDETERMINATE", start.answer.error_type);
      EXPECT_EQ(to_json(datum_t(std::vector<datum_t>{datum_t(k.message)}, ql::configured_limits_t::unlimited)),
                start.answer.data);
      EXPECT_EQ("[]", start.answer.backtrace);
      EXPECT_FALSE(c->holds(7));
    });
  }
}

TEST(QueryCacheTest, ClosingConnectionInterruptsSilently) {
  on_connection([](connection_t *c) {
    cond_t never_released, closing;
    auto params = c->receive("[1, null]");
    pending_t start([&] { return c->start_fake(params.get(), blocking(&never_released), &closing); });
    ASSERT_FALSE(start.answered());
    closing.pulse();
    start.wait();
    EXPECT_TRUE(start.interrupted);
    EXPECT_FALSE(c->holds(7));

    // Through the server: no answer and not counted.
    stream_script_t script(10, 2);
    script.block_on_batch = 2;
    EXPECT_EQ("SUCCESS_PARTIAL", c->start_stream(&script).type);
    cond_t closing_2;
    auto next_params = c->receive("[2]");
    const int64_t counted = c->context.stats.queries_total.get();
    pending_t next([&] {
      response_t res;
      c->server.run_query(next_params.get(), &res, &closing_2);
      return read_answer(res);
    });
    ASSERT_FALSE(next.answered());
    closing_2.pulse();
    next.wait();
    EXPECT_TRUE(next.interrupted);
    EXPECT_EQ(counted, c->context.stats.queries_total.get());
    EXPECT_FALSE(c->holds(7));
  });
}

TEST(QueryCacheTest, StreamBatches) {
  on_connection([](connection_t *c) {
    stream_script_t script(5, 2);
    const answer_t first = c->start_stream(&script);
    EXPECT_EQ("SUCCESS_PARTIAL", first.type);
    EXPECT_EQ("[0,1]", first.data);
    const answer_t second = c->run("[2]");
    EXPECT_EQ("SUCCESS_PARTIAL", second.type);
    EXPECT_EQ("[2,3]", second.data);
    const answer_t last = c->run("[2]");
    EXPECT_EQ("SUCCESS_SEQUENCE", last.type);
    EXPECT_EQ("[4]", last.data);
    EXPECT_TRUE(last.notes.empty());
    EXPECT_EQ((std::vector<ql::batch_type_t>{ql::batch_type_t::NORMAL_FIRST, ql::batch_type_t::NORMAL,
                                             ql::batch_type_t::NORMAL}),
              script.batch_types);
    EXPECT_EQ(R"js(["Token 7 not in stream cache."])js", c->run("[2]").data);

    // The query's global options are in the environment of every batch, not only the first.
    stream_script_t with_db(5, 2);
    global_optargs_t db_option;
    db_option.add_wire("db", std::make_shared<const std::vector<char>>());
    auto with_db_params = c->receive("[1, null]");
    EXPECT_EQ("SUCCESS_PARTIAL",
              c->start_fake(with_db_params.get(), streaming(&with_db), nullptr, std::move(db_option)).type);
    EXPECT_EQ("SUCCESS_PARTIAL", c->run("[2]").type);
    EXPECT_EQ("SUCCESS_SEQUENCE", c->run("[2]").type);
    EXPECT_EQ((std::vector<bool>{true, true, true}), with_db.db_option_seen);

    // An empty batch of a stream that is not exhausted ends the answer as a sequence, yet the stream stays open.
    stream_script_t slow(2, 0);
    const answer_t empty = c->start_stream(&slow);
    EXPECT_EQ("SUCCESS_SEQUENCE", empty.type);
    EXPECT_EQ("[]", empty.data);
    EXPECT_TRUE(c->holds(7));
    EXPECT_EQ("SUCCESS_SEQUENCE", c->run("[3]").type);

    // A no-reply query reads one batch only.
    stream_script_t noreply(5, 2);
    const answer_t once = c->start_stream(&noreply, R"js([1, null, {"noreply": true}])js");
    EXPECT_EQ("SUCCESS_SEQUENCE", once.type);
    EXPECT_EQ("[0,1]", once.data);
    EXPECT_FALSE(c->holds(7));
  });
}

TEST(QueryCacheTest, ChangefeedNotesAndSlot) {
  struct case_t {
    ql::feed_type_t feed;
    std::vector<Response::ResponseNote> notes;
  };
  const std::vector<case_t> cases = {
      {ql::feed_type_t::point, {Response::ATOM_FEED, Response::INCLUDES_STATES}},
      {ql::feed_type_t::stream, {Response::SEQUENCE_FEED, Response::INCLUDES_STATES}},
      {ql::feed_type_t::orderby_limit, {Response::ORDER_BY_LIMIT_FEED, Response::INCLUDES_STATES}},
      {ql::feed_type_t::unioned, {Response::UNIONED_FEED, Response::INCLUDES_STATES}},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(static_cast<int>(k.feed));
    on_connection([&](connection_t *c) {
      new_semaphore_t slots(1);
      stream_script_t feed(0, 2, k.feed);
      feed.slots = &slots;
      auto params = c->receive("[1, null]");
      params->throttler.init(&slots, 1);
      const answer_t a = c->start_fake(params.get(), streaming(&feed));
      // A changefeed stays open even when a batch comes back empty.
      EXPECT_EQ("SUCCESS_PARTIAL", a.type);
      EXPECT_EQ("[]", a.data);
      EXPECT_EQ(k.notes, a.notes);
      // The feed gave up the connection's slot before it waited for changes.
      EXPECT_EQ(std::vector<int64_t>{0}, feed.slots_in_use);
      EXPECT_EQ("SUCCESS_SEQUENCE", c->run("[3]").type);
    });
  }
  // A stream that is no changefeed keeps the slot while it reads.
  on_connection([](connection_t *c) {
    new_semaphore_t slots(1);
    stream_script_t script(5, 2);
    script.slots = &slots;
    auto params = c->receive("[1, null]");
    params->throttler.init(&slots, 1);
    c->start_fake(params.get(), streaming(&script));
    EXPECT_EQ(std::vector<int64_t>{1}, script.slots_in_use);
    EXPECT_EQ("SUCCESS_SEQUENCE", c->run("[3]").type);
  });
}

TEST(QueryCacheTest, ProfilesOnEverySuccessfulAnswer) {
  on_connection([](connection_t *c) {
    response_t res;
    auto params = c->receive(R"js([1, [2, [1, 2]], {"db": "test", "profile": true}])js");
    c->server.run_query(params.get(), &res, &c->never);
    ASSERT_TRUE(res.profile().has_value());
    const datum_t profile = *res.profile();
    ASSERT_EQ(datum_t::R_ARRAY, profile.get_type());
    ASSERT_EQ(1u, profile.arr_size());
    EXPECT_EQ(R"js("Evaluating make_array.")js", to_json(profile.get(0).get_field("description")));

    // Each batch carries the profile of its own request.
    stream_script_t script(3, 2);
    EXPECT_TRUE(c->start_stream(&script, R"js([1, null, {"profile": true}])js").has_profile);
    EXPECT_TRUE(c->run("[2]").has_profile);

    // Never on an error, never without the flag.
    EXPECT_FALSE(c->run(R"js([1, [12, ["x"]], {"db": "test", "profile": true}])js").has_profile);
    EXPECT_FALSE(c->run(R"js([1, 1, {"db": "test", "profile": false}])js").has_profile);
  });
}

TEST(QueryCacheTest, NoreplyWaitOrderAgainstRunningQueries) {
  on_connection([](connection_t *c) {
    // A no-reply query still running and an ordinary one still running, both received before the wait.
    cond_t release_noreply, release_ordinary;
    auto noreply = c->receive(R"js([1, null, {"noreply": true}])js", 1);
    pending_t noreply_run([&] { return c->start_fake(noreply.get(), blocking(&release_noreply)); });
    auto ordinary = c->receive("[1, null]", 2);
    pending_t ordinary_run([&] { return c->start_fake(ordinary.get(), blocking(&release_ordinary)); });
    auto wait_params = c->receive("[4]", 3);
    pending_t wait([&] { return c->run(wait_params.get()); });
    EXPECT_FALSE(wait.answered());

    // A later no-reply query does not hold the wait back.
    auto later = c->receive(R"js([1, null, {"noreply": true}])js", 4);

    release_noreply.pulse();
    noreply_run.wait();
    // Its answer is done, but the query is finished only when its parameters are gone.
    EXPECT_FALSE(wait.answered());
    noreply.reset();
    wait.wait();
    EXPECT_EQ("WAIT_COMPLETE", wait.answer.type);
    EXPECT_EQ("[]", wait.answer.data);
    // The ordinary query is still running.
    EXPECT_FALSE(ordinary_run.answered());
    release_ordinary.pulse();
    ordinary_run.wait();
    later.reset();
  });
}

TEST(QueryCacheTest, GroupedDataIsOneAtom) {
  on_connection([](connection_t *c) {
    auto params = c->receive("[1, null]");
    const answer_t a = c->start_fake(params.get(), [](ql::eval_scope_t *, const fake_term_t *term) {
      auto groups = make_counted<ql::grouped_data_t>();
      groups->m.emplace(datum_t("b"), datum_t(2.0));
      groups->m.emplace(datum_t("a"), datum_t(1.0));
      return std::make_unique<ql::val_t>(groups, term->backtrace());
    });
    EXPECT_EQ("SUCCESS_ATOM", a.type);
    EXPECT_EQ(R"js([{"$quql_type$":"GROUPED_DATA","data":[["a",1],["b",2]]}])js", a.data);
    EXPECT_FALSE(c->holds(7));
  });
}

TEST(QueryCacheTest, UnexpectedExceptionWhileRunning) {
  on_connection([](connection_t *c) {
    auto params = c->receive("[1, null]");
    const answer_t a =
        c->start_fake(params.get(), [](ql::eval_scope_t *, const fake_term_t *) -> std::unique_ptr<ql::val_t> {
          throw std::runtime_error("disk on fire");
        });
    EXPECT_EQ("RUNTIME_ERROR", a.type);
    EXPECT_EQ("INTERNAL", a.error_type);
    EXPECT_EQ(R"js(["Unexpected exception: disk on fire"])js", a.data);
    EXPECT_EQ("[]", a.backtrace);
    EXPECT_FALSE(c->holds(7));
  });
}

}  // namespace query_cache_test
}  // namespace

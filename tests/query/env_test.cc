// Tests of the evaluation environment: its two forms, the services of the query context, the JavaScript runner
// connected once, the profile switch, yielding every 257 evaluations, the per-term callback and the limits evaluated
// from a query's options.
#include "query/env.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/datum_test_util.hpp"
#include "query/func_test_util.hpp"
#include "query/js_func.hpp"
#include "query/js_test_util.hpp"
#include "rpc/semilattice/view.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace env_test {

using test_support::failing;
using test_support::returning;

// A query context with the given worker pool and proxy setting, in a thread pool of one thread.
template <class callable_t>
void with_context(js_job_source_t *pool, const std::string &http_proxy, const callable_t &body) {
  // The context is built inside the pool, on its one thread. parent is declared before context,
  // which is given its address, and so is destroyed after it. The body must not keep the pointer
  // it gets: the context ends with this call.
  run_in_thread_pool(
      [&] {
        perfmon_collection_t parent;
        query_context_t context(pool, nullptr, nullptr, std::make_shared<test_support::fixed_auth_view_t>(), &parent,
                                http_proxy);
        body(&context);
      },
      1);
}

// The sanity failure of a missing context or pool, whose text begins with the failed condition.
template <class operation_t>
void expect_sanity_failure(operation_t &&operation, const std::string &condition) {
  // Only ql::exc_t is caught; an exception of another type leaves the helper and fails the test.
  try {
    operation();
    ADD_FAILURE() << "no error raised; expected the check " << condition;
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
    // rfind with position 0 can match only at the start of the text, so 0 means that the text has
    // this prefix, and npos that it does not. The comparison ends at the backquote; what follows
    // it is free to change.
    EXPECT_EQ(0u, std::string(e.what()).rfind("SANITY CHECK FAILED: [" + condition + "] at `", 0)) << e.what();
  }
}

// Negating an indeterminate tribool leaves it indeterminate, which converts to false. Thus only a
// permission that is definitely false passes; an unset one fails, which a plain test for "not
// true" would let through.
bool permission_is_false(boost::tribool value) { return static_cast<bool>(!value); }

void expect_no_rights(const auth::user_context_t &user) {
  ASSERT_NE(nullptr, user.get_permissions());
  EXPECT_TRUE(permission_is_false(user.get_permissions()->get_read()));
  EXPECT_TRUE(permission_is_false(user.get_permissions()->get_write()));
  EXPECT_TRUE(permission_is_false(user.get_permissions()->get_config()));
  EXPECT_TRUE(permission_is_false(user.get_permissions()->get_connect()));
  EXPECT_FALSE(user.is_read_only());
}

// Builds the part of an environment that belongs to the query: its named options and its user. The
// default user is bob, flagged read-only, which lets the tests tell a passed user from an
// environment's own one without rights.
ql::portable_env_t options(const std::vector<std::pair<std::string, counted_t<const ql::func_t>>> &funcs,
                           auth::user_context_t user = auth::user_context_t(auth::username_t("bob"), true)) {
  global_optargs_t optargs;
  for (const auto &f : funcs) optargs.add(f.first, [&] { return f.second; });
  return ql::portable_env_t(std::move(optargs), std::move(user));
}

TEST(EnvTest, MinimalEnvironment) {
  cond_t interruptor;
  // An old version rather than LATEST, so the check below shows that the version given is the one
  // kept.
  ql::env_t env(&interruptor, ql::return_empty_normal_batches_t::YES, quql_version_t::v1_16);
  EXPECT_EQ(ql::configured_limits_t(100000, 100000), env.limits);
  EXPECT_EQ(quql_version_t::v1_16, env.quql_version);
  EXPECT_EQ(ql::return_empty_normal_batches_t::YES, env.return_empty_normal_batches);
  EXPECT_EQ(&interruptor, env.interruptor);
  EXPECT_EQ(nullptr, env.trace);
  EXPECT_EQ(ql::profile_flag_t::DONT_PROFILE, env.profile());
  EXPECT_FALSE(env.global_optargs.contains("db"));
  EXPECT_EQ(nullptr, env.get_global_optarg("db"));
  expect_no_rights(env.user_context);

  // Without a context the services of the server are sanity failures of the query, not crashes.
  expect_sanity_failure([&] { env.get_extproc_pool(); }, "qmo_ctx_ != 0");
  expect_sanity_failure([&] { env.connected_js_runner(); }, "qmo_ctx_ != 0");
  expect_sanity_failure([&] { env.cluster_interface(); }, "qmo_ctx_ != 0");
  expect_sanity_failure([&] { env.http_proxy_text(); }, "qmo_ctx_ != 0");
}

TEST(EnvTest, FullEnvironmentReachesTheContext) {
  // A made-up address: the pool is only compared as a pointer here. Connecting a JavaScript runner
  // would use it as a real pool, so this test must not ask for connected_js_runner.
  js_job_source_t *pool = reinterpret_cast<js_job_source_t *>(0x80);
  with_context(pool, "http://proxy:3128", [pool](query_context_t *context) {
    cond_t interruptor;
    profile::trace_t trace;
    int db_calls = 0;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interruptor,
                  options({{"db", returning(ql::datum_t("test"), &db_calls)}}), &trace);
    EXPECT_EQ(quql_version_t::LATEST, env.quql_version);
    EXPECT_EQ(ql::return_empty_normal_batches_t::NO, env.return_empty_normal_batches);
    EXPECT_EQ(&interruptor, env.interruptor);
    EXPECT_EQ(&trace, env.trace);
    // No profile flag is passed: it follows from the trace, PROFILE with one and DONT_PROFILE with
    // a null trace, as the second context below shows.
    EXPECT_EQ(ql::profile_flag_t::PROFILE, env.profile());
    EXPECT_EQ(ql::configured_limits_t(), env.limits);
    ASSERT_NE(nullptr, env.user_context.get_username());
    EXPECT_EQ("bob", env.user_context.get_username()->to_string());
    EXPECT_TRUE(env.user_context.is_read_only());

    EXPECT_EQ(pool, env.get_extproc_pool());
    // with_context passes null for this service, and it comes back as null. The worker pool is
    // treated more strictly: a null one is a sanity failure, as tested below.
    EXPECT_EQ(nullptr, env.cluster_interface());
    EXPECT_EQ("http://proxy:3128", env.http_proxy_text());

    // The options are the query's, evaluated in this environment when asked for.
    EXPECT_EQ(0, db_calls);
    EXPECT_EQ("test", env.get_global_optarg("db")->as_str().to_std());
    EXPECT_EQ(1, db_calls);
    EXPECT_EQ(nullptr, env.get_global_optarg("read_mode"));
  });

  // A context without a worker pool.
  with_context(nullptr, "", [](query_context_t *context) {
    cond_t interruptor;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interruptor, options({}), nullptr);
    EXPECT_EQ(ql::profile_flag_t::DONT_PROFILE, env.profile());
    expect_sanity_failure([&] { env.get_extproc_pool(); }, "qmo_ctx_->extproc_pool != 0");
    expect_sanity_failure([&] { env.connected_js_runner(); }, "qmo_ctx_->extproc_pool != 0");
    EXPECT_EQ("", env.http_proxy_text());
  });
}

// The runner is connected on first use, with the environment's interruptor and limits, and then kept: every
// JavaScript call of the environment goes to the one job.
TEST(EnvTest, TheJavascriptRunnerIsConnectedOnce) {
  test_support::scripted_js_pool_t pool(test_support::parse_json("\"y\""));
  with_context(&pool, "", [&pool](query_context_t *context) {
    cond_t interruptor;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interruptor,
                  options({{"array_limit", returning(ql::datum_t(7.0))}}), nullptr);
    EXPECT_EQ(0, pool.spawned);
    ql::js_runner_t *runner = env.connected_js_runner();
    EXPECT_TRUE(runner->connected());
    EXPECT_EQ(runner, env.connected_js_runner());
    EXPECT_EQ(1, pool.spawned);
    EXPECT_EQ(&interruptor, pool.spawned_interruptor);
    // The 7 is array_limit from the options above; the default of 100000 would not show that the
    // evaluated limits reach the job.
    EXPECT_EQ(7u, pool.spawned_limits.array_size_limit());
    // The pool shares its workers by user.
    EXPECT_EQ("bob", pool.spawned_holder);

    const ql::js_func_t f("function (x) { return 'y'; }", 40, ql::backtrace_id_t(3));
    for (int i = 0; i < 2; ++i) {
      const std::unique_ptr<ql::val_t> value = f.call(&env, test_support::parse_json("1"));
      EXPECT_EQ("\"y\"", test_support::to_json(value->as_datum()));
      EXPECT_EQ("function (x) { return 'y'; } 40 1", pool.asked);
    }
    EXPECT_EQ(1, pool.spawned);
  });
  // Another environment, another job; the server's own work has no user's name.
  with_context(&pool, "", [&pool](query_context_t *context) {
    cond_t interruptor;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &interruptor,
                  options({}, auth::user_context_t(auth::permissions_t(false, false, false))), nullptr);
    env.connected_js_runner();
    EXPECT_EQ(2, pool.spawned);
    EXPECT_EQ("", pool.spawned_holder);
  });
}

TEST(EnvTest, NewTraceOnlyWhenProfiling) {
  // The caller owns the trace and an environment gets only a plain pointer to it, so it must
  // outlive the environment. A null result fits too: env_t takes a null trace as not profiling.
  const std::unique_ptr<profile::trace_t> trace = ql::new_trace_if_profiling(ql::profile_flag_t::PROFILE);
  ASSERT_NE(nullptr, trace);
  EXPECT_TRUE(trace->get_event_log()->empty());
  EXPECT_EQ(nullptr, ql::new_trace_if_profiling(ql::profile_flag_t::DONT_PROFILE));
}

TEST(EnvTest, YieldsOnEvery257thEvaluation) {
  // Yielding needs a coroutine to suspend, and with one thread the other coroutine cannot run in
  // parallel and set the flag early.
  run_in_thread_pool(
      [] {
        cond_t never;
        ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
        // Another coroutine of the thread runs only once the evaluating one yields.
        for (int round = 0; round < 3; ++round) {
          SCOPED_TRACE(round);
          bool other_ran = false;
          // spawn_sometime only queues the coroutine. It writes to a local of this round, so it
          // has to run before the round ends; the 257th call sees to that.
          coro_t::spawn_sometime([&] { other_ran = true; });
          // 256 calls pass without a yield and the next one yields. Three rounds show that the
          // count starts afresh: the yields fall on calls 257, 514 and 771.
          for (int i = 0; i < 256; ++i) env.count_eval_and_yield();
          EXPECT_FALSE(other_ran);
          env.count_eval_and_yield();
          EXPECT_TRUE(other_ran);
        }
      },
      1);
}

class counting_observer_t : public ql::eval_observer_t {
 public:
  void on_eval() override { ++evals; }
  int evals = 0;
};

TEST(EnvTest, CallbackIsToldOfEveryEvaluationWhileInstalled) {
  cond_t never;
  ql::env_t env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  env.notify_eval_callback();  // none installed
  counting_observer_t observer;
  env.install_eval_callback(&observer);
  env.notify_eval_callback();
  env.notify_eval_callback();
  EXPECT_EQ(2, observer.evals);
  // A null pointer takes the callback out. The observer is declared after env and so is destroyed
  // first; the environment must not be left to notify it then.
  env.install_eval_callback(nullptr);
  env.notify_eval_callback();
  EXPECT_EQ(2, observer.evals);
}

TEST(EnvTest, LimitsFromTheOptions) {
  struct case_t {
    const char *name;
    std::vector<std::pair<std::string, counted_t<const ql::func_t>>> funcs;
    // The first argument is the changefeed queue size and the second the array size limit. Rows
    // with an error leave this at its default, and it is not compared.
    ql::configured_limits_t limits;
    std::string error;  // empty: no error
  };
  // Each limit falls back to 100000 on its own, so the row with array_limit 1 keeps the default
  // queue size. An array limit of 1e12 is cut to 4294967295, the largest unsigned 32-bit value,
  // and not refused, while 0 and below are errors. With both options bad the queue size is the one
  // reported.
  const std::vector<case_t> cases = {
      {"no options", {}, ql::configured_limits_t(100000, 100000), ""},
      {"neither limit", {{"db", returning(ql::datum_t("test"))}}, ql::configured_limits_t(100000, 100000), ""},
      {"array limit 1", {{"array_limit", returning(ql::datum_t(1.0))}}, ql::configured_limits_t(100000, 1), ""},
      {"queue size 7",
       {{"changefeed_queue_size", returning(ql::datum_t(7.0))}},
       ql::configured_limits_t(7, 100000),
       ""},
      {"both",
       {{"array_limit", returning(ql::datum_t(20.0))}, {"changefeed_queue_size", returning(ql::datum_t(30.0))}},
       ql::configured_limits_t(30, 20),
       ""},
      {"beyond 32 bits means no limit",
       {{"array_limit", returning(ql::datum_t(1e12))}},
       ql::configured_limits_t(100000, 4294967295u),
       ""},
      {"array limit 0",
       {{"array_limit", returning(ql::datum_t(0.0))}},
       {},
       "Illegal array size limit `0`.  (Must be >= 1.)"},
      {"array limit -5",
       {{"array_limit", returning(ql::datum_t(-5.0))}},
       {},
       "Illegal array size limit `-5`.  (Must be >= 1.)"},
      {"queue size 0",
       {{"changefeed_queue_size", returning(ql::datum_t(0.0))}},
       {},
       "Illegal changefeed queue size `0`.  (Must be >= 1.)"},
      {"both bad: the queue size is named",
       {{"array_limit", returning(ql::datum_t(0.0))}, {"changefeed_queue_size", returning(ql::datum_t(-1.0))}},
       {},
       "Illegal changefeed queue size `-1`.  (Must be >= 1.)"},
      {"not an integer", {{"array_limit", returning(ql::datum_t(1.5))}}, {}, "Number not an integer: 1.5"},
      {"not a number", {{"array_limit", returning(ql::datum_t("many"))}}, {}, "Expected type NUMBER but found STRING."},
      {"the option's own error passes", {{"array_limit", failing("no limit for you")}}, {}, "no limit for you"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    cond_t interruptor;
    if (c.error.empty()) {
      // The null context is enough, since these options use no service of the server.
      ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, &interruptor, options(c.funcs), nullptr);
      EXPECT_EQ(c.limits, env.limits);
    } else {
      // The limits are evaluated in the constructor, so a bad option throws from there and no
      // environment comes into being. ADD_FAILURE is reached only if construction succeeded.
      try {
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, &interruptor, options(c.funcs), nullptr);
        ADD_FAILURE() << "built with limits " << env.limits.array_size_limit();
      } catch (const ql::base_exc_t &e) {
        EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
        EXPECT_EQ(c.error, e.what());
      }
    }
  }
}

TEST(EnvTest, LimitsAreEvaluatedOnNobodysBehalf) {
  with_context(nullptr, "", [](query_context_t *context) {
    cond_t interruptor;
    int calls = 0;
    // Serves as the body of both options, so it runs while the constructor of the outer
    // environment is still at work, and the environment it is passed is the one made for the
    // limits.
    auto check_env = [&](ql::env_t *env) {
      ++calls;
      // An environment of its own, with the query's context and interruptor but no options, rights or trace.
      EXPECT_EQ(nullptr, env->trace);
      EXPECT_EQ(&interruptor, env->interruptor);
      // The options being evaluated cannot see each other, so a limit cannot ask for a limit in
      // turn.
      EXPECT_FALSE(env->global_optargs.contains("array_limit"));
      expect_no_rights(env->user_context);
      EXPECT_EQ("", env->http_proxy_text());
      return ql::datum_t(10.0);
    };
    profile::trace_t trace;
    ql::env_t env(context, ql::return_empty_normal_batches_t::YES, &interruptor,
                  options({{"array_limit", make_counted<test_support::fake_func_t>(check_env)},
                           {"changefeed_queue_size", make_counted<test_support::fake_func_t>(check_env)}}),
                  &trace);
    EXPECT_EQ(2, calls);
    EXPECT_EQ(ql::configured_limits_t(10, 10), env.limits);
    // Nothing of the evaluation went into the query's profile.
    EXPECT_TRUE(trace.get_event_log()->empty());

    // Without options nothing is evaluated at all.
    EXPECT_EQ(ql::configured_limits_t(), ql::configured_limits_t::from_optargs(context, &interruptor, nullptr));
  });
}

}  // namespace env_test
}  // namespace

// The runner's job on real worker processes: the cache of function ids (one evaluation per source, the oldest
// insertion let go at 100), the time limit and its message, a job dropped by a time-out or an interruption, a
// source whose value is no function, and a worker taken back for another user's query.

#include "query/worker_js_job.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "extproc/extproc_pool.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace worker_js_job_test {

using ql::js_id_t;
using ql::js_result_t;

const ql::js_req_config_t five_seconds{5000};

std::string error_of(const js_result_t &r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(not an error)";
}

template <class body_t>
void with_pool(const body_t &body) {
  run_in_thread_pool(
      [&] {
        extproc_pool_t pool(1, 10000);
        body(&pool);
      },
      1);
}

TEST(WorkerJsJob, EachSourceIsEvaluatedOnceAndTheOldestInsertionGoesFirst) {
  with_pool([](extproc_pool_t *pool) {
    ql::worker_js_job_t job(pool, nullptr, ql::configured_limits_t());
    auto source = [](int i) { return "(function(){return " + std::to_string(i) + "})"; };
    // The worker hands out ids in order, so an id shows which evaluation answered.
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(js_result_t(js_id_t(i + 1)), job.eval(source(i), five_seconds));
    EXPECT_EQ(js_result_t(js_id_t(1)), job.eval(source(0), five_seconds));
    EXPECT_EQ(js_result_t(ql::datum_t(6.0)), job.call(source(6), {}, five_seconds));
    // The 101st lets the first go, though it was used since.
    EXPECT_EQ(js_result_t(js_id_t(101)), job.eval(source(100), five_seconds));
    EXPECT_EQ(js_result_t(js_id_t(3)), job.eval(source(2), five_seconds));
    EXPECT_EQ(js_result_t(js_id_t(102)), job.eval(source(0), five_seconds));
    // That let the second go in turn.
    EXPECT_EQ(js_result_t(js_id_t(103)), job.eval(source(1), five_seconds));
    EXPECT_TRUE(job.usable());
  });
}

TEST(WorkerJsJob, ValuesAndErrorsAreNotCached) {
  with_pool([](extproc_pool_t *pool) {
    ql::worker_js_job_t job(pool, nullptr, ql::configured_limits_t());
    EXPECT_EQ("Javascript query `5` returned a value when it should have returned a function.",
              error_of(job.call("5", {}, five_seconds)));
    EXPECT_EQ("SyntaxError: Unexpected end of input", error_of(job.call("(function(){", {}, five_seconds)));
    // Neither took an id.
    EXPECT_EQ(js_result_t(js_id_t(1)), job.eval("(function(){})", five_seconds));
  });
}

TEST(WorkerJsJob, ATimeOutAnswersWithItsLimitAndDropsTheWorker) {
  with_pool([](extproc_pool_t *pool) {
    struct case_t {
      uint64_t timeout_ms;
      const char *shown;
    } cases[] = {{7, "0.007"}, {250, "0.250"}, {1500, "1.500"}};
    for (const case_t &c : cases) {
      ql::worker_js_job_t job(pool, nullptr, ql::configured_limits_t());
      EXPECT_EQ(std::string("JavaScript query `while(true){}` timed out after ") + c.shown + " seconds.",
                error_of(job.eval("while(true){}", ql::js_req_config_t{c.timeout_ms})));
      EXPECT_FALSE(job.usable());
      // The next job has a new worker, whose first function is id 1 again.
      ql::worker_js_job_t next(pool, nullptr, ql::configured_limits_t());
      EXPECT_EQ(js_result_t(js_id_t(1)), next.eval("(function(){})", five_seconds));
    }
    // A call that runs too long times out the same way.
    ql::worker_js_job_t job(pool, nullptr, ql::configured_limits_t());
    EXPECT_EQ("JavaScript query `(function(){while(true){}})` timed out after 0.100 seconds.",
              error_of(job.call("(function(){while(true){}})", {}, ql::js_req_config_t{100})));
    EXPECT_FALSE(job.usable());
  });
}

TEST(WorkerJsJob, TheCallersInterruptionIsNoTimeOut) {
  with_pool([](extproc_pool_t *pool) {
    cond_t interruptor;
    ql::worker_js_job_t job(pool, &interruptor, ql::configured_limits_t());
    coro_t::spawn_sometime([&] {
      cond_t never;
      sleep_interruptible(100, &never);
      interruptor.pulse();
    });
    EXPECT_THROW(job.call("(function(){while(true){}})", {}, ql::js_req_config_t{60000}), interrupted_exc_t);
    EXPECT_FALSE(job.usable());
  });
}

TEST(WorkerJsJob, AnotherUsersQueryTakesTheWorkerBackAndTheJobRunsAgainOnTheNextOne) {
  run_in_thread_pool(
      [] {
        extproc_pool_t pool_of_two(2, 10000);
        extproc_pool_t *pool = &pool_of_two;
        const std::string slow = "(function(){ var t = Date.now(); while (Date.now() - t < 1500) {} return 7; })";
        const std::string quick = "(function(x){ return x + 1; })";
        // A generous bound on the other user's waits, so that a worker never taken back fails the test instead of
        // stopping it.
        signal_timer_t patience;
        patience.start(60000);
        // The hog holds both workers; its newer job is the one taken back.
        ql::worker_js_job_t older(pool, nullptr, ql::configured_limits_t(), "hog");
        ASSERT_EQ(js_result_t(js_id_t(1)), older.eval(quick, five_seconds));
        ql::worker_js_job_t hog(pool, nullptr, ql::configured_limits_t(), "hog");
        ASSERT_EQ(js_result_t(js_id_t(1)), hog.eval(quick, five_seconds));
        // Between exchanges: the other user's job takes the worker at once.
        {
          ql::worker_js_job_t other(pool, &patience, ql::configured_limits_t(), "other");
          EXPECT_EQ(js_result_t(ql::datum_t(2.0)), other.eval("1+1", five_seconds));
        }
        // The function is evaluated anew on the next worker, with a new id.
        EXPECT_EQ(js_result_t(ql::datum_t(5.0)), hog.call(quick, {ql::datum_t(4.0)}, five_seconds));
        EXPECT_TRUE(hog.usable());

        // In the middle of a call: the call is cut short, and runs again once the other job is done.
        std::optional<js_result_t> hog_result;
        cond_t hog_done;
        coro_t::spawn_now_dangerously([&] {
          hog_result = hog.call(slow, {}, five_seconds);
          hog_done.pulse();
        });
        {
          ql::worker_js_job_t other(pool, &patience, ql::configured_limits_t(), "other");
          EXPECT_EQ(js_result_t(ql::datum_t(3.0)), other.eval("1+2", five_seconds));
          EXPECT_FALSE(hog_done.is_pulsed());
        }
        hog_done.wait_lazily_unordered();
        EXPECT_EQ(js_result_t(ql::datum_t(7.0)), *hog_result);
        EXPECT_TRUE(hog.usable());
        // The older job kept its worker and its function throughout.
        EXPECT_EQ(js_result_t(js_id_t(1)), older.eval(quick, five_seconds));
      },
      1);
}

}  // namespace worker_js_job_test
}  // namespace

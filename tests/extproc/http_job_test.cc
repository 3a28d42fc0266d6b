// HTTP requests through real worker processes (this test executable as its own worker) against a scripted server
// on 127.0.0.1: the result comes back, a worker serves request after request, a time limit that expires answers
// with its message and costs the worker, and an interruption passes.

#include "extproc/http_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "arch/runtime/thread_pool.hpp"
#include "arch/timing.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/interruptor.hpp"
#include "extproc/extproc_job.hpp"
#include "extproc/extproc_pool.hpp"
#include "extproc/test_routines.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "support/http_stub.hpp"

namespace {

using test_support::http_stub_request_t;
using test_support::http_stub_t;
using test_support::to_json;

pid_t worker_pid(extproc_pool_t *pool) {
  extproc_job_t job(pool, test_support::routine_id(test_support::pid_routine), nullptr);
  unsigned char b[4];
  EXPECT_EQ(4, force_read(job.read_stream(), b, 4));
  return job.worker_pid();
}

// The scripted servers listen on a loopback address.
http_request_spec_t get(const std::string &url) {
  http_request_spec_t spec;
  spec.url = url;
  spec.destinations.allow_local = true;
  return spec;
}

TEST(HttpJob, RequestsOnAWorkerAndTheirTimeLimit) {
  http_stub_t stub([](const http_stub_request_t &r) {
    if (r.target == "/slow")
      std::this_thread::sleep_for(std::chrono::seconds(3));
    return http_stub_t::response(200, "application/json", "{\"path\":\"" + r.target + "\"}");
  });
  run_in_thread_pool(
      [&] {
        extproc_pool_t pool(1, 10000);
        http_requester_t requester(&pool);
        const pid_t first = worker_pid(&pool);
        for (const char *path : {"/a", "/b"}) {
          http_request_result_t result;
          requester.run(get(stub.url(path)), &result, nullptr);
          EXPECT_EQ("", result.error);
          EXPECT_EQ(std::string("{\"path\":\"") + path + "\"}", to_json(result.body));
        }
        EXPECT_EQ(first, worker_pid(&pool));

        struct case_t {
          uint64_t timeout_ms;
          const char *error;
        } cases[] = {{1500, "timed out after 1.500 seconds"}, {0, "timed out after 0.000 seconds"}};
        pid_t before = first;
        for (const case_t &c : cases) {
          http_request_spec_t spec = get(stub.url("/slow"));
          spec.timeout_ms = c.timeout_ms;
          http_request_result_t result;
          const auto start = std::chrono::steady_clock::now();
          requester.run(spec, &result, nullptr);
          EXPECT_EQ(c.error, result.error);
          EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
          // The worker that ran out of time is gone.
          const pid_t after = worker_pid(&pool);
          EXPECT_NE(before, after);
          before = after;
        }

        // The caller's interruptor passes as the interruption.
        cond_t interruptor;
        signal_timer_t soon(100);
        wait_any_t either(&interruptor, &soon);
        http_request_result_t result;
        EXPECT_THROW(requester.run(get(stub.url("/slow")), &result, &either), interrupted_exc_t);
      },
      1);
}

}  // namespace

// HTTP requests through real worker processes (this test executable as its own worker) against a scripted server
// on 127.0.0.1: the result comes back, a worker serves request after request, a time limit that expires answers
// with its message and costs the worker (also while the answer trickles in without end), and an interruption
// passes; a body too deep to become a value is refused without costing the worker.

#include "extproc/http_job.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "extproc/extproc_job.hpp"
#include "extproc/extproc_pool.hpp"
#include "extproc/test_routines.hpp"
#include "query/datum_test_util.hpp"
#include "runtime/thread_pool.hpp"
#include "support/http_stub.hpp"

namespace {
namespace http_job_test {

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
// A server on 127.0.0.1 that answers each connection with a header promising a long body, then sends the body one
// byte every 50 ms for as long as it lives and the client reads.
class trickling_server_t {
 public:
  trickling_server_t() : listen_fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), stopping_(false) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(0, bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    EXPECT_EQ(0, listen(listen_fd_, 8));
    EXPECT_EQ(0, getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len));
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~trickling_server_t() {
    stopping_ = true;
    thread_.join();
    close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/trickle"; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p = {listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000000\r\n\r\n";
      bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      while (open && !stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = send(fd, "x", 1, MSG_NOSIGNAL) == 1;
      }
      close(fd);
    }
  }

  int listen_fd_;
  int port_;
  std::atomic<bool> stopping_;
  std::thread thread_;
};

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

        trickling_server_t trickling;
        struct case_t {
          std::string url;
          uint64_t timeout_ms;
          const char *error;
        } cases[] = {{stub.url("/slow"), 1500, "timed out after 1.500 seconds"},
                     {stub.url("/slow"), 0, "timed out after 0.000 seconds"},
                     {trickling.url(), 1500, "timed out after 1.500 seconds"}};
        pid_t before = first;
        for (const case_t &c : cases) {
          http_request_spec_t spec = get(c.url);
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

// A body nested a million arrays deep is refused by the worker that fetched it, which serves the next request.
TEST(HttpJob, DeepJsonBodyLeavesTheWorker) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  http_stub_t stub([&](const http_stub_request_t &r) {
    return http_stub_t::response(200, "application/json", r.target == "/deep" ? deep : "[[1]]");
  });
  run_in_thread_pool(
      [&] {
        extproc_pool_t pool(1, 10000);
        http_requester_t requester(&pool);
        const pid_t first = worker_pid(&pool);
        http_request_result_t deep_result;
        requester.run(get(stub.url("/deep")), &deep_result, nullptr);
        EXPECT_EQ("failed to parse JSON response: Nested more than 500 levels deep.", deep_result.error);
        http_request_result_t next;
        requester.run(get(stub.url("/flat")), &next, nullptr);
        EXPECT_EQ("", next.error);
        EXPECT_EQ("[[1]]", to_json(next.body));
        EXPECT_EQ(first, worker_pid(&pool));
      },
      1);
}

}  // namespace http_job_test
}  // namespace

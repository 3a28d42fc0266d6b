// Trivial queries per second through the driver port of a real server, over 1 and over 64 loopback connections,
// beside a plain echo server that answers the same request bytes with the same response bytes. Each client
// connection is a thread with a blocking socket that sends one query frame and waits for its answer, round after
// round; the echo server is one plain thread per connection. The row's counters are both rates and the time
// ratio to the echo server (below 2 means at least half the echo rate), and the server's processor time per query.
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.hpp"
#include "driver_server.hpp"

namespace {

using driver_bench::connect_to;
using driver_bench::fail;
using driver_bench::frame;
using driver_bench::get_le;
using driver_bench::read_all;
using driver_bench::server_t;
using driver_bench::write_all;

const std::string query_text = "[1,1,{}]";
const std::string answer_text = R"js({"t":1,"r":[1]})js";
const char *const password = "bench";
// Exchanges per connection in one iteration of a row's loop.
constexpr int exchanges_per_round = 50;

// The plain yardstick: reads each query frame and writes the response the server would give.
class echo_server_t {
 public:
  echo_server_t() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 128) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      fail("echo listener");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~echo_server_t() {
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    close(listen_fd_);
    for (std::thread &t : connections_) t.join();
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      connections_.emplace_back([fd] {
        std::string query;
        char head[12];
        while (read_all(fd, head, sizeof(head))) {
          query.resize(get_le(head + 8, 4));
          if (!read_all(fd, query.data(), query.size()))
            break;
          write_all(fd, frame(static_cast<int64_t>(get_le(head, 8)), answer_text));
        }
        close(fd);
      });
    }
  }

  int listen_fd_;
  int port_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Client connections, each on a thread of its own, doing their exchanges of a round together.
class clients_t {
 public:
  // With a key, each connection first logs in with the authorization-key handshake.
  clients_t(int port, int count, const char *key) : start_(count + 1), end_(count + 1) {
    for (int i = 0; i < count; ++i) {
      const int fd = connect_to(port);
      if (key != nullptr)
        driver_bench::log_in(fd, key);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { work(fd); });
    }
  }
  ~clients_t() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (std::thread &t : threads_) t.join();
    for (int fd : fds_) close(fd);
  }

  void round() {
    start_.arrive_and_wait();
    end_.arrive_and_wait();
  }

 private:
  void work(int fd) {
    const std::string query = frame(1, query_text);
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_)
        return;
      for (int i = 0; i < exchanges_per_round; ++i) {
        write_all(fd, query);
        driver_bench::read_answer(fd, 1, answer_text);
      }
      end_.arrive_and_wait();
    }
  }

  std::barrier<> start_;
  std::barrier<> end_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

void trivial_queries(benchmark::State &state) {
  const int connections = static_cast<int>(state.range(0));
  static server_t server(QUILLMOOR_BINARY, "frontend_bench", password);
  echo_server_t echo;
  clients_t ours(server.port(), connections, password);
  clients_t theirs(echo.port(), connections, nullptr);

  const double cpu_start = server.cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ours.round();
  const double ours_seconds = seconds_since(start);
  const double server_cpu_seconds = server.cpu_seconds() - cpu_start;
  set_time_ratio(state, "time_vs_echo", ours_seconds, [&] { theirs.round(); });

  const double queries = static_cast<double>(state.iterations()) * connections * exchanges_per_round;
  state.counters["queries_per_s"] = queries / ours_seconds;
  // The server's processor time per query, which a busy machine disturbs less than the rates.
  state.counters["server_cpu_us_per_query"] = server_cpu_seconds * 1e6 / queries;
  const auto ratio = state.counters.find("time_vs_echo");
  if (ratio != state.counters.end() && ratio->second.value > 0) {
    state.counters["echo_per_s"] = queries / (ours_seconds / ratio->second.value);
    state.counters["rate_vs_echo"] = 1 / ratio->second.value;
  }
}

BENCHMARK(trivial_queries)->ArgName("connections")->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// How long a query that runs for seconds without evaluating a term per row holds up the other connections of its
// thread: while `r.range(2e7).sum()` runs on one connection, 8 others each send `r.expr(1)`, wait for its answer
// and pause 5 ms, round after round. The row's counters are the sum's duration (the yardstick), the worst wait for
// an answer on the other connections, and the worst wait over the sum's duration (well below 1: the others are
// served while the sum runs; near 1: they waited for it to end).
//
// The server is the executable built beside this benchmark, started with one database thread, so that every
// connection shares the sum's thread, on a fresh data directory with ports chosen by the system, and stopped with
// SIGINT at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.hpp"
#include "driver_server.hpp"

namespace {

using driver_bench::connect_to;
using driver_bench::frame;
using driver_bench::read_answer;
using driver_bench::server_t;
using driver_bench::write_all;

const char *const password = "bench";
const std::string sum_query = "[1,[145,[[173,[20000000]]]],{}]";
const std::string sum_answer = R"js({"t":1,"r":[199999990000000]})js";
const std::string trivial_query = "[1,1,{}]";
const std::string trivial_answer = R"js({"t":1,"r":[1]})js";
constexpr int other_connections = 8;

int logged_in(int port) {
  const int fd = connect_to(port);
  driver_bench::log_in(fd, password);
  return fd;
}

void stall_beside_long_sum(benchmark::State &state) {
  static server_t server(QUILLMOOR_BINARY, "stall_bench", password, {"--cores", "1"});
  std::vector<int> others;
  for (int i = 0; i < other_connections; ++i) others.push_back(logged_in(server.port()));
  const int heavy = logged_in(server.port());

  double sum_seconds = 0;
  double worst_seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> sum_done = false;
    std::vector<double> worst(others.size(), 0);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < others.size(); ++i) {
      askers.emplace_back([&, i] {
        const std::string query = frame(1, trivial_query);
        while (!sum_done) {
          const auto asked = std::chrono::steady_clock::now();
          write_all(others[i], query);
          read_answer(others[i], 1, trivial_answer);
          worst[i] = std::max(worst[i], seconds_since(asked));
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    const auto start = std::chrono::steady_clock::now();
    write_all(heavy, frame(1, sum_query));
    read_answer(heavy, 1, sum_answer);
    sum_seconds += seconds_since(start);
    sum_done = true;
    for (std::thread &t : askers) t.join();
    for (double w : worst) worst_seconds = std::max(worst_seconds, w);
  }
  for (int fd : others) close(fd);
  close(heavy);

  const double runs = static_cast<double>(state.iterations());
  state.counters["sum_s"] = sum_seconds / runs;
  state.counters["worst_stall_ms"] = worst_seconds * 1e3;
  state.counters["stall_vs_sum"] = worst_seconds / (sum_seconds / runs);
}

BENCHMARK(stall_beside_long_sum)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

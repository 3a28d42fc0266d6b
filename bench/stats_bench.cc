// What the `stats` system table costs. StatsRead: one read of the whole table on 1 and on 3 joined servers with 20
// tables, each server asked for its counters, beside the round trip of a trivial query (the baseline). WritesBeside
// StatsReader: 1 KB inserts on 64 connections for a few seconds, alone (the baseline) and with a client reading
// the whole table once a second; the goal is that the reader costs under 5 % of the write rate.
//
// The servers are the executable built beside this benchmark, on fresh data directories with ports chosen by the
// system, stopped with SIGINT at the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.hpp"
#include "driver_server.hpp"

namespace {

using driver_bench::connect_to;
using driver_bench::frame;
using driver_bench::server_t;
using driver_bench::write_all;

const char *const password = "bench";
const std::string stats_query = R"js([1,[15,[[14,["quillmoor"]],"stats"]],{}])js";
const std::string trivial_query = "[1,1,{}]";
constexpr int table_count = 20;
constexpr int writer_connections = 64;

// The next answer's body; it must answer the token.
std::string read_body(int fd, int64_t token) {
  char head[12];
  if (!driver_bench::read_all(fd, head, sizeof(head)) || static_cast<int64_t>(driver_bench::get_le(head, 8)) != token)
    throw std::runtime_error("no answer for the token");
  std::string body(driver_bench::get_le(head + 8, 4), '\0');
  if (!driver_bench::read_all(fd, body.data(), body.size()))
    throw std::runtime_error("the answer was cut off");
  return body;
}

// The answer to the query, which must not be an error.
std::string ask(int fd, const std::string &query) {
  write_all(fd, frame(1, query));
  std::string body = read_body(fd, 1);
  if (body.find(R"js("t":1)js") == std::string::npos && body.find(R"js("t":2)js") == std::string::npos)
    throw std::runtime_error("the query " + query + " failed: " + body);
  return body;
}

int logged_in(int port) {
  const int fd = connect_to(port);
  driver_bench::log_in(fd, password);
  return fd;
}

// One server, or three joined to the first, with the tables of the benchmark.
struct cluster_t {
  explicit cluster_t(int servers, const char *name) {
    servers_.push_back(std::make_unique<server_t>(QUILLMOOR_BINARY, name + std::string("_0"), password));
    for (int i = 1; i < servers; ++i) {
      const std::string join = "127.0.0.1:" + std::to_string(servers_[0]->cluster_port());
      servers_.push_back(std::make_unique<server_t>(QUILLMOOR_BINARY, name + std::string("_") + std::to_string(i),
                                                    password, std::vector<std::string>{"--join", join}));
    }
    fd = logged_in(servers_[0]->port());
    ask(fd, R"js([1,[57,["bench"]],{}])js");
    for (int t = 0; t < table_count; ++t) {
      const std::string table = R"js([15,[[14,["bench"]],"t)js" + std::to_string(t) + "\"]]";
      ask(fd, R"js([1,[60,[[14,["bench"]],"t)js" + std::to_string(t) + "\"]],{}]");
      ask(fd, "[1,[177,[" + table + "]],{}]");
    }
  }
  ~cluster_t() { close(fd); }

  int port() const { return servers_[0]->port(); }

  std::vector<std::unique_ptr<server_t>> servers_;
  int fd;
};

void stats_read(benchmark::State &state) {
  const int servers = static_cast<int>(state.range(0));
  cluster_t cluster(servers, "stats_bench_read");
  size_t rows_bytes = 0;
  const auto read_start = std::chrono::steady_clock::now();
  for (auto _ : state) rows_bytes = ask(cluster.fd, stats_query).size();
  const double read = seconds_since(read_start) / static_cast<double>(state.iterations());
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) ask(cluster.fd, trivial_query);
  const double trivial = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(rows_bytes);
  state.counters["trivial_round_trip_us"] = trivial * 1e6;
  state.counters["over_trivial"] = read / trivial;
}
BENCHMARK(stats_read)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inserts per second on the connections for the time, with a stats reader beside them or not.
double write_rate(int port, double seconds, bool with_reader) {
  const std::string doc = R"js({"pad":")js" + std::string(1000, 'x') + "\"}";
  const std::string insert = R"js([1,[56,[[15,[[14,["bench"]],"t0"]],)js" + doc + "]],{}]";
  std::atomic<bool> stop = false;
  std::atomic<int64_t> inserted = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < writer_connections; ++i) {
    writers.emplace_back([&] {
      const int fd = logged_in(port);
      int64_t mine = 0;
      while (!stop) {
        ask(fd, insert);
        ++mine;
      }
      inserted += mine;
      close(fd);
    });
  }
  std::thread reader;
  if (with_reader) {
    reader = std::thread([&] {
      const int fd = logged_in(port);
      while (!stop) {
        const auto started = std::chrono::steady_clock::now();
        ask(fd, stats_query);
        while (!stop && std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      close(fd);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread &w : writers) w.join();
  const double elapsed = seconds_since(start);
  if (reader.joinable())
    reader.join();
  return static_cast<double>(inserted) / elapsed;
}

void writes_beside_stats_reader(benchmark::State &state) {
  cluster_t cluster(1, "stats_bench_writes");
  // Rounds alone and with the reader take turns, so that a change of the machine's load falls on both.
  constexpr int rounds = 3;
  double alone = 0, beside = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      alone += write_rate(cluster.port(), 3, false) / rounds;
      beside += write_rate(cluster.port(), 3, true) / rounds;
    }
  }
  state.counters["writes_per_sec_alone"] = alone;
  state.counters["writes_per_sec_with_reader"] = beside;
  state.counters["reader_cost_percent"] = alone > 0 ? (alone - beside) / alone * 100 : 0;
}
BENCHMARK(writes_beside_stats_reader)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

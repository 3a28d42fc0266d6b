// What changefeeds cost a real server, through its driver port on loopback.
//
// feed_delivery_after_acknowledgement: 10,000 single-document inserts, one at a time, on one connection while
// another reads a table feed; for each, the time from the insert's acknowledgement to the feed's batch that holds
// it, median and p99 (negative when the change comes before its acknowledgement, as the server sends a change to
// its feeds before it answers the write), with the share of changes that came first, beside the median round trip
// of a trivial query (`1`) on the same server, and the ratio of the medians (goal: at most 2).
//
// inserts_beside_feeds: 1 KB inserts per second on 64 connections for a few seconds with 0, 1 and 100 table feeds
// open, each feed read by a connection of its own that asks for the next batch as soon as one comes; the rates and
// their ratios to the rate without feeds, and the share of the changes due that the feeds had delivered 2 s after
// the last insert (below 1 when the feeds lag behind the writes or a feed's queue overflowed).
//
// The writes are soft-durability ones, so that the rates show the feeds' work rather than the disk's. The server is
// the executable built beside this benchmark, on a fresh data directory with ports chosen by the system, stopped
// with SIGINT at the end.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "docs_table.hpp"
#include "driver_server.hpp"

namespace {

using driver_bench::frame;
using driver_bench::read_answer;
using driver_bench::read_frame;
using driver_bench::server_t;
using driver_bench::write_all;
using docs_table::table;
using steady = std::chrono::steady_clock;

const char *const password = "bench";
const std::string feed_query = "[1,[152,[" + table + "]],{}]";
const std::string continue_query = "[2]";
const std::string trivial_query = "[1,1,{}]";
const std::string trivial_answer = R"js({"t":1,"r":[1]})js";
constexpr int latency_writes = 10000;
constexpr int insert_connections = 64;
constexpr int many_feeds = 100;
constexpr std::chrono::seconds insert_duration{4};

int logged_in(int port) { return docs_table::logged_in(port, password); }

// The server with its table test.docs, made once for both rows.
server_t &served_table() {
  static server_t server(QUILLMOOR_BINARY, "cfeed_bench", password);
  static const bool made = [] {
    docs_table::make(server.port(), password);
    return true;
  }();
  (void)made;
  return server;
}

// Opens a table feed on the connection and reads its first batch.
void open_feed(int fd) {
  write_all(fd, frame(1, feed_query));
  std::string body;
  read_frame(fd, &body);
  if (body.rfind(R"js({"t":3,)js", 0) != 0)
    throw std::runtime_error("no feed: " + body);
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

double seconds_between(steady::time_point from, steady::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The value at the share q of the sorted values.
double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

void feed_delivery_after_acknowledgement(benchmark::State &state) {
  server_t &server = served_table();
  const int writer = logged_in(server.port());
  const int feed = logged_in(server.port());
  std::vector<double> latencies;
  std::vector<double> round_trips;
  for (auto _ : state) {
    open_feed(feed);
    // The feed's reader notes when each change came, and asks for the next batch before it says so.
    std::vector<steady::time_point> arrivals(latency_writes);
    std::atomic<int> delivered{0};
    std::thread reader([&] {
      int count = 0;
      write_all(feed, frame(1, continue_query));
      while (count < latency_writes) {
        std::string body;
        read_frame(feed, &body);
        const steady::time_point now = steady::now();
        const int docs = static_cast<int>(count_of(body, "\"new_val\""));
        for (int i = 0; i < docs && count < latency_writes; ++i) arrivals[count++] = now;
        if (count < latency_writes)
          write_all(feed, frame(1, continue_query));
        delivered.store(count);
        delivered.notify_all();
      }
    });
    latencies.clear();
    for (int i = 0; i < latency_writes; ++i) {
      write_all(writer, frame(1, "[1,[56,[" + table + R"js(,{"n":)js" + std::to_string(i) +
                                     R"js(}],{"durability":"soft"}],{}])js"));
      std::string body;
      read_frame(writer, &body);
      const steady::time_point acknowledged = steady::now();
      if (body.find(R"js("inserted":1)js") == std::string::npos)
        throw std::runtime_error("insert refused: " + body);
      for (int seen = delivered.load(); seen <= i; seen = delivered.load()) delivered.wait(seen);
      latencies.push_back(seconds_between(acknowledged, arrivals[i]));
    }
    reader.join();
    write_all(feed, frame(1, "[3]"));
    std::string stopped;
    read_frame(feed, &stopped);

    round_trips.clear();
    for (int i = 0; i < latency_writes; ++i) {
      const steady::time_point asked = steady::now();
      write_all(writer, frame(1, trivial_query));
      read_answer(writer, 1, trivial_answer);
      round_trips.push_back(seconds_between(asked, steady::now()));
    }
  }
  close(feed);
  close(writer);
  const double median = quantile(latencies, 0.5);
  const double round_trip = quantile(round_trips, 0.5);
  state.counters["delivery_median_us"] = median * 1e6;
  state.counters["delivery_p99_us"] = quantile(latencies, 0.99) * 1e6;
  state.counters["delivered_before_ack"] =
      static_cast<double>(std::count_if(latencies.begin(), latencies.end(), [](double l) { return l < 0; })) /
      static_cast<double>(latencies.size());
  state.counters["round_trip_median_us"] = round_trip * 1e6;
  state.counters["median_vs_round_trip"] = median / round_trip;
}

struct insert_rate_t {
  double per_second = 0;
  // The changes the feeds delivered by 2 s after the last insert over those they were due (each feed is due every
  // insert).
  double delivered_share = 1;
};

// Inserts per second on the connections while that many feeds are open and read.
insert_rate_t insert_rate(server_t &server, int feeds) {
  std::vector<int> feed_fds;
  for (int i = 0; i < feeds; ++i) {
    feed_fds.push_back(logged_in(server.port()));
    open_feed(feed_fds.back());
  }
  std::vector<std::thread> readers;
  std::atomic<long> delivered{0};
  for (int fd : feed_fds) {
    readers.emplace_back([fd, &delivered] {
      try {
        for (;;) {
          write_all(fd, frame(1, continue_query));
          std::string body;
          read_frame(fd, &body);
          delivered += static_cast<long>(count_of(body, "\"new_val\""));
        }
      } catch (const std::runtime_error &) {
        // The connection was shut down: the measurement is over.
      }
    });
  }
  const std::string insert = frame(
      1, "[1,[56,[" + table + R"js(,{"p":")js" + std::string(1000, 'x') + R"js("}],{"durability":"soft"}],{}])js");
  std::vector<int> writer_fds;
  for (int i = 0; i < insert_connections; ++i) writer_fds.push_back(logged_in(server.port()));
  std::atomic<long> inserted{0};
  const steady::time_point start = steady::now();
  const steady::time_point end = start + insert_duration;
  std::vector<std::thread> writers;
  for (int fd : writer_fds) {
    writers.emplace_back([&, fd] {
      long mine = 0;
      while (steady::now() < end) {
        write_all(fd, insert);
        std::string body;
        read_frame(fd, &body);
        if (body.find(R"js("inserted":1)js") == std::string::npos)
          throw std::runtime_error("insert refused: " + body);
        ++mine;
      }
      inserted += mine;
    });
  }
  for (std::thread &t : writers) t.join();
  const double elapsed = seconds_between(start, steady::now());
  for (int fd : writer_fds) close(fd);
  // The feeds get 2 s to deliver the last changes.
  const long due = inserted.load() * feeds;
  for (int i = 0; i < 100 && delivered.load() < due; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int fd : feed_fds) shutdown(fd, SHUT_RDWR);
  for (std::thread &t : readers) t.join();
  for (int fd : feed_fds) close(fd);
  insert_rate_t rate;
  rate.per_second = static_cast<double>(inserted.load()) / elapsed;
  if (due != 0)
    rate.delivered_share = static_cast<double>(delivered.load()) / static_cast<double>(due);
  return rate;
}

void inserts_beside_feeds(benchmark::State &state) {
  server_t &server = served_table();
  insert_rate_t without;
  insert_rate_t one;
  insert_rate_t many;
  for (auto _ : state) {
    without = insert_rate(server, 0);
    one = insert_rate(server, 1);
    many = insert_rate(server, many_feeds);
  }
  state.counters["inserts_per_s_0_feeds"] = without.per_second;
  state.counters["inserts_per_s_1_feed"] = one.per_second;
  state.counters["inserts_per_s_100_feeds"] = many.per_second;
  state.counters["ratio_1_feed"] = one.per_second / without.per_second;
  state.counters["ratio_100_feeds"] = many.per_second / without.per_second;
  state.counters["delivered_1_feed"] = one.delivered_share;
  state.counters["delivered_100_feeds"] = many.delivered_share;
}

BENCHMARK(feed_delivery_after_acknowledgement)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(inserts_beside_feeds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

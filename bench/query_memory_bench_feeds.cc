// Rows of query_memory_bench: the server's memory under 10 MB of writes beside 1 and 1,000 table changefeeds that
// nobody reads. Each row starts a fresh server with one table, opens the feeds (100 on a connection, the first
// batch of each read), waits for the server to settle, starts its peak resident size again, inserts 10 MB of 1 KB
// documents in batches of 1,000 on another connection while a thread counts the server's memory mappings, lets the
// server settle, closes the feeds' connections and lets it settle again. The baseline is the input's size: the
// counters are the peak increase of the resident size over its size before the writes and the increase that rests
// after the feeds are closed, both also over the input size, and the most memory mappings the server had during the
// row beside the number before the writes.
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <benchmark/benchmark.h>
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
#include "process_status.hpp"

namespace {

using driver_bench::frame;
using driver_bench::read_frame;
using driver_bench::write_all;
using docs_table::table;

const char *const password = "bench";
constexpr double megabyte = 1024.0 * 1024.0;
constexpr int feeds_per_connection = 100;
constexpr int documents_per_insert = 1000;
constexpr size_t input_bytes = 10 * 1024 * 1024;

int logged_in(int port) { return docs_table::logged_in(port, password); }

// Opens `count` feeds on the connection, one a token, and reads the first batch of each.
void open_feeds(int fd, int count) {
  const std::string query = "[1,[152,[" + table + "]],{}]";
  for (int token = 1; token <= count; ++token) write_all(fd, frame(token, query));
  for (int i = 0; i < count; ++i) {
    std::string body;
    read_frame(fd, &body);
    if (body.rfind(R"js({"t":3,)js", 0) != 0)
      throw std::runtime_error("no feed: " + body);
  }
}

// One insert of documents of about 1 KB each; its text's size.
size_t insert_batch(int fd, int64_t token) {
  std::string docs;
  for (int i = 0; i < documents_per_insert; ++i) {
    docs += i == 0 ? "" : ",";
    docs += R"js({"p":")js" + std::string(1000, 'x') + R"js("})js";
  }
  const std::string query =
      "[1,[56,[" + table + ",[2,[" + docs + R"js(]]],{"durability":"soft"}],{}])js";
  write_all(fd, frame(token, query));
  std::string body;
  read_frame(fd, &body);
  if (body.find(R"js("inserted":1000)js") == std::string::npos)
    throw std::runtime_error("insert refused: " + body.substr(0, 200));
  return query.size();
}

void unread_feeds_memory(benchmark::State &state) {
  const int feeds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    driver_bench::server_t server(QUILLMOOR_BINARY, "query_memory_bench_feeds", password);
    const pid_t pid = server.pid();
    docs_table::make(server.port(), password);
    const int writer = logged_in(server.port());
    std::vector<int> feed_fds;
    for (int opened = 0; opened < feeds; opened += feeds_per_connection) {
      feed_fds.push_back(logged_in(server.port()));
      open_feeds(feed_fds.back(), std::min(feeds_per_connection, feeds - opened));
    }
    const double before = process_status::settled_resident_bytes(pid);
    const size_t mappings_before = process_status::memory_mappings(pid);
    process_status::restart_peak(pid);

    std::atomic<bool> writing{true};
    std::atomic<size_t> most_mappings{mappings_before};
    std::thread counter([&] {
      while (writing.load()) {
        most_mappings = std::max(most_mappings.load(), process_status::memory_mappings(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    size_t input = 0;
    for (int64_t token = 10; input < input_bytes; ++token) input += insert_batch(writer, token);
    const double settled = process_status::settled_resident_bytes(pid);
    writing = false;
    counter.join();
    const double peak = std::max(process_status::peak_resident_bytes(pid), settled) - before;
    for (int fd : feed_fds) close(fd);
    const double resting = process_status::settled_resident_bytes(pid) - before;
    close(writer);

    state.counters["input_MB"] = static_cast<double>(input) / megabyte;
    state.counters["peak_MB"] = peak / megabyte;
    state.counters["resting_MB"] = resting / megabyte;
    state.counters["peak_vs_input"] = peak / static_cast<double>(input);
    state.counters["resting_vs_input"] = resting / static_cast<double>(input);
    state.counters["mappings_before"] = static_cast<double>(mappings_before);
    state.counters["mappings_peak"] = static_cast<double>(most_mappings.load());
  }
}

BENCHMARK(unread_feeds_memory)->ArgName("feeds")->Arg(1)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

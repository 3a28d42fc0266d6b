// The server's memory for one query, in three families of rows. Each row starts a fresh server, waits for it to
// settle, resets its peak resident size, sends the frame, reads the whole answer and waits for the server to settle
// again; its counters are the frame's size, the peak and the resting increases of the server's resident size over
// its size before the query, and both over a baseline size.
//
// - query_memory: a START query whose term is a literal array of zeros, about 2, 8 and 22 MB of text, sent as a
//   MAKE_ARRAY term of bare numbers and as one DATUM term. The baseline is the frame (the peak ratio should stay
//   below 10, the resting one near 0).
// - nested_terms_memory: 1 + 1 + ... + 1 written as ADD terms nested 10,000, 100,000 and 1,000,000 deep (9 bytes of
//   text a level). The baseline is the frame; `answer_type` is the answer's response type (1 for the sum, 18 for a
//   runtime error such as the query's memory or depth running out).
// - fold_string_memory: a string of 2^28 bytes (256 MiB) that `fold` doubles 28 times from one character, the
//   answer read whole. The baseline is the string; `answer_type` as above.
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver_server.hpp"

namespace {

using driver_bench::server_t;

const char *const password = "bench";
constexpr double megabyte = 1024.0 * 1024.0;

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
double status_bytes(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stod(line.substr(field.size() + 1)) * 1024.0;
  }
  throw std::runtime_error("no " + field + " for the server");
}

// Waits until the resident size has changed by less than a megabyte over a quarter of a second (at most 10 s), and
// gives it.
double settled_rss(pid_t pid) {
  double last = status_bytes(pid, "VmRSS");
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double now = status_bytes(pid, "VmRSS");
    if (now - last < megabyte && last - now < megabyte)
      return now;
    last = now;
  }
  return last;
}

// The peak resident size starts again from the current one.
void reset_peak(pid_t pid) {
  std::ofstream clear_refs("/proc/" + std::to_string(pid) + "/clear_refs");
  clear_refs << "5";
  if (!clear_refs.flush())
    throw std::runtime_error("cannot reset the server's peak resident size");
}

enum class form_t { make_array = 0, datum = 1 };

// A START query of a literal array of zeros whose text is about `bytes` long. The MAKE_ARRAY form lifts the array
// size limit, which its result would otherwise break.
std::string query_text(form_t form, size_t bytes) {
  const std::string head = form == form_t::make_array ? "[1,[2,[" : "[1,[1,[";
  const std::string tail = form == form_t::make_array ? "]],{\"array_limit\":100000000}]" : "]],{}]";
  const size_t zeros = (bytes - head.size() - tail.size()) / 2;
  std::string text = head;
  text.reserve(bytes);
  for (size_t i = 0; i < zeros; ++i) text += i == 0 ? "0" : ",0";
  return text + tail;
}

// Sends the query to a fresh server, fills the row's counters over `baseline_bytes`, with the answer's response type,
// and gives the answer's text.
std::string measure_one_query(benchmark::State &state, const std::string &query, double baseline_bytes) {
  server_t server(QUILLMOOR_BINARY, "query_memory_bench", password);
  const int fd = driver_bench::connect_to(server.port());
  driver_bench::log_in(fd, password);
  const double before = settled_rss(server.pid());
  reset_peak(server.pid());
  driver_bench::write_all(fd, driver_bench::frame(1, query));
  std::string body;
  if (driver_bench::read_frame(fd, &body) != 1)
    throw std::runtime_error("no answer for the token");
  const double peak = status_bytes(server.pid(), "VmHWM") - before;
  const double resting = settled_rss(server.pid()) - before;
  close(fd);
  const size_t type_at = body.find("\"t\":");
  state.counters["answer_type"] = type_at == std::string::npos ? -1 : std::atof(body.c_str() + type_at + 4);
  state.counters["frame_MB"] = static_cast<double>(query.size()) / megabyte;
  state.counters["peak_MB"] = peak / megabyte;
  state.counters["resting_MB"] = resting / megabyte;
  state.counters["peak_vs_baseline"] = peak / baseline_bytes;
  state.counters["resting_vs_baseline"] = resting / baseline_bytes;
  return body;
}

void query_memory(benchmark::State &state) {
  const form_t form = static_cast<form_t>(state.range(0));
  const size_t frame_bytes = static_cast<size_t>(state.range(1)) * 1024 * 1024;
  const std::string query = query_text(form, frame_bytes);
  for (auto _ : state) {
    const std::string answer = measure_one_query(state, query, static_cast<double>(query.size()));
    // One SUCCESS_ATOM of at least the array's text.
    if (answer.compare(0, 6, "{\"t\":1") != 0 || answer.size() < query.size() - 40)
      throw std::runtime_error("unexpected answer: " + answer.substr(0, 200));
  }
}

// A START query whose term is ADD nested `depth` deep, each level adding 1.
std::string nested_add_text(size_t depth) {
  std::string text = "[1,";
  text.reserve(depth * 9 + 8);
  for (size_t i = 0; i < depth; ++i) text += "[24,[";
  text += "1";
  for (size_t i = 0; i < depth; ++i) text += ",1]]";
  return text + "]";
}

// fold(range(doublings), "x", (acc, i) => acc + acc): a string of 2^doublings bytes.
std::string fold_string_text(int doublings) {
  return "[1,[187,[[173,[" + std::to_string(doublings) + "]],\"x\",[69,[[2,[1,2]],[24,[[10,[1]],[10,[1]]]]]]]]]";
}

void nested_terms_memory(benchmark::State &state) {
  const std::string query = nested_add_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    measure_one_query(state, query, static_cast<double>(query.size()));
  }
}

void fold_string_memory(benchmark::State &state) {
  const int doublings = static_cast<int>(state.range(0));
  for (auto _ : state) {
    measure_one_query(state, fold_string_text(doublings), static_cast<double>(size_t{1} << doublings));
  }
}

BENCHMARK(query_memory)
    ->ArgNames({"datum_form", "MB"})
    ->ArgsProduct({{0, 1}, {2, 8, 22}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(nested_terms_memory)
    ->ArgNames({"depth"})
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(fold_string_memory)
    ->ArgNames({"doublings"})
    ->Arg(28)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The server's memory for one large query frame: a START query whose term is a literal array of zeros, about 2, 8
// and 22 MB of text, sent as a MAKE_ARRAY term of bare numbers and as one DATUM term. Each row starts a fresh server,
// waits for it to settle, resets its peak resident size, sends the frame, reads the whole answer and waits for the
// server to settle again. The baseline is the frame's own size: the row's counters are the frame's size, the peak
// and the resting increases of the server's resident size over its size before the query, and both over the frame
// size (the peak ratio should stay below 10, the resting one near 0).
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver_server.hpp"

namespace {

using driver_bench::get_le;
using driver_bench::read_all;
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

// The answer must be one SUCCESS_ATOM of at least the array's text.
void read_atom(int fd, int64_t token, size_t least) {
  char head[12];
  if (!read_all(fd, head, sizeof(head)) || static_cast<int64_t>(get_le(head, 8)) != token)
    throw std::runtime_error("no answer for the token");
  std::string body(get_le(head + 8, 4), '\0');
  if (!read_all(fd, body.data(), body.size()))
    throw std::runtime_error("the answer was cut short");
  if (body.compare(0, 6, "{\"t\":1") != 0 || body.size() < least)
    throw std::runtime_error("unexpected answer: " + body.substr(0, 200));
}

void query_memory(benchmark::State &state) {
  const form_t form = static_cast<form_t>(state.range(0));
  const size_t frame_bytes = static_cast<size_t>(state.range(1)) * 1024 * 1024;
  const std::string query = query_text(form, frame_bytes);
  for (auto _ : state) {
    server_t server(QUILLMOOR_BINARY, "query_memory_bench", password);
    const int fd = driver_bench::connect_to(server.port());
    driver_bench::log_in(fd, password);
    const double before = settled_rss(server.pid());
    reset_peak(server.pid());
    driver_bench::write_all(fd, driver_bench::frame(1, query));
    read_atom(fd, 1, query.size() - 40);
    const double peak = status_bytes(server.pid(), "VmHWM") - before;
    const double resting = settled_rss(server.pid()) - before;
    close(fd);
    state.counters["frame_MB"] = static_cast<double>(query.size()) / megabyte;
    state.counters["peak_MB"] = peak / megabyte;
    state.counters["resting_MB"] = resting / megabyte;
    state.counters["peak_vs_frame"] = peak / static_cast<double>(query.size());
    state.counters["resting_vs_frame"] = resting / static_cast<double>(query.size());
  }
}

BENCHMARK(query_memory)
    ->ArgNames({"datum_form", "MB"})
    ->ArgsProduct({{0, 1}, {2, 8, 22}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

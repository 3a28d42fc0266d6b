// JavaScript in a worker process against the same work done by the query language itself: the sum of the doubles of
// 100,000 numbers, mapped once by r.js("(function(x){return x*2})") and once by x.mul(2), each over a real server
// through its driver port. Rows per second of each, and the ratio of the JavaScript map to the baseline.
// And r.http of a small JSON document served on 127.0.0.1, query after query, against a plain libcurl loop that
// fetches the same document with a fresh handle each time: requests per second of each, and their ratio.
//
// The server is the executable built beside this benchmark, started on a fresh data directory with ports chosen by
// the system and stopped with SIGINT at the end.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "driver_server.hpp"
#include "support/http_stub.hpp"

namespace {

using driver_bench::server_t;

const char *const password = "bench";
constexpr int rows = 100000;

// r.range(n).map(f).sum(): SUM 145, MAP 38, RANGE 173.
std::string summed_map(const std::string &function, int n = rows) {
  return "[1,[145,[[38,[[173,[" + std::to_string(n) + "]]," + function + "]]]],{}]";
}

const std::string js_double = R"js([11,["(function(x){return x*2})"]])js";
// FUNC 69 of variable 1, MUL 26 of VAR 10.
const std::string ql_double = R"js([69,[[2,[1]],[26,[[10,[1]],2]]]])js";
// The sum of 2x for x below rows.
const std::string expected = "{\"t\":1,\"r\":[" + std::to_string(static_cast<long long>(rows) * (rows - 1)) + "]}";

server_t &server() {
  // The HTTP row's document is served on a loopback address.
  static server_t the_server(QUILLMOOR_BINARY, "worker_bench", password, {"--quql-http-allow-local"});
  return the_server;
}

double rows_per_second(const std::string &function, int repeats) {
  const int fd = driver_bench::connect_to(server().port());
  driver_bench::log_in(fd, password);
  // The first query starts the worker.
  driver_bench::write_all(fd, driver_bench::frame(1, summed_map(function, 3)));
  driver_bench::read_answer(fd, 1, "{\"t\":1,\"r\":[6]}");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    driver_bench::write_all(fd, driver_bench::frame(2 + i, summed_map(function)));
    driver_bench::read_answer(fd, 2 + i, expected);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return rows * static_cast<double>(repeats) / seconds;
}

void js_map(benchmark::State &state) {
  for (auto _ : state) {
    const double baseline = rows_per_second(ql_double, 3);
    const double ours = rows_per_second(js_double, 1);
    state.counters["ql_rows_per_s"] = baseline;
    state.counters["js_rows_per_s"] = ours;
    state.counters["js_vs_ql"] = ours / baseline;
  }
}

BENCHMARK(js_map)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int http_requests = 500;
const std::string small_document = "{\"name\":\"small\",\"values\":[1,2,3]}";

size_t keep_body(char *ptr, size_t size, size_t nmemb, void *userdata) {
  static_cast<std::string *>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

double curl_requests_per_second(const std::string &url) {
  curl_global_init(CURL_GLOBAL_SSL);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < http_requests; ++i) {
    CURL *handle = curl_easy_init();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(handle) != CURLE_OK || body != small_document)
      throw std::runtime_error("the plain fetch failed");
    curl_easy_cleanup(handle);
  }
  return http_requests / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double http_term_requests_per_second(const std::string &url) {
  const int fd = driver_bench::connect_to(server().port());
  driver_bench::log_in(fd, password);
  const std::string query = "[1,[153,[\"" + url + "\"]],{}]";
  const std::string answer = "{\"t\":1,\"r\":[{\"name\":\"small\",\"values\":[1,2,3]}]}";
  // The first query starts the worker.
  driver_bench::write_all(fd, driver_bench::frame(1, query));
  driver_bench::read_answer(fd, 1, answer);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < http_requests; ++i) {
    driver_bench::write_all(fd, driver_bench::frame(2 + i, query));
    driver_bench::read_answer(fd, 2 + i, answer);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return http_requests / seconds;
}

void http_fetch(benchmark::State &state) {
  test_support::http_stub_t document([](const test_support::http_stub_request_t &) {
    return test_support::http_stub_t::response(200, "application/json", small_document);
  });
  const std::string url = document.url("/doc");
  for (auto _ : state) {
    const double baseline = curl_requests_per_second(url);
    const double ours = http_term_requests_per_second(url);
    state.counters["curl_requests_per_s"] = baseline;
    state.counters["http_requests_per_s"] = ours;
    state.counters["http_vs_curl"] = ours / baseline;
  }
}

BENCHMARK(http_fetch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

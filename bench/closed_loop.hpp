#pragma once
// One side's client connections, each on a thread of its own in a closed loop: it sends a query, reads the whole
// answer, and sends the next, not waiting for the other connections. The loops run through a warm-up that is not
// counted and then a measured window, in which every query's latency is kept.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace closed_loop {

struct window_t {
  double warmup_seconds;
  double seconds;
};

// The queries that began in the measured window and the latency of each, in nanoseconds.
struct result_t {
  double seconds = 0;
  std::vector<int64_t> latencies_ns;
};

// connect(i) makes connection i and gives its query: one call sends one query, reads its whole answer and throws
// unless it is the right one. at_edge() runs on the calling thread as the measured window opens and as it closes.
// Throws the first failure of a connection, which stops all of them.
inline result_t run(int connections, const std::function<std::function<void()>(int)> &connect, const window_t &window,
                    const std::function<void()> &at_edge) {
  using clock = std::chrono::steady_clock;
  std::vector<std::function<void()>> queries;
  for (int i = 0; i < connections; ++i) queries.push_back(connect(i));
  std::vector<std::vector<int64_t>> latencies(connections);
  std::mutex mutex;
  std::condition_variable failed_changed;
  std::string failure;
  std::atomic<bool> failed{false};
  const clock::time_point opens =
      clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(window.warmup_seconds));
  const clock::time_point closes =
      opens + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(window.seconds));
  const auto fail = [&](const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failed)
      failure = what;
    failed = true;
    failed_changed.notify_all();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      latencies[i].reserve(1 << 16);
      try {
        for (;;) {
          const clock::time_point sent = clock::now();
          if (sent >= closes || failed)
            return;
          queries[i]();
          if (sent >= opens)
            latencies[i].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - sent).count());
        }
      } catch (const std::exception &e) {
        fail(e.what());
      }
    });
  }
  // False if a connection failed before the time.
  const auto wait_until = [&](clock::time_point when) {
    std::unique_lock<std::mutex> lock(mutex);
    return !failed_changed.wait_until(lock, when, [&] { return failed.load(); });
  };
  try {
    if (wait_until(opens)) {
      at_edge();
      if (wait_until(closes))
        at_edge();
    }
  } catch (const std::exception &e) {
    fail(e.what());
  }
  for (std::thread &t : threads) t.join();
  if (failed)
    throw std::runtime_error(failure);
  result_t result;
  result.seconds = window.seconds;
  for (const std::vector<int64_t> &one : latencies)
    result.latencies_ns.insert(result.latencies_ns.end(), one.begin(), one.end());
  return result;
}

}  // namespace closed_loop

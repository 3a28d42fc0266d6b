// The threads of the peers' workers: each makes its session, then all start together.

#include "storage_bench_peers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace storage_bench {

double peer_engine_t::run_workers(int workers, bool, const std::function<void(kv_session_t *, int)> &body) {
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool go = false;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      std::unique_ptr<kv_session_t> own = session();
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++ready;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
      }
      body(own.get(), w);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready == workers; });
  }
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  changed.notify_all();
  for (std::thread &thread : threads) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void peer_failed(const char *engine, const char *what, const std::string &why) {
  fprintf(stderr, "storage_bench: %s: %s: %s\n", engine, what, why.c_str());
  fflush(nullptr);
  std::_Exit(1);
}

}  // namespace storage_bench

// The threads of the peers' workers, each with its session made before they start together, and their failures.

#include "storage_bench_peers.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "threads_together.hpp"

namespace storage_bench {

double peer_engine_t::run_workers(int workers, bool, const std::function<void(kv_session_t *, int)> &body) {
  return run_threads_together(workers, [&](int w) -> std::function<void()> {
    std::shared_ptr<kv_session_t> own = session();
    return [&body, own, w] { body(own.get(), w); };
  });
}

double peer_engine_t::run_session(const std::function<void(peer_session_t *)> &body) {
  const std::unique_ptr<peer_session_t> own = session();
  const auto start = std::chrono::steady_clock::now();
  body(own.get());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void peer_failed(const char *engine, const char *what, const std::string &why) {
  fprintf(stderr, "storage_bench: %s: %s: %s\n", engine, what, why.c_str());
  fflush(nullptr);
  std::_Exit(1);
}

}  // namespace storage_bench

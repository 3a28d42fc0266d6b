// The time for three cluster processes to join into one cluster (the second and the third join the first, the third
// finds the second through the first's routing table) until each is connected to both others: with a cluster
// secret, where every connection first runs the exchange of proofs, beside the same join without one. The row's
// time is the join with the secret; plain_ms is the join without, and vs_plain the ratio of the two.

#include <benchmark/benchmark.h>

#include <chrono>

#include "baseline_ratio.hpp"
#include "cluster_bench_processes.hpp"

namespace {

using cluster_bench::process_t;

// Seconds from the first join to the full mesh of three processes built with the access.
double time_join_of_three(const cluster_access_t &access) {
  process_t a(access), b(access), c(access);
  const auto start = std::chrono::steady_clock::now();
  b.start_join(&a);
  c.start_join(&a);
  process_t *all[] = {&a, &b, &c};
  for (process_t *p : all) {
    for (process_t *q : all) {
      if (p != q)
        p->wait_for(q);
    }
  }
  return seconds_since(start);
}

void BM_join_three(benchmark::State &state) {
  cluster_access_t with_secret;
  with_secret.secret = cluster_secret_t("the benchmark's cluster secret");
  double secret_seconds = 0;
  double plain_seconds = 0;
  run_in_thread_pool(
      [&] {
        for (auto _ : state) {
          const double secret = time_join_of_three(with_secret);
          state.SetIterationTime(secret);
          secret_seconds += secret;
          plain_seconds += time_join_of_three(cluster_access_t());
        }
      },
      2);
  const double n = static_cast<double>(state.iterations());
  state.counters["secret_ms"] = secret_seconds * 1000 / n;
  state.counters["plain_ms"] = plain_seconds * 1000 / n;
  if (plain_seconds > 0)
    state.counters["vs_plain"] = secret_seconds / plain_seconds;
}

BENCHMARK(BM_join_three)->Name("join_three")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Mailbox messages between two cluster processes on loopback ports (two connection managers in this process,
// each with its mailbox service, connected by their cluster runs), beside a plain TCP exchange of the same sizes:
// messages per second one way (every message counted in at the receiver) and round trips (a request answered by a
// reply of the same size). The counter vs_tcp is our time over that of as many exchanges over plain blocking
// sockets: the cost of the cluster layer's framing, threads and coroutines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/archive/stl_types.hpp"
#include "baseline_ratio.hpp"
#include "blocking_tcp_pair.hpp"
#include "cluster_bench_processes.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/timing.hpp"
#include "rpc/mailbox/typed.hpp"

namespace {

using cluster_bench::process_t;
using cluster_bench::with_two_processes;

typedef mailbox_t<void(std::string)> inbox_t;
typedef mailbox_t<void(std::string, inbox_t::address_t)> echo_t;

void BM_mailbox_one_way(benchmark::State &state) {
  const size_t size = state.range(0);
  double ours_seconds = 0;
  with_two_processes([&](process_t *a, process_t *b) {
    const std::string payload(size, 'm');
    int64_t received = 0;
    int64_t wanted = 0;
    cond_t all_arrived;
    inbox_t inbox(&b->mailboxes, [&](const signal_t *, const std::string &) {
      if (++received == wanted)
        all_arrived.pulse();
    });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) send_mailbox(&a->mailboxes, inbox.get_address(), payload);
    wanted = state.iterations();
    if (received < wanted)
      all_arrived.wait_lazily_unordered();
    ours_seconds = seconds_since(start);
  });
  const auto start = std::chrono::steady_clock::now();
  {
    blocking_tcp_pair_t pair(size, 0);
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) pair.exchange();
  }
  state.counters["vs_tcp"] = ours_seconds / seconds_since(start);
  state.counters["messages_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_mailbox_round_trip(benchmark::State &state) {
  const size_t size = state.range(0);
  double ours_seconds = 0;
  with_two_processes([&](process_t *a, process_t *b) {
    const std::string payload(size, 'm');
    echo_t echo(&b->mailboxes, [&](const signal_t *, const std::string &text, const inbox_t::address_t &reply) {
      send_mailbox(&b->mailboxes, reply, text);
    });
    cond_t *waiting = nullptr;
    inbox_t replies(&a->mailboxes, [&](const signal_t *, const std::string &) { waiting->pulse(); });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      cond_t replied;
      waiting = &replied;
      send_mailbox(&a->mailboxes, echo.get_address(), payload, replies.get_address());
      replied.wait_lazily_unordered();
    }
    ours_seconds = seconds_since(start);
  });
  const auto start = std::chrono::steady_clock::now();
  {
    blocking_tcp_pair_t pair(size, size);
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) pair.exchange();
  }
  state.counters["vs_tcp"] = ours_seconds / seconds_since(start);
  state.SetBytesProcessed(state.iterations() * 2 * size);
}

BENCHMARK(BM_mailbox_one_way)->Name("mailbox_one_way")->Arg(64)->Arg(16384)->UseRealTime();
BENCHMARK(BM_mailbox_round_trip)->Name("mailbox_round_trip")->Arg(64)->Arg(16384)->UseRealTime();

}  // namespace

// Mailbox messages between two cluster processes on loopback ports (two connection managers in this process,
// each with its mailbox service, connected by their cluster runs), beside a plain TCP exchange of the same sizes:
// messages per second one way (every message counted in at the receiver) and round trips (a request answered by a
// reply of the same size). The counter vs_tcp is our time over that of as many exchanges over plain blocking
// sockets: the cost of the cluster layer's framing, threads and coroutines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "arch/io/network/address.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "arch/timing.hpp"
#include "baseline_ratio.hpp"
#include "blocking_tcp_pair.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/watchable_variable.hpp"
#include "containers/archive/stl_types.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/typed.hpp"

namespace {

typedef mailbox_t<void(std::string)> inbox_t;
typedef mailbox_t<void(std::string, inbox_t::address_t)> echo_t;

// One process's cluster layer: a connection manager, its mailbox service and its run.
struct process_t {
  process_t() : mailboxes(&cluster, 'M'), heartbeat_timeout_ms(10000) {
    std::unique_ptr<watchable_t<int64_t>> timeout = heartbeat_timeout_ms.get_watchable();
    run.emplace(&cluster, server_id_t::generate_server_id(), std::set<ip_address_t>{ip_address_t("127.0.0.1")},
                peer_address_t(), 0, 0, 0, timeout.get(), [] { return false; });
  }
  ~process_t() { run.reset(); }

  void join(process_t *other) {
    run->join(peer_address_t({host_and_port_t("127.0.0.1", port_t(other->run->get_port()))}), 0);
    cond_t never;
    cluster.get_connections()->run_key_until_satisfied(
        other->cluster.get_me(), [](const connectivity_cluster_t::connection_pair_t *p) { return p != nullptr; },
        &never);
  }

  connectivity_cluster_t cluster;
  mailbox_manager_t mailboxes;
  watchable_variable_t<int64_t> heartbeat_timeout_ms;
  std::optional<connectivity_cluster_t::run_t> run;
};

// Runs `body` with two joined processes on a pool of three threads.
template <class body_t>
void with_two_processes(const body_t &body) {
  run_in_thread_pool(
      [&] {
        process_t a, b;
        a.join(&b);
        body(&a, &b);
      },
      2);
}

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

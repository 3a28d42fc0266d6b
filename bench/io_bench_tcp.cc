// Loopback TCP through our connections beside the same exchange over plain blocking sockets: throughput (1 MiB
// requests answered by one byte) and round-trip latency (64-byte requests and replies). Each pair shares a name
// before the slash (tcp_throughput/ours and tcp_throughput/blocking), so the two lines read as a ratio. Both serve
// on a thread of their own: ours on another event-loop thread, the plain one on a plain thread. The plain side is
// the bare system calls by intent: it is the yardstick.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blocking_tcp_pair.hpp"
#include "core/concurrency/cond_var.hpp"
#include "io/network/tcp_conn.hpp"
#include "io/network/tcp_listener.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"

namespace {

constexpr size_t throughput_request = 1 << 20;
constexpr size_t latency_message = 64;

// Our side: the client writes `request` bytes and reads `reply` bytes per iteration; the server, on event-loop thread
// 0, reads and answers.
void run_ours(benchmark::State &state, size_t request, size_t reply) {
  run_in_thread_pool(
      [&] {
        cond_t server_done;
        linux_throwing_tcp_listener_t listener({ip_address_t("127.0.0.1")}, 0,
                                               [&](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
                                                 {
                                                   on_thread_t there(0);
                                                   std::unique_ptr<linux_tcp_conn_t> conn;
                                                   descriptor->make_conn(&conn);
                                                   cond_t never;
                                                   std::vector<char> in(request), out(reply, 'r');
                                                   try {
                                                     for (;;) {
                                                       conn->read_exactly(in.data(), in.size(), &never);
                                                       conn->write(out.data(), out.size(), &never);
                                                     }
                                                   } catch (const tcp_conn_read_closed_exc_t &) {
                                                   } catch (const tcp_conn_write_closed_exc_t &) {
                                                   }
                                                 }
                                                 server_done.pulse();
                                               });
        cond_t never;
        linux_tcp_conn_t client(ip_address_t("127.0.0.1"), listener.get_port(), &never);
        std::vector<char> out(request, 'q'), in(reply);
        for (auto _ : state) {
          client.write(out.data(), out.size(), &never);
          client.read_exactly(in.data(), in.size(), &never);
        }
        client.shutdown_write();
        server_done.wait_lazily_unordered();
      },
      1);
  state.SetBytesProcessed(state.iterations() * (request + reply));
}

// The same exchange over blocking sockets, served by a plain thread.
void run_blocking(benchmark::State &state, size_t request, size_t reply) {
  blocking_tcp_pair_t pair(request, reply);
  for (auto _ : state) pair.exchange();
  pair.finish();
  state.SetBytesProcessed(state.iterations() * (request + reply));
}

void BM_tcp_throughput_ours(benchmark::State &state) { run_ours(state, throughput_request, 1); }
void BM_tcp_throughput_blocking(benchmark::State &state) { run_blocking(state, throughput_request, 1); }
void BM_tcp_round_trip_ours(benchmark::State &state) { run_ours(state, latency_message, latency_message); }
void BM_tcp_round_trip_blocking(benchmark::State &state) { run_blocking(state, latency_message, latency_message); }

BENCHMARK(BM_tcp_throughput_ours)->Name("tcp_throughput/ours")->UseRealTime();
BENCHMARK(BM_tcp_throughput_blocking)->Name("tcp_throughput/blocking")->UseRealTime();
BENCHMARK(BM_tcp_round_trip_ours)->Name("tcp_round_trip/ours")->UseRealTime();
BENCHMARK(BM_tcp_round_trip_blocking)->Name("tcp_round_trip/blocking")->UseRealTime();

}  // namespace

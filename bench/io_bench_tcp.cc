// Loopback TCP through our connections beside the same exchange over plain blocking sockets: throughput (1 MiB
// requests answered by one byte) and round-trip latency (64-byte requests and replies). Each pair shares a name
// before the slash (tcp_throughput/ours and tcp_throughput/blocking), so the two lines read as a ratio. Both serve
// on a thread of their own: ours on another event-loop thread, the plain one on a plain thread. The plain side is
// the bare system calls by intent: it is the yardstick.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arch/io/network/tcp_conn.hpp"
#include "arch/io/network/tcp_listener.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "concurrency/cond_var.hpp"
#include "threading.hpp"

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

void send_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t res = send(fd, p, n, MSG_NOSIGNAL);
    if (res <= 0)
      abort();
    p += res;
    n -= res;
  }
}

// False when the other end closed.
bool recv_all(int fd, char *p, size_t n) {
  while (n > 0) {
    const ssize_t res = recv(fd, p, n, 0);
    if (res == 0)
      return false;
    if (res < 0)
      abort();
    p += res;
    n -= res;
  }
  return true;
}

void set_nodelay(int fd) {
  const int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
    abort();
}

// The same exchange over blocking sockets, served by a plain thread.
void run_blocking(benchmark::State &state, size_t request, size_t reply) {
  const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(listen_fd, 1) != 0 ||
      getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    abort();
  }
  std::thread server([&] {
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0)
      abort();
    set_nodelay(fd);
    std::vector<char> in(request), out(reply, 'r');
    while (recv_all(fd, in.data(), in.size())) send_all(fd, out.data(), out.size());
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0)
    abort();
  set_nodelay(fd);
  std::vector<char> out(request, 'q'), in(reply);
  for (auto _ : state) {
    send_all(fd, out.data(), out.size());
    if (!recv_all(fd, in.data(), in.size()))
      abort();
  }
  shutdown(fd, SHUT_WR);
  server.join();
  close(fd);
  close(listen_fd);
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

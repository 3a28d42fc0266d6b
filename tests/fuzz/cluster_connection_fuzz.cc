// What a peer sends on the cluster port, from the first byte of the handshake through the tagged messages that
// follow it, fed whole to a node with the cluster layer's services (mailboxes, a semilattice, a directory and a
// directory map) on a loopback connection whose write side the client then closes. The first input byte picks a
// node without a cluster secret or one with a secret (whose exchange of proofs the input then meets). An input
// that begins with the hello gets a fresh server id and peer id, so that no input meets the one before it as a
// connected peer. Whatever the bytes, the process goes on and the node closes the connection by itself. After each
// input the node's run is stopped and started again: its stop waits for every coroutine the input set going, so no
// input meets what an earlier one left running, and memory stays bounded.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/logger.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "io/network/tcp_conn.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/handshake.hpp"
#include "rpc/directory/map_read_manager.hpp"
#include "rpc/directory/read_manager.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "rpc/semilattice/semilattice_manager.hpp"
#include "runtime/threading.hpp"
#include "support/fuzz_support.hpp"
#include "support/pool_thread.hpp"

namespace {

// The offsets of the server id and the peer id in a hello: after the header, the version, and then the server id,
// the architecture, the build mode and the admin password flag.
constexpr size_t server_id_offset = 18 + 8 + 5;
constexpr size_t peer_id_offset = server_id_offset + 16 + 8 + 5 + 8 + 7 + 1;

std::string uuid_bytes(const uuid_u &uuid) { return std::string(reinterpret_cast<const char *>(uuid.data()), 16); }

// A set of numbers joined by union.
struct number_set_t {
  std::set<int32_t> numbers;
};
void semilattice_join(number_set_t *a, const number_set_t &b) { a->numbers.insert(b.numbers.begin(), b.numbers.end()); }
template <cluster_version_t V>
void serialize(write_message_t *wm, const number_set_t &x) {
  serialize<V>(wm, x.numbers);
}
template <cluster_version_t V>
archive_result_t deserialize(read_stream_t *s, number_set_t *x) {
  return deserialize<V>(s, &x->numbers);
}

class discarded_log_t : public thread_log_writer_t {
 public:
  void take_log_message(log_level_t, std::string &&) override {}
};

// A node: the services register before the run starts.
struct node_t {
  explicit node_t(cluster_access_t access_)
      : access(std::move(access_)),
        mailboxes(&cluster, 'M'),
        semilattice(&cluster, 'S', number_set_t()),
        directory(&cluster, 'D'),
        directory_map(&cluster, 'C'),
        inbox(&mailboxes, [](const signal_t *, const std::string &) {}) {
    heartbeat_view = heartbeat_timeout.get_watchable();
    start();
  }
  ~node_t() { run.reset(); }

  // A fresh run on a new port; the one before, if any, first ends with all it was doing.
  void start() {
    run.reset();
    run = std::make_unique<connectivity_cluster_t::run_t>(
        &cluster, server_id_t::generate_server_id(), std::set<ip_address_t>{ip_address_t("127.0.0.1")},
        peer_address_t(), 0, 0, 0, heartbeat_view.get(), [] { return false; }, access);
  }

  cluster_access_t access;
  connectivity_cluster_t cluster;
  mailbox_manager_t mailboxes;
  semilattice_manager_t<number_set_t> semilattice;
  directory_read_manager_t<std::string> directory;
  directory_map_read_manager_t<server_id_t, std::string> directory_map;
  mailbox_t<void(std::string)> inbox;
  watchable_variable_t<int64_t> heartbeat_timeout{10000};
  std::unique_ptr<watchable_t<int64_t>> heartbeat_view;
  std::unique_ptr<connectivity_cluster_t::run_t> run;
};

struct state_t {
  state_t() {
    TLS_set_thread_log_writer(&log);
    plain = std::make_unique<node_t>(cluster_access_t());
    cluster_access_t with_secret;
    with_secret.secret = cluster_secret_t("the fuzzed node's cluster secret");
    secured = std::make_unique<node_t>(with_secret);
  }
  ~state_t() {
    secured.reset();
    plain.reset();
    TLS_set_thread_log_writer(nullptr);
  }
  discarded_log_t log;
  std::unique_ptr<node_t> plain;
  std::unique_ptr<node_t> secured;
};

fuzz::pool_thread_t *pool = nullptr;
state_t *state = nullptr;

const threadnum_t serving_thread(0);

std::string hello() {
  write_message_t wm;
  serialize_hello(&wm, server_id_t::generate_server_id(), false, peer_id_t(generate_uuid()), {});
  return fuzz::written(wm);
}

}  // namespace

// What the node holds while it runs is reachable only from coroutine stacks, which the leak checker does not scan,
// so all of it would look lost; leaks of the cluster layer show in its unit tests, which stop their runs.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The success result, then a routing table with no entries.
  const std::string handshake = hello() + std::string(3, '\0') + std::string(1, '\0');
  number_set_t numbers;
  numbers.numbers = {1, 2, 3};
  fuzz::plant_seeds(
      *argc, *argv,
      {std::string(1, '\0') + handshake + "H", std::string(1, '\0') + handshake + "HHS" + fuzz::bytes_of(numbers),
       std::string(1, '\0') + handshake + "D" + fuzz::bytes_of(std::string("card")),
       std::string(1, '\0') + handshake + "C" + fuzz::bytes_of(uint64_t{1}),
       std::string(1, '\0') + handshake + "M" + fuzz::bytes_of(uint64_t{7}), std::string(1, '\0') + handshake + "Z",
       std::string(1, '\1') + cluster_secured_header + std::string(32, 'n') + std::string(48, 'a')});
  pool = new fuzz::pool_thread_t(2);
  pool->run([] {
    on_thread_t on_serving_thread(serving_thread);
    state = new state_t();
  });
  atexit([] {
    pool->run([] {
      on_thread_t on_serving_thread(serving_thread);
      delete state;
    });
    delete pool;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (input.size() >= peer_id_offset + 16 && input.compare(0, cluster_proto_header.size(), cluster_proto_header) == 0) {
    input.replace(server_id_offset, 16, fuzz::bytes_of(server_id_t::generate_server_id()));
    input.replace(peer_id_offset, 16, uuid_bytes(generate_uuid()));
  }
  bool closed_by_node = true;
  pool->run([&]() {
    on_thread_t on_serving_thread(serving_thread);
    node_t *node = data[0] % 2 == 0 ? state->plain.get() : state->secured.get();
    signal_timer_t give_up(20000);
    linux_tcp_conn_t client(ip_address_t("127.0.0.1"), node->run->get_port(), &give_up);
    try {
      client.write(input.data(), input.size(), &give_up);
    } catch (const tcp_conn_write_closed_exc_t &) {
      // The node may refuse and close before it has read everything.
    }
    client.shutdown_write();
    char buffer[4096];
    try {
      for (;;) client.read_some(buffer, sizeof(buffer), &give_up);
    } catch (const tcp_conn_read_closed_exc_t &) {
    }
    closed_by_node = !give_up.is_pulsed();
    node->start();
  });
  if (!closed_by_node) {
    fuzz::fail("the node kept a cluster connection open after the peer closed its side", input);
  }
  return 0;
}

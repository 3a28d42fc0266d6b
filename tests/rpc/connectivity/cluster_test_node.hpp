#pragma once
// Test helpers for the cluster connection manager: a node (a manager with a run on a loopback port), a handler
// that records the bodies it reads, waits on the connection maps with a time-out, the log lines of every thread of
// the pool, and a fake peer that speaks the handshake byte by byte over a plain TCP connection.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/varint.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "core/timing.hpp"
#include "io/network/tcp_conn.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/message_limits.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "runtime/threading.hpp"
#include "support/captured_log.hpp"

namespace cluster_test {

// Every wait of these tests gives up after this long; none is expected to come near it.
constexpr int64_t wait_limit_ms = 60 * 1000;

// The tag of the test handler; no service of the server uses it.
constexpr uint8_t test_tag = 'X';

// Waits until the calling thread's map of the node holds the peer (or, with present false, does not).
inline void wait_for_peer(connectivity_cluster_t *cluster, const peer_id_t &peer, bool present = true) {
  signal_timer_t limit(wait_limit_ms);
  cluster->get_connections()->run_key_until_satisfied(
      peer, [present](const connectivity_cluster_t::connection_pair_t *p) { return (p != nullptr) == present; },
      &limit);
}

// Waits, within the tests' limit, until the condition holds, looking at it every 10 ms; whether it came to hold.
inline bool wait_until(const std::function<bool()> &condition) {
  signal_timer_t limit(wait_limit_ms);
  while (!condition()) {
    if (limit.is_pulsed()) {
      return false;
    }
    signal_timer_t pause(10);
    pause.wait_lazily_unordered();
  }
  return true;
}

// Records each body: a varint length and that many bytes. A body that cannot be read is a bad message. What
// arrives is carried to the handler's own thread (holding the connection alive on the way), where the tests wait
// for it.
class recording_handler_t : public cluster_message_handler_t, public home_thread_mixin_t {
 public:
  explicit recording_handler_t(connectivity_cluster_t *cluster) : cluster_message_handler_t(cluster, test_tag) {}

  void on_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t keepalive,
                  read_stream_t *stream) override {
    uint64_t size;
    if (deserialize_varint_uint64(stream, &size) != archive_result_t::SUCCESS) {
      throw fake_archive_exc_t();
    }
    std::vector<char> body;
    if (read_bounded_bytes(stream, size, &body) != archive_result_t::SUCCESS) {
      throw fake_archive_exc_t();
    }
    coro_t::spawn_later_ordered(
        [this, keepalive, peer = connection->get_peer_id(), text = std::string(body.begin(), body.end())]() {
          on_thread_t thread_switcher(home_thread());
          received.emplace_back(peer, text);
          count.set_value(received.size());
        });
  }

  void on_local_message(connectivity_cluster_t::connection_t *connection, auto_drainer_t::lock_t keepalive,
                        std::vector<char> &&data) override {
    ++loopback_deliveries;
    cluster_message_handler_t::on_local_message(connection, std::move(keepalive), std::move(data));
  }

  // On the handler's thread: waits until n messages have arrived.
  void wait_for(size_t n) {
    signal_timer_t limit(wait_limit_ms);
    count.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
  }

  std::vector<std::pair<peer_id_t, std::string>> received;
  watchable_variable_t<size_t> count{0};
  int loopback_deliveries = 0;
};

// A manager with a run on 127.0.0.1 and a free port, treating peers as `access` says (which may be changed before
// start()).
class test_node_t {
 public:
  explicit test_node_t(int64_t heartbeat_timeout_ms = 10000)
      : handler(&cluster), server_id(server_id_t::generate_server_id()), heartbeat_timeout(heartbeat_timeout_ms) {}
  // The run goes before the handler.
  ~test_node_t() { run.reset(); }

  // Further handlers are registered between the construction and start().
  void start(bool admin_password = false, int join_delay_secs = 0) {
    std::unique_ptr<watchable_t<int64_t>> view = heartbeat_timeout.get_watchable();
    run = std::make_unique<connectivity_cluster_t::run_t>(
        &cluster, server_id, std::set<ip_address_t>{ip_address_t("127.0.0.1")}, peer_address_t(), join_delay_secs, 0, 0, view.get(),
        [admin_password]() { return admin_password; }, access);
  }

  peer_address_t address() const {
    return peer_address_t(std::set<host_and_port_t>{host_and_port_t("127.0.0.1", port_t(run->get_port()))});
  }

  void join(const test_node_t &other) { run->join(other.address(), 0); }

  connectivity_cluster_t cluster;
  recording_handler_t handler;
  server_id_t server_id;
  watchable_variable_t<int64_t> heartbeat_timeout;
  cluster_access_t access;
  std::unique_ptr<connectivity_cluster_t::run_t> run;
};

// Starts both nodes and joins the first to the second; returns when each sees the other (the two sides register
// the connection each in its own time).
inline void start_joined(test_node_t *a, test_node_t *b) {
  a->start();
  b->start();
  a->join(*b);
  wait_for_peer(&a->cluster, b->cluster.get_me());
  wait_for_peer(&b->cluster, a->cluster.get_me());
}

// The body the recording handler reads.
class body_writer_t : public cluster_send_message_write_callback_t {
 public:
  explicit body_writer_t(std::string body) : body_(std::move(body)) {}
  void write(write_stream_t *stream) override {
    write_message_t wm;
    serialize_varint_uint64(&wm, body_.size());
    wm.append(body_.data(), static_cast<int64_t>(body_.size()));
    guarantee(send_write_message(stream, &wm) == 0);
  }

 private:
  std::string body_;
};

// The log lines of every thread of the pool while it exists; built and destroyed in a coroutine of the pool.
class pool_log_capture_t {
 public:
  pool_log_capture_t() : captures_(get_thread_count()) {
    pmap(get_thread_count(), [this](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      captures_[i] = std::make_unique<test_support::captured_log_t>();
    });
  }
  ~pool_log_capture_t() {
    pmap(get_thread_count(), [this](int64_t i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      captures_[i].reset();
    });
  }

  // The texts logged so far at the level, each thread's in order.
  std::vector<std::string> lines(log_level_t level) {
    std::vector<std::string> out;
    for (int i = 0; i < get_thread_count(); ++i) {
      on_thread_t thread_switcher(static_cast<threadnum_t>(i));
      for (const auto &line : captures_[i]->lines) {
        if (line.first == level) {
          out.push_back(line.second);
        }
      }
    }
    return out;
  }

  size_t count(log_level_t level, const std::string &text) {
    size_t n = 0;
    for (const std::string &line : lines(level)) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  std::vector<std::unique_ptr<test_support::captured_log_t>> captures_;
};

inline std::string u64_string(const std::string &s) { return archive_test::le64(s.size()) + s; }

// The fields of a hello, as a peer would send them; each test changes the ones it is about.
struct hello_fields_t {
  std::string header = "Quillmoor cluster\n";
  std::string version = u64_string("2.3.0");
  std::string server_id;
  std::string arch = u64_string("32bit");
  std::string build_mode = u64_string("release");
  std::string password_flag = std::string(1, '\0');
  std::string peer_id;
  // No own addresses: a varint count of 0.
  std::string addresses = std::string(1, '\0');

  hello_fields_t()
      : server_id(archive_test::uuid_bytes(server_id_t::generate_server_id().get_uuid())),
        peer_id(archive_test::uuid_bytes(generate_uuid())) {}

  std::string bytes() const { return prefix(8); }

  // The first n fields.
  std::string prefix(size_t n) const {
    const std::string fields[] = {header, version, server_id, arch, build_mode, password_flag, peer_id, addresses};
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out += fields[i];
    }
    return out;
  }
};

inline peer_id_t peer_id_from_bytes(const std::string &bytes) {
  uuid_u uuid;
  guarantee(bytes.size() == uuid_u::static_size);
  memcpy(uuid.data(), bytes.data(), uuid_u::static_size);
  return peer_id_t(uuid);
}

// The success result: code 0 and two empty strings.
inline std::string success_result_bytes() { return std::string(3, '\0'); }
// A routing table with no entries.
inline std::string empty_routing_table_bytes() { return std::string(1, '\0'); }

// A plain TCP connection to a node's cluster port, for speaking to it byte by byte.
class fake_peer_t {
 public:
  explicit fake_peer_t(int port) : conn_(new linux_tcp_conn_t(ip_address_t("127.0.0.1"), port, &never_)) {}
  explicit fake_peer_t(std::unique_ptr<linux_tcp_conn_t> conn) : conn_(std::move(conn)) {}

  void send(const std::string &bytes) {
    try {
      conn_->write(bytes.data(), bytes.size(), &never_);
    } catch (const tcp_conn_write_closed_exc_t &) {
      // The node closed first; what it did is what the test looks at.
    }
  }

  // Exactly n bytes, or what arrived before the node closed the connection.
  std::string read(size_t n) {
    std::string out;
    char c;
    try {
      while (out.size() < n) {
        conn_->read_exactly(&c, 1, &never_);
        out.push_back(c);
      }
    } catch (const tcp_conn_read_closed_exc_t &) {
    }
    return out;
  }

  // Everything until the node closes the connection (or the time limit).
  std::string read_to_end() {
    signal_timer_t limit(wait_limit_ms);
    std::string out;
    char buf[4096];
    try {
      while (true) {
        const size_t n = conn_->read_some(buf, sizeof(buf), &limit);
        out.append(buf, n);
      }
    } catch (const tcp_conn_read_closed_exc_t &) {
    }
    EXPECT_FALSE(limit.is_pulsed()) << "the node kept the connection open";
    return out;
  }

  void close_write() { conn_->shutdown_write(); }

  // A node's whole hello: its own addresses are one entry, 127.0.0.1 and the port.
  std::string read_hello() { return read(hello_size); }
  static constexpr size_t hello_size = 18 + 13 + 16 + 13 + 15 + 1 + 16 + 1 + 1 + 9 + 2;
  // A node's routing table when it knows no other peer: its own entry.
  static constexpr size_t lone_routing_table_size = 1 + 16 + 1 + 1 + 9 + 2;

  // Speaks a whole successful handshake with the fields given, to a node that knows no other peer; returns the
  // node's hello.
  std::string handshake(const hello_fields_t &fields) {
    const std::string hello = read_hello();
    send(fields.bytes() + success_result_bytes() + empty_routing_table_bytes());
    EXPECT_EQ(success_result_bytes(), read(3));
    routing_table = read(lone_routing_table_size);
    return hello;
  }

  // The routing table the node sent in the last handshake.
  std::string routing_table;

  linux_tcp_conn_t *conn() { return conn_.get(); }

 private:
  cond_t never_;
  std::unique_ptr<linux_tcp_conn_t> conn_;
};

}  // namespace cluster_test

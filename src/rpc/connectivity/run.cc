// The cluster run: the listener on the cluster port, outgoing joins with their staggered attempts, the handshake
// of every connection, and the hand-over of a handshaken connection to its serving thread and receive loop.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/stl_types.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/log_rate_limit.hpp"
#include "base/logger.hpp"
#include "base/random.hpp"
#include "base/utils.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/cross_thread_watchable.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/semaphore.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "io/network/network_errors.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/connectivity/handshake.hpp"
#include "rpc/connectivity/heartbeat.hpp"
#include "runtime/coroutines.hpp"

namespace {

// A handshake that has not finished in this time is given up.
constexpr int64_t handshake_deadline_ms = 30 * 1000;
// Accepted connections beyond this many handshakes at once, in all or from one address, are closed at once; so
// that the sockets of one address cannot keep the others' from being handshaken.
constexpr int max_handshakes_in_progress = 256;
constexpr int max_handshakes_in_progress_per_address = 8;
// The most lines a second of each kind that peers' connections can cause.
constexpr int64_t peer_log_interval_ms = 10 * 1000;
// Attempts at the addresses of one peer start this far apart, or when the one before ends.
constexpr int64_t join_attempt_stagger_ms = 1000;
// Two servers that join each other at once can each refuse their own join's connection as a second one while the
// other's is in its handshake, which the other side refuses in turn, so that neither is made: a join refused so
// waits for that other connection, and when it ends unmade dials again, this many times, each after a random pause
// of up to the given time, so that the two sides' next attempts do not meet again.
constexpr int twin_join_retries = 3;
constexpr int twin_join_pause_ms = 250;
constexpr int64_t twin_wait_poll_ms = 10;

void close_both_halves(tcp_conn_stream_t *conn) {
  if (conn->is_read_open()) {
    conn->shutdown_read();
  }
  if (conn->is_write_open()) {
    conn->shutdown_write();
  }
}

// Closes the connection when the signal it watches is pulsed.
class cluster_conn_closing_subscription_t : public signal_t::subscription_t {
 public:
  explicit cluster_conn_closing_subscription_t(tcp_conn_stream_t *conn) : conn_(conn) {}
  void run() override { close_both_halves(conn_); }

 private:
  tcp_conn_stream_t *conn_;
};

// The host names of a received address list joined by ", ", and "s" when there is more than one.
std::string join_host_names(const std::set<host_and_port_t> &hosts) {
  std::string text;
  for (const host_and_port_t &host : hosts) {
    if (!text.empty()) {
      text += ", ";
    }
    text += host.host();
  }
  return text;
}
const char *host_plural(const std::set<host_and_port_t> &hosts) { return hosts.size() > 1 ? "s" : ""; }

// The key of the per-address count: a connection whose address cannot be read counts as the unspecified address.
ip_address_t remote_address_key(bool remote_known, const ip_and_port_t &remote) {
  return remote_known ? remote.ip() : ip_address_t::any(AF_INET);
}

std::string peer_address_text(const peer_address_t &address) {
  printf_buffer_t buf;
  debug_print(&buf, address);
  return buf.c_str();
}

}  // namespace

// The two sentries hold a connection's entries in the run's tables. They are members of the run's state, a class
// with linkage, so they are not in the anonymous namespace.

// Inserts a value into a set for the life of the sentry.
template <class T>
class set_insertion_sentry_t {
 public:
  set_insertion_sentry_t() : set_(nullptr) {}
  ~set_insertion_sentry_t() {
    if (set_ != nullptr) {
      set_->erase(value_);
    }
  }
  void reset(std::set<T> *set, const T &value) {
    guarantee(set_ == nullptr);
    guarantee(set->insert(value).second);
    set_ = set;
    value_ = value;
  }

 private:
  std::set<T> *set_;
  T value_;
};

template <class K, class V>
class map_insertion_sentry_t {
 public:
  map_insertion_sentry_t() : map_(nullptr) {}
  ~map_insertion_sentry_t() {
    if (map_ != nullptr) {
      map_->erase(key_);
    }
  }
  void reset(std::map<K, V> *map, const K &key, const V &value) {
    guarantee(map_ == nullptr);
    guarantee(map->emplace(key, value).second);
    map_ = map;
    key_ = key;
  }

 private:
  std::map<K, V> *map_;
  K key_;
};

namespace {

// Binds the port; a failure is reported as the listener reports one.
std::unique_ptr<linux_tcp_port_reservation_t> reserve_port(const std::set<ip_address_t> &local_addresses, int port) {
  try {
    return std::make_unique<linux_tcp_port_reservation_t>(local_addresses, port);
  } catch (const tcp_socket_exc_t &) {
    throw address_in_use_exc_t("localhost", port);
  }
}

}  // namespace

class connectivity_cluster_t::run_t::impl_t {
 public:
  impl_t(run_t *run, const server_id_t &server_id, const std::set<ip_address_t> &local_addresses,
         const peer_address_t &canonical_addresses, int join_delay_secs, int port, int client_port,
         watchable_t<int64_t> *heartbeat_timeout_ms, admin_password_check_t admin_password_check,
         cluster_access_t access);
  ~impl_t();

  void join(const peer_address_t &address, int join_delay_secs) {
    auto_drainer_t::lock_t lock(&drainer_, auto_drainer_t::lock_t::throw_if_draining);
    coro_t::spawn_sometime([this, address, join_delay_secs, lock]() {
      join_blocking(address, std::nullopt, join_delay_secs, lock);
    });
  }

  int get_port() const { return listener_port_; }

  std::set<host_and_port_t> get_canonical_addresses() const { return routing_table_.at(parent_->get_me()).hosts(); }

 private:
  // What the handshake leaves for the rest of the connection's life: the peer it met and the entries that stand
  // for it in the run's tables.
  struct handshake_outcome_t {
    peer_id_t peer_id;
    server_id_t server_id;
    peer_address_t peer_address;
    set_insertion_sentry_t<server_id_t> connected_server;
    map_insertion_sentry_t<peer_id_t, peer_address_t> routing_entry;
    // The server whose other connection made the handshake refuse this one.
    std::optional<server_id_t> refused_as_second;
  };

  void on_new_connection(std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor);
  void join_blocking(const peer_address_t &address, std::optional<peer_id_t> expected_id, int join_delay_secs,
                     auto_drainer_t::lock_t drainer_lock);
  void connect_to_peer(const peer_address_t &address, size_t index, std::optional<peer_id_t> expected_id,
                       int join_delay_secs, static_semaphore_t *attempt_semaphore, bool *successful_join,
                       auto_drainer_t::lock_t drainer_lock);
  // For a join, *lost_twin (when not null) is set to the server whose other connection made the handshake refuse
  // this one.
  void handle(std::unique_ptr<linux_tcp_conn_t> tcp_conn, std::optional<peer_id_t> expected_id,
              std::optional<peer_address_t> expected_address, auto_drainer_t::lock_t drainer_lock,
              bool *successful_join, int join_delay_secs, std::optional<server_id_t> *lost_twin = nullptr);
  // The exchange up to the start of the joins to the peer's peers; false when the connection is to end.
  bool run_handshake(keepalive_tcp_conn_stream_t *conn, const std::string &peer_name, bool remote_is_loopback,
                     cluster_role_t role, const std::optional<peer_id_t> &expected_id,
                     const std::optional<peer_address_t> &expected_address, const auto_drainer_t::lock_t &drainer_lock,
                     bool *successful_join, int join_delay_secs, handshake_outcome_t *outcome);

  // Step 0 with a secret: true when the peer proved it, with its server id in *proven_id.
  bool check_secret(keepalive_tcp_conn_stream_t *conn, const std::string &peer_name, cluster_role_t role,
                    const auto_drainer_t::lock_t &drainer_lock, server_id_t *proven_id);
  void log_refused(const std::string &peer_name);
  void log_invalid_header(const std::string &peer_name);
  bool read_header(read_stream_t *conn, const std::string &peer_name);
  bool read_hello_string(read_stream_t *conn, const std::string &peer_name, std::string *out);
  template <class T, class reader_t>
  bool deserialize_and_check(read_stream_t *conn, const std::string &peer_name, T *out, const reader_t &reader);
  void fail_handshake(write_stream_t *conn, const std::string &peer_name, const handshake_result_t &result,
                      bool send);

  run_t *const run_;
  connectivity_cluster_t *const parent_;
  const server_id_t server_id_;
  std::set<server_id_t> connected_servers_;
  // The servers of connected_servers_ whose handshake has passed.
  std::set<server_id_t> made_servers_;
  std::vector<peer_address_t> attempt_table_;
  std::map<peer_id_t, peer_address_t> routing_table_;
  mutex_t routing_table_mutex_;
  std::unique_ptr<linux_tcp_port_reservation_t> port_reservation_;
  const int listener_port_;
  const int client_port_;
  const int join_delay_secs_;
  std::unique_ptr<connection_t> connection_to_ourself_;
  std::unique_ptr<watchable_t<int64_t>> heartbeat_timeout_ms_;
  const admin_password_check_t admin_password_check_;
  const cluster_access_t access_;
  log_rate_limit_t refusal_log_limit_;
  // Anything that connects to the cluster port can send a header that is not ours.
  log_rate_limit_t invalid_header_log_limit_;
  log_rate_limit_t handshake_cap_log_limit_;
  int handshakes_in_progress_;
  // The accepted handshakes in progress by the remote address.
  std::map<ip_address_t, int> handshakes_by_address_;
  auto_drainer_t drainer_;
  std::unique_ptr<linux_throwing_tcp_listener_t> listener_;
};

connectivity_cluster_t::run_t::impl_t::impl_t(run_t *run, const server_id_t &server_id,
                                              const std::set<ip_address_t> &local_addresses,
                                              const peer_address_t &canonical_addresses, int join_delay_secs, int port,
                                              int client_port, watchable_t<int64_t> *heartbeat_timeout_ms,
                                              admin_password_check_t admin_password_check, cluster_access_t access)
    : run_(run),
      parent_(run->get_parent()),
      server_id_(server_id),
      port_reservation_(reserve_port(local_addresses, port)),
      listener_port_(port_reservation_->get_port()),
      client_port_(client_port),
      join_delay_secs_(join_delay_secs),
      heartbeat_timeout_ms_(heartbeat_timeout_ms->clone()),
      admin_password_check_(std::move(admin_password_check)),
      access_(std::move(access)),
      refusal_log_limit_(peer_log_interval_ms),
      invalid_header_log_limit_(peer_log_interval_ms),
      handshake_cap_log_limit_(peer_log_interval_ms),
      handshakes_in_progress_(0) {
  // What peers are told to reach this server by.
  std::set<host_and_port_t> own_hosts;
  if (!canonical_addresses.hosts().empty()) {
    for (const host_and_port_t &host : canonical_addresses.hosts()) {
      own_hosts.insert(host.port().value() == 0 ? host_and_port_t(host.host(), port_t(listener_port_)) : host);
    }
  } else {
    const std::set<ip_address_t> addresses = local_addresses.empty() ? get_machine_ip_addresses() : local_addresses;
    for (const ip_address_t &address : addresses) {
      own_hosts.insert(host_and_port_t(address.to_string(), port_t(listener_port_)));
    }
  }
  const peer_address_t own_address(own_hosts);

  guarantee(parent_->current_run_ == nullptr);
  parent_->current_run_ = run_;
  routing_table_.emplace(parent_->get_me(), own_address);
  connection_to_ourself_ = std::make_unique<connection_t>(run_, parent_->get_me(), server_id_, nullptr, own_address);

  listener_ = std::make_unique<linux_throwing_tcp_listener_t>(
      port_reservation_.get(),
      [this](std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) { on_new_connection(descriptor); });
}

connectivity_cluster_t::run_t::impl_t::~impl_t() {
  listener_.reset();
  drainer_.drain();
  connection_to_ourself_.reset();
  routing_table_.erase(parent_->get_me());
  guarantee(parent_->current_run_ == run_);
  parent_->current_run_ = nullptr;
}

void connectivity_cluster_t::run_t::impl_t::on_new_connection(
    std::unique_ptr<linux_tcp_conn_descriptor_t> &descriptor) {
  auto_drainer_t::lock_t lock;
  try {
    lock = auto_drainer_t::lock_t(&drainer_, auto_drainer_t::lock_t::throw_if_draining);
  } catch (const interrupted_exc_t &) {
    return;
  }
  std::unique_ptr<linux_tcp_conn_t> tcp_conn;
  descriptor->make_conn(&tcp_conn);
  ip_and_port_t remote;
  const bool remote_known = tcp_conn->getpeername(&remote);
  const auto from_address = handshakes_by_address_.find(remote_address_key(remote_known, remote));
  if (handshakes_in_progress_ >= max_handshakes_in_progress ||
      (from_address != handshakes_by_address_.end() &&
       from_address->second >= max_handshakes_in_progress_per_address)) {
    log_rate_limited(&handshake_cap_log_limit_, log_level_warn,
                     "Too many cluster handshakes in progress, closing the connection from %s.",
                     remote_known ? remote.to_string().c_str() : "(unknown)");
    return;
  }
  handle(std::move(tcp_conn), std::nullopt, std::nullopt, lock, nullptr, join_delay_secs_);
}

void connectivity_cluster_t::run_t::impl_t::join_blocking(const peer_address_t &address,
                                                          std::optional<peer_id_t> expected_id, int join_delay_secs,
                                                          auto_drainer_t::lock_t drainer_lock) {
  if (std::find(attempt_table_.begin(), attempt_table_.end(), address) != attempt_table_.end()) {
    return;
  }
  attempt_table_.push_back(address);
  guarantee(address.ips().size() > 0);

  const size_t n = address.ips().size();
  static_semaphore_t attempt_semaphore(static_cast<int64_t>(n));
  attempt_semaphore.lock_now(static_cast<int64_t>(n) - 1);
  bool successful_join = false;
  pmap(static_cast<int64_t>(n), [&](int64_t i) {
    connect_to_peer(address, static_cast<size_t>(i), expected_id, join_delay_secs, &attempt_semaphore,
                    &successful_join, drainer_lock);
  });

  // The address may compare equal to others, so the first equal entry goes, which is as good as this one.
  attempt_table_.erase(std::find(attempt_table_.begin(), attempt_table_.end(), address));
}

void connectivity_cluster_t::run_t::impl_t::connect_to_peer(const peer_address_t &address, size_t index,
                                                            std::optional<peer_id_t> expected_id,
                                                            int join_delay_secs,
                                                            static_semaphore_t *attempt_semaphore,
                                                            bool *successful_join,
                                                            auto_drainer_t::lock_t drainer_lock) {
  // The first attempt waits only for its unit, which is free; the others also for their turn.
  signal_timer_t stagger;
  if (index > 0) {
    stagger.start(static_cast<int64_t>(index) * join_attempt_stagger_ms);
  }
  try {
    wait_any_t stagger_or_stop(&stagger, drainer_lock.get_drain_signal());
    attempt_semaphore->co_lock_interruptible(&stagger_or_stop, 1);
    // Holding the unit that an earlier attempt released, or going on at the stagger's time without one.
  } catch (const interrupted_exc_t &) {
    if (drainer_lock.get_drain_signal()->is_pulsed()) {
      return;
    }
  }

  auto it = address.ips().begin();
  std::advance(it, index);
  const ip_and_port_t target = *it;

  try {
    for (int retry = 0; !*successful_join; ++retry) {
      std::optional<server_id_t> lost_twin;
      std::unique_ptr<linux_tcp_conn_t> tcp_conn(new linux_tcp_conn_t(
          target.ip(), target.port().value(), drainer_lock.get_drain_signal(), client_port_));
      if (*successful_join) {
        break;
      }
      handle(std::move(tcp_conn), expected_id, address, drainer_lock, successful_join, join_delay_secs, &lost_twin);
      if (!lost_twin.has_value() || retry == twin_join_retries) {
        break;
      }
      signal_timer_t limit(handshake_deadline_ms);
      wait_any_t limit_or_stop(&limit, drainer_lock.get_drain_signal());
      while (connected_servers_.count(*lost_twin) != 0 && made_servers_.count(*lost_twin) == 0 &&
             !limit_or_stop.is_pulsed()) {
        sleep_interruptible(twin_wait_poll_ms, drainer_lock.get_drain_signal());
      }
      if (connected_servers_.count(*lost_twin) != 0) {
        break;
      }
      sleep_interruptible(1 + randint(twin_join_pause_ms), drainer_lock.get_drain_signal());
    }
  } catch (const linux_tcp_conn_t::connect_failed_exc_t &) {
    // The next address is tried.
  } catch (const interrupted_exc_t &) {
    // The run is stopping.
  }
  attempt_semaphore->unlock(1);
}

void connectivity_cluster_t::run_t::impl_t::handle(std::unique_ptr<linux_tcp_conn_t> tcp_conn,
                                                   std::optional<peer_id_t> expected_id,
                                                   std::optional<peer_address_t> expected_address,
                                                   auto_drainer_t::lock_t drainer_lock, bool *successful_join,
                                                   int join_delay_secs, std::optional<server_id_t> *lost_twin) {
  ip_and_port_t remote;
  const bool remote_known = tcp_conn->getpeername(&remote);
  const std::string peer_name = remote_known ? remote.to_string() : "(unknown)";
  const bool remote_is_loopback = remote_known && remote.ip().is_loopback();
  keepalive_tcp_conn_stream_t conn_stream(tcp_conn.release());
  keepalive_tcp_conn_stream_t *conn = &conn_stream;

  cluster_conn_closing_subscription_t closer(conn);
  closer.reset(drainer_lock.get_drain_signal());

  handshake_outcome_t outcome;
  {
    // Accepted handshakes count by their address too; the count is touched only here and in on_new_connection,
    // without a wait between the test there and the increment here.
    const bool accepted = !expected_address.has_value();
    const ip_address_t address_key = remote_address_key(remote_known, remote);
    ++handshakes_in_progress_;
    if (accepted) {
      ++handshakes_by_address_[address_key];
    }
    signal_timer_t deadline(handshake_deadline_ms);
    cluster_conn_closing_subscription_t deadline_closer(conn);
    deadline_closer.reset(&deadline);
    const bool ok = run_handshake(conn, peer_name, remote_is_loopback,
                                  accepted ? cluster_role_t::accepting : cluster_role_t::joining, expected_id,
                                  expected_address, drainer_lock, successful_join, join_delay_secs, &outcome);
    --handshakes_in_progress_;
    if (accepted) {
      auto it = handshakes_by_address_.find(address_key);
      if (--it->second == 0) {
        handshakes_by_address_.erase(it);
      }
    }
    if (deadline.is_pulsed()) {
      logWRN("The cluster handshake with %s did not finish within %d seconds, closing connection.",
             peer_name.c_str(), static_cast<int>(handshake_deadline_ms / 1000));
      return;
    }
    if (!ok) {
      if (lost_twin != nullptr)
        *lost_twin = outcome.refused_as_second;
      return;
    }
  }
  if (access_.warn_at_every_join) {
    logERR(
        "Server %s (%s) joined through a cluster port that is open beyond this machine, and no cluster secret is "
        "set: any process that reaches the port can join and change users and permissions. Give every server "
        "and proxy the same --cluster-secret-file.",
        outcome.server_id.print().c_str(), peer_name.c_str());
  }

  set_insertion_sentry_t<server_id_t> made;
  made.reset(&made_servers_, outcome.server_id);

  closer.reset();
  thread_allocation_t chosen_thread(&parent_->thread_allocator_);
  const threadnum_t thread = chosen_thread.get_thread();
  cross_thread_signal_t mirrored_drain(drainer_lock.get_drain_signal(), thread);
  cross_thread_watchable_variable_t<int64_t> heartbeat_timeout(heartbeat_timeout_ms_.get(), thread);
  std::unique_ptr<watchable_t<int64_t>> heartbeat_view = heartbeat_timeout.get_watchable();
  {
    tcp_conn_stream_rethreader_t unregister(conn, -1);
    on_thread_t thread_switcher(thread);
    tcp_conn_stream_rethreader_t reregister(conn, thread);
    closer.reset(&mirrored_drain);

    if (join_delay_secs > 0) {
      logINF("Delaying the join with server %s for %d seconds.", outcome.server_id.print().c_str(), join_delay_secs);
      try {
        sleep_interruptible(static_cast<int64_t>(join_delay_secs) * 1000, &mirrored_drain);
      } catch (const interrupted_exc_t &) {
        // The socket is being closed; the receive loop ends at once.
      }
    }

    {
      connection_t connection(run_, outcome.peer_id, outcome.server_id, conn, outcome.peer_address);
      {
        heartbeat_manager_t heartbeat(&connection, peer_name, auto_drainer_t::lock_t(connection.drainers_.get()),
                                      std::move(heartbeat_view));
        parent_->run_receive_loop(&connection);
      }
    }
    // The receive loop ended by closing both halves, so leaving this thread waits only for the write coroutine to
    // drop what senders still queued, even when the peer had stopped reading.
    closer.reset();
  }
}

bool connectivity_cluster_t::run_t::impl_t::run_handshake(
    keepalive_tcp_conn_stream_t *conn, const std::string &peer_name, bool remote_is_loopback, cluster_role_t role,
    const std::optional<peer_id_t> &expected_id, const std::optional<peer_address_t> &expected_address,
    const auto_drainer_t::lock_t &drainer_lock, bool *successful_join, int join_delay_secs,
    handshake_outcome_t *outcome) {
  // 0. With a secret, nothing of the hello goes out before the peer proved it.
  server_id_t proven_id;
  if (access_.secret && !check_secret(conn, peer_name, role, drainer_lock, &proven_id)) {
    return false;
  }

  // 1. The whole hello, before anything is read.
  {
    write_message_t wm;
    serialize_hello(&wm, server_id_, admin_password_check_(), parent_->get_me(),
                    routing_table_.at(parent_->get_me()).hosts());
    if (send_write_message(conn, &wm) != 0) {
      return false;
    }
  }

  // 2. The header.
  if (!read_header(conn, peer_name)) {
    return false;
  }

  // 3. The version.
  std::string remote_version;
  if (!read_hello_string(conn, peer_name, &remote_version)) {
    return false;
  }
  if (!resolve_peer_version(remote_version)) {
    const handshake_result_t result = handshake_result_t::error(
        handshake_result_code_t::UNRECOGNIZED_VERSION,
        strprintf("local: %s, remote: %s", cluster_version_string.c_str(), remote_version.c_str()));
    fail_handshake(conn, peer_name, result, peer_version_understands_refusal(remote_version));
    return false;
  }

  // 4. The server id; one connection per server.
  server_id_t remote_server_id;
  if (!deserialize_and_check(conn, peer_name, &remote_server_id,
                             [](read_stream_t *s, server_id_t *id) { return deserialize<cluster_version_t::CLUSTER>(s, id); })) {
    return false;
  }
  if (access_.secret && remote_server_id != proven_id) {
    log_refused(peer_name);
    return false;
  }
  if (connected_servers_.count(remote_server_id) != 0) {
    if (remote_server_id != server_id_) {
      logINF("Rejected a connection from server %s since one is open already.", remote_server_id.print().c_str());
      outcome->refused_as_second = remote_server_id;
    }
    return false;
  }
  outcome->connected_server.reset(&connected_servers_, remote_server_id);

  // 5. The architecture.
  std::string remote_arch;
  if (!read_hello_string(conn, peer_name, &remote_arch)) {
    return false;
  }
  if (remote_arch != cluster_arch_bitsize) {
    const handshake_result_t result = handshake_result_t::error(
        handshake_result_code_t::INCOMPATIBLE_ARCHITECTURE,
        strprintf("local: %s, remote: %s", cluster_arch_bitsize.c_str(), remote_arch.c_str()));
    fail_handshake(conn, peer_name, result, true);
    return false;
  }

  // 6. The build mode: a difference is only worth a line.
  std::string remote_build_mode;
  if (!read_hello_string(conn, peer_name, &remote_build_mode)) {
    return false;
  }
  if (remote_build_mode != cluster_build_mode) {
    logWRN("Connecting nodes with different build modes, local: %s, remote: %s", cluster_build_mode.c_str(),
           sanitize_for_log(remote_build_mode).c_str());
  }

  // 7. The admin password flag: a server without a password does not join a cluster that has one.
  const bool own_password = admin_password_check_();
  bool remote_password;
  if (!deserialize_and_check(conn, peer_name, &remote_password,
                             [](read_stream_t *s, bool *b) { return deserialize_universal(s, b); })) {
    return false;
  }
  if (!own_password && remote_password) {
    const handshake_result_t result = handshake_result_t::error(
        handshake_result_code_t::NO_ADMIN_PASSWORD,
        "The remote peer has an admin password configured, but we don't. Connecting to it could make the cluster "
        "insecure. You can run this server with the `--initial-password auto` option to allow joining the "
        "password-protected cluster.");
    fail_handshake(conn, peer_name, result, true);
    return false;
  }

  // 8, 9. The peer id and the peer's own addresses.
  peer_id_t remote_peer_id;
  if (!deserialize_and_check(conn, peer_name, &remote_peer_id,
                             [](read_stream_t *s, peer_id_t *id) { return deserialize<cluster_version_t::CLUSTER>(s, id); })) {
    return false;
  }
  std::set<host_and_port_t> remote_hosts;
  {
    limited_read_stream_t limited(conn, max_handshake_table_size);
    if (!deserialize_and_check(&limited, peer_name, &remote_hosts,
                               [](read_stream_t *s, std::set<host_and_port_t> *h) { return deserialize<cluster_version_t::CLUSTER>(s, h); })) {
      return false;
    }
  }

  // 10, 11. Our answer, then theirs.
  {
    write_message_t wm;
    serialize_handshake_result(&wm, handshake_result_t::success());
    if (send_write_message(conn, &wm) != 0) {
      return false;
    }
  }
  handshake_result_t remote_result = handshake_result_t::success();
  {
    limited_read_stream_t limited(conn, max_handshake_table_size);
    if (!deserialize_and_check(&limited, peer_name, &remote_result, deserialize_handshake_result)) {
      return false;
    }
  }
  if (remote_result.get_code() != handshake_result_code_t::SUCCESS) {
    logWRN("Remote node refused to connect with us, peer: %s, reason: \"%s\"", peer_name.c_str(),
           sanitize_for_log(remote_result.get_error_reason()).c_str());
    return false;
  }

  // 12. The peer's addresses, resolved.
  try {
    outcome->peer_address = peer_address_t(remote_hosts);
  } catch (const host_lookup_exc_t &) {
    logERR(
        "Connected to peer with unresolvable hostname%s: %s, closing connection.  Consider using the "
        "'--canonical-address' launch option.",
        host_plural(remote_hosts), sanitize_for_log(join_host_names(remote_hosts)).c_str());
    return false;
  }

  // 13-16. Who the peer is.
  if (remote_peer_id == parent_->get_me()) {
    return false;
  }
  if (remote_peer_id.is_nil()) {
    logERR("Received nil peer id from %s, closing connection.", peer_name.c_str());
    return false;
  }
  if (expected_id && remote_peer_id != *expected_id) {
    if (!remote_is_loopback) {
      logERR("Received inconsistent routing information (wrong ID) from %s, closing connection.", peer_name.c_str());
    }
    return false;
  }
  if (expected_address && !peer_addresses_may_match(*expected_address, outcome->peer_address)) {
    logERR(
        "Received inconsistent routing information (wrong address) from %s (%s), closing connection.  Consider "
        "using the '--canonical-address' launch option.",
        peer_name.c_str(),
        sanitize_for_log("expected_address = " + peer_address_text(*expected_address) +
                         ", other_peer_addr = " + peer_address_text(outcome->peer_address))
            .c_str());
    return false;
  }

  // 17. The routing check and the exchange of tables; the side with the greater peer id checks first.
  auto check_and_copy = [&](routing_table_message_t *copy) {
    mutex_t::acq_t acq(&routing_table_mutex_, false);
    if (routing_table_.count(remote_peer_id) != 0) {
      return false;
    }
    for (const auto &entry : routing_table_) {
      copy->emplace(entry.first, entry.second.hosts());
    }
    outcome->routing_entry.reset(&routing_table_, remote_peer_id, outcome->peer_address);
    return true;
  };
  auto send_table = [&](const routing_table_message_t &copy) {
    write_message_t wm;
    serialize_routing_table(&wm, copy);
    return send_write_message(conn, &wm) == 0;
  };
  routing_table_message_t received_table;
  auto receive_table = [&]() {
    limited_read_stream_t limited(conn, max_handshake_table_size);
    return deserialize_and_check(&limited, peer_name, &received_table, deserialize_routing_table);
  };
  routing_table_message_t own_table;
  if (remote_peer_id.get_uuid() < parent_->get_me().get_uuid()) {
    if (!check_and_copy(&own_table) || !send_table(own_table) || !receive_table()) {
      return false;
    }
  } else {
    if (!receive_table() || !check_and_copy(&own_table) || !send_table(own_table)) {
      return false;
    }
  }

  // 18. One successful join per join.
  if (successful_join != nullptr) {
    if (*successful_join) {
      logWRN("Somehow ended up with two successful joins to a peer, closing one");
      return false;
    }
    *successful_join = true;
  }

  // 19. Join the peer's peers.
  if (!drainer_lock.get_drain_signal()->is_pulsed()) {
    for (const auto &entry : received_table) {
      if (routing_table_.count(entry.first) != 0) {
        continue;
      }
      try {
        const peer_address_t address(entry.second);
        if (address.ips().empty()) {
          continue;
        }
        coro_t::spawn_sometime([this, address, id = entry.first, join_delay_secs, lock = drainer_lock]() {
          join_blocking(address, id, join_delay_secs, lock);
        });
      } catch (const host_lookup_exc_t &) {
        logERR(
            "Informed of peer with unresolvable hostname%s: %s. We will not be able to connect to this peer, which "
            "could result in diminished availability.  Consider using the '--canonical-address' launch option.",
            host_plural(entry.second), sanitize_for_log(join_host_names(entry.second)).c_str());
      }
    }
  }

  outcome->peer_id = remote_peer_id;
  outcome->server_id = remote_server_id;
  return true;
}

bool connectivity_cluster_t::run_t::impl_t::check_secret(keepalive_tcp_conn_stream_t *conn,
                                                         const std::string &peer_name, cluster_role_t role,
                                                         const auto_drainer_t::lock_t &drainer_lock,
                                                         server_id_t *proven_id) {
  signal_timer_t deadline(access_.proof_deadline_ms);
  cluster_conn_closing_subscription_t deadline_closer(conn);
  deadline_closer.reset(&deadline);
  const secret_exchange_outcome_t outcome =
      exchange_cluster_proofs(conn, conn, *access_.secret, role, server_id_, proven_id);
  // Closed at the deadline, the stream reads as ended, whatever the peer had sent.
  if (outcome != secret_exchange_outcome_t::proven && deadline.is_pulsed()) {
    log_refused(peer_name);
    return false;
  }
  switch (outcome) {
    case secret_exchange_outcome_t::proven:
      return true;
    case secret_exchange_outcome_t::invalid_header:
      log_invalid_header(peer_name);
      return false;
    case secret_exchange_outcome_t::refused:
      // A run that stops closes its connections: that is no failure of the peer's.
      if (!drainer_lock.get_drain_signal()->is_pulsed()) {
        log_refused(peer_name);
      }
      return false;
  }
  unreachable();
}

void connectivity_cluster_t::run_t::impl_t::log_refused(const std::string &peer_name) {
  log_rate_limited(&refusal_log_limit_, log_level_warn,
                   "Refused a cluster connection from %s: it did not prove the cluster secret.", peer_name.c_str());
}

void connectivity_cluster_t::run_t::impl_t::log_invalid_header(const std::string &peer_name) {
  log_rate_limited(&invalid_header_log_limit_, log_level_warn,
                   "Received invalid clustering header from %s, closing connection -- something might be connecting "
                   "to the wrong port.",
                   peer_name.c_str());
}

bool connectivity_cluster_t::run_t::impl_t::read_header(read_stream_t *conn, const std::string &peer_name) {
  switch (read_cluster_header(conn)) {
    case cluster_header_kind_t::plain:
      return true;
    case cluster_header_kind_t::secured:
      // A peer with a secret; this server has none (with one, the secured header was read before the hello).
      if (!access_.secret) {
        log_refused(peer_name);
        return false;
      }
      log_invalid_header(peer_name);
      return false;
    case cluster_header_kind_t::invalid:
      log_invalid_header(peer_name);
      return false;
    case cluster_header_kind_t::closed:
      return false;
  }
  unreachable();
}

bool connectivity_cluster_t::run_t::impl_t::read_hello_string(read_stream_t *conn, const std::string &peer_name,
                                                              std::string *out) {
  uint64_t size;
  if (deserialize_universal(conn, &size) != archive_result_t::SUCCESS) {
    logWRN("Network error while receiving clustering header from %s, closing connection", peer_name.c_str());
    return false;
  }
  if (size > max_hello_string_size) {
    logWRN("Received excessive string size in header from peer %s, closing connection", peer_name.c_str());
    return false;
  }
  std::string text(size, '\0');
  const int64_t res = force_read(conn, text.data(), static_cast<int64_t>(size));
  if (res == -1) {
    logWRN("Network error while receiving clustering header from %s, closing connection.", peer_name.c_str());
    return false;
  }
  if (res < static_cast<int64_t>(size)) {
    logWRN("Received incomplete clustering header from %s, closing connection.", peer_name.c_str());
    return false;
  }
  *out = std::move(text);
  return true;
}

template <class T, class reader_t>
bool connectivity_cluster_t::run_t::impl_t::deserialize_and_check(read_stream_t *conn, const std::string &peer_name,
                                                                  T *out, const reader_t &reader) {
  const archive_result_t res = reader(conn, out);
  switch (res) {
    case archive_result_t::SUCCESS:
      return true;
    case archive_result_t::SOCK_ERROR:
    case archive_result_t::SOCK_EOF:
      return false;
    case archive_result_t::RANGE_ERROR:
      logERR("could not deserialize data received from %s, closing connection", peer_name.c_str());
      return false;
  }
  logERR("unknown error occurred on connection from %s, closing connection", peer_name.c_str());
  return false;
}

void connectivity_cluster_t::run_t::impl_t::fail_handshake(write_stream_t *conn, const std::string &peer_name,
                                                           const handshake_result_t &result, bool send) {
  logWRN("Connection attempt from %s failed, reason: %s ", peer_name.c_str(),
         sanitize_for_log(result.get_error_reason()).c_str());
  if (send) {
    write_message_t wm;
    serialize_handshake_result(&wm, result);
    send_write_message(conn, &wm);
  }
}

connectivity_cluster_t::run_t::run_t(connectivity_cluster_t *parent, const server_id_t &server_id,
                                     const std::set<ip_address_t> &local_addresses,
                                     const peer_address_t &canonical_addresses, int join_delay_secs, int port,
                                     int client_port, watchable_t<int64_t> *heartbeat_timeout_ms,
                                     admin_password_check_t admin_password_check, cluster_access_t access)
    : parent_(parent),
      impl_(std::make_unique<impl_t>(this, server_id, local_addresses, canonical_addresses, join_delay_secs, port,
                                     client_port, heartbeat_timeout_ms, std::move(admin_password_check),
                                     std::move(access))) {}

connectivity_cluster_t::run_t::~run_t() { impl_.reset(); }

void connectivity_cluster_t::run_t::join(const peer_address_t &address, int join_delay_secs) {
  impl_->join(address, join_delay_secs);
}

int connectivity_cluster_t::run_t::get_port() const { return impl_->get_port(); }

std::set<host_and_port_t> connectivity_cluster_t::run_t::get_canonical_addresses() const {
  return impl_->get_canonical_addresses();
}

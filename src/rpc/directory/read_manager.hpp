#pragma once
// The receiving half of the directory of per-server values: every connected process (this one included, over its
// loopback connection) sends its value when the connection starts and again on every change; this keeps the
// latest value of each peer as a watchable map and as a change-tracking map, and drops a peer's value when its
// connection goes. Each message is handled by a coroutine of its own; the order tokens in the messages put the
// changes of one connection back in the order they were made. All state lives on the home thread.

#include <stdint.h>

#include <concepts>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/directory/change_tracking_map.hpp"
#include "rpc/directory/directory_message.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

// A value that names the process it describes (a directory entry carries its peer id) must name the process
// that sent it; a value of any other type names nobody.
template <class T>
bool directory_value_names_sender(const T &value, const peer_id_t &sender) {
  if constexpr (requires { { value.peer_id } -> std::convertible_to<const peer_id_t &>; }) {
    return value.peer_id == sender;
  } else {
    return true;
  }
}

template <class metadata_t>
class directory_read_manager_t : public cluster_message_handler_t, public home_thread_mixin_t {
 public:
  typedef connectivity_cluster_t::connection_t connection_t;
  typedef change_tracking_map_t<peer_id_t, metadata_t> tracked_map_t;

  // Before the cluster run exists.
  directory_read_manager_t(connectivity_cluster_t *cluster, uint8_t tag) : cluster_message_handler_t(cluster, tag) {
    guarantee(get_connectivity_cluster()->get_connections()->get_all().empty());
  }

  // After every connection has gone.
  ~directory_read_manager_t() override {
    guarantee(get_connectivity_cluster()->get_connections()->get_all().empty());
  }

  directory_read_manager_t(const directory_read_manager_t &) = delete;
  directory_read_manager_t &operator=(const directory_read_manager_t &) = delete;

  // Both on the home thread.
  std::unique_ptr<watchable_t<tracked_map_t>> get_tracked_values() { return tracked_values_.get_watchable(); }
  watchable_map_t<peer_id_t, metadata_t> *get_peer_values() { return &peer_values_; }

  void on_message(connection_t *connection, auto_drainer_t::lock_t connection_keepalive,
                  read_stream_t *stream) override {
    with_priority_t lowest(-2);
    auto message = std::make_shared<directory_message_t<metadata_t>>();
    if (read_directory_message(stream, message.get()) != archive_result_t::SUCCESS)
      throw fake_archive_exc_t();
    if (!directory_value_names_sender(message->value, connection->get_peer_id())) {
      logWRN("A peer sent a directory entry that names another process. Disconnecting.");
      throw fake_archive_exc_t();
    }
    coro_t::spawn_sometime([this, connection, connection_keepalive, message,
                            drainer_lock = thread_drainers_.get()->lock()]() {
      if (message->code == directory_code_t::initialization)
        apply_initialization(connection, connection_keepalive, *message, drainer_lock);
      else
        apply_update(connection, connection_keepalive, *message, drainer_lock);
    });
  }

 private:
  // The most updates of one connection that may wait (for the initial entry or for their turn) at a time. A
  // writer's updates wait only for the few sent just before them; a peer that makes more wait is refused, so that
  // its messages cannot pile up waiting coroutines.
  static constexpr size_t max_waiting_updates = 1024;

  struct connection_record_t {
    explicit connection_record_t(const fifo_enforcer_state_t &state) : sink(state), applied(state.timestamp) {}
    fifo_enforcer_sink_t sink;
    // The last change applied, and the changes waiting for their turn.
    uint64_t applied;
    std::set<uint64_t> waiting;
    auto_drainer_t drainer;
  };

  // Counts an update of the connection as waiting for its lifetime.
  class waiting_update_t {
   public:
    waiting_update_t(std::map<connection_t *, size_t> *counts, connection_t *connection)
        : counts_(counts), connection_(connection), count_(++(*counts)[connection]) {}
    ~waiting_update_t() {
      if (--(*counts_)[connection_] == 0)
        counts_->erase(connection_);
    }
    waiting_update_t(const waiting_update_t &) = delete;
    waiting_update_t &operator=(const waiting_update_t &) = delete;
    size_t count() const { return count_; }

   private:
    std::map<connection_t *, size_t> *counts_;
    connection_t *connection_;
    size_t count_;
  };

  // A peer whose messages can not be applied as a writer sends them loses its connection.
  static void refuse(connection_t *connection, const char *line) {
    logWRN("%s", line);
    if (!connection->is_loopback())
      connection->kill_connection();
  }

  static fifo_enforcer_state_t state_of(const directory_message_t<metadata_t> &message) {
    fifo_enforcer_state_t state;
    state.timestamp = message.timestamp;
    state.num_reads = message.reads;
    return state;
  }

  void set_peer_value(const peer_id_t &peer, const metadata_t &value) {
    tracked_values_.apply_atomic_op([&](tracked_map_t *map) {
      map->begin_version();
      map->set_value(peer, value);
      return true;
    });
    peer_values_.set_key_no_equals(peer, value);
  }

  void apply_initialization(connection_t *connection, const auto_drainer_t::lock_t &keepalive,
                            const directory_message_t<metadata_t> &message, const auto_drainer_t::lock_t &drainer_lock) {
    wait_any_t stop(keepalive.get_drain_signal(), drainer_lock.get_drain_signal());
    cross_thread_signal_t stop_at_home(&stop, home_thread());
    on_thread_t home(home_thread());
    if (connection_map_.count(connection) != 0) {
      // Writers send one initial value per connection; a second would replace the order state under the
      // updates already waiting on it.
      refuse(connection, "A peer sent a second initial directory entry on one connection. Disconnecting.");
      return;
    }
    const peer_id_t peer = connection->get_peer_id();
    set_peer_value(peer, message.value);
    connection_record_t record(state_of(message));
    connection_map_[connection] = &record;
    auto waiters = init_waiters_.equal_range(connection);
    for (auto it = waiters.first; it != waiters.second; ++it) it->second->pulse_if_not_already_pulsed();

    stop_at_home.wait_lazily_unordered();

    connection_map_.erase(connection);
    record.drainer.drain();
    tracked_values_.apply_atomic_op([&](tracked_map_t *map) {
      map->begin_version();
      map->delete_value(peer);
      return true;
    });
    peer_values_.delete_key(peer);
  }

  void apply_update(connection_t *connection, const auto_drainer_t::lock_t &keepalive,
                    const directory_message_t<metadata_t> &message, const auto_drainer_t::lock_t &drainer_lock) {
    wait_any_t stop(keepalive.get_drain_signal(), drainer_lock.get_drain_signal());
    cross_thread_signal_t stop_at_home(&stop, home_thread());
    on_thread_t home(home_thread());
    waiting_update_t counted(&waiting_counts_, connection);
    if (counted.count() > max_waiting_updates) {
      refuse(connection, "A peer sent more directory updates than can wait for their turn. Disconnecting.");
      return;
    }
    try {
      auto it = connection_map_.find(connection);
      if (it == connection_map_.end()) {
        cond_t initialized;
        auto waiter = init_waiters_.insert(std::make_pair(connection, &initialized));
        try {
          wait_interruptible(&initialized, &stop_at_home);
        } catch (const interrupted_exc_t &) {
          init_waiters_.erase(waiter);
          throw;
        }
        init_waiters_.erase(waiter);
        it = connection_map_.find(connection);
        guarantee(it != connection_map_.end());
      }
      connection_record_t *record = it->second;
      // A change already applied, or one that waits already, would never get its turn, nor would any later one.
      if (message.timestamp <= record->applied || !record->waiting.insert(message.timestamp).second) {
        refuse(connection, "A peer sent a directory update out of order. Disconnecting.");
        return;
      }
      auto_drainer_t::lock_t record_lock(&record->drainer);
      try {
        fifo_enforcer_sink_t::exit_write_t exit(&record->sink,
                                                fifo_enforcer_write_token_t(message.timestamp, message.reads));
        wait_interruptible(&exit, &stop_at_home);
        coro_t::yield();
        set_peer_value(connection->get_peer_id(), message.value);
        record->applied = message.timestamp;
      } catch (const interrupted_exc_t &) {
        record->waiting.erase(message.timestamp);
        throw;
      }
      record->waiting.erase(message.timestamp);
    } catch (const interrupted_exc_t &) {
    }
  }

  watchable_variable_t<tracked_map_t> tracked_values_;
  watchable_map_var_t<peer_id_t, metadata_t> peer_values_;
  std::map<connection_t *, connection_record_t *> connection_map_;
  std::multimap<connection_t *, cond_t *> init_waiters_;
  // The updates of each connection that are waiting.
  std::map<connection_t *, size_t> waiting_counts_;
  one_per_thread_t<auto_drainer_t> thread_drainers_;
};

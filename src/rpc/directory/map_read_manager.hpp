#pragma once
// The receiving half of a directory map: merges the keyed maps that every connected process (this one included)
// publishes into one watchable map keyed by (peer, key). Each message carries one key with the writer's change
// counter; an update is applied only when its counter is above the last one accepted from that peer for that key,
// so the result does not depend on the order in which the update coroutines run. When the connection that
// carried a peer's first update goes, every entry of that peer goes with it. All state lives on the home thread.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/directory/directory_map_message.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

template <class key_t, class value_t>
class directory_map_read_manager_t : public cluster_message_handler_t, public home_thread_mixin_t {
 public:
  typedef connectivity_cluster_t::connection_t connection_t;
  typedef watchable_map_t<std::pair<peer_id_t, key_t>, value_t> combined_map_t;

  // Before the cluster run exists.
  directory_map_read_manager_t(connectivity_cluster_t *cluster, uint8_t tag)
      : cluster_message_handler_t(cluster, tag) {
    guarantee(get_connectivity_cluster()->get_connections()->get_all().empty());
  }

  // After every connection has gone.
  ~directory_map_read_manager_t() override {
    guarantee(get_connectivity_cluster()->get_connections()->get_all().empty());
  }

  directory_map_read_manager_t(const directory_map_read_manager_t &) = delete;
  directory_map_read_manager_t &operator=(const directory_map_read_manager_t &) = delete;

  // On the home thread.
  combined_map_t *get_map() { return &combined_map_; }

  void on_message(connection_t *connection, auto_drainer_t::lock_t connection_keepalive,
                  read_stream_t *stream) override {
    with_priority_t lowest(-2);
    directory_map_message_t<key_t, value_t> message;
    if (read_directory_map_message(stream, &message) != archive_result_t::SUCCESS)
      throw fake_archive_exc_t();
    coro_t::spawn_sometime([this, peer = connection->get_peer_id(), connection_keepalive,
                            drainer_lock = thread_drainers_.get()->lock(), message = std::move(message)]() {
      apply_update(peer, connection_keepalive, drainer_lock, message);
    });
  }

 private:
  void apply_update(const peer_id_t &peer, const auto_drainer_t::lock_t &keepalive,
                    const auto_drainer_t::lock_t &drainer_lock, const directory_map_message_t<key_t, value_t> &message) {
    bool is_watcher = false;
    {
      on_thread_t home(home_thread());
      auto record = last_timestamps_.find(peer);
      if (record == last_timestamps_.end()) {
        record = last_timestamps_.insert(std::make_pair(peer, std::map<key_t, uint64_t>())).first;
        is_watcher = true;
      }
      auto stamp = record->second.insert(std::make_pair(message.key, message.timestamp));
      bool fresh = stamp.second;
      if (!fresh && stamp.first->second < message.timestamp) {
        stamp.first->second = message.timestamp;
        fresh = true;
      }
      if (fresh) {
        const std::pair<peer_id_t, key_t> key(peer, message.key);
        if (message.value.has_value())
          combined_map_.set_key_no_equals(key, *message.value);
        else
          combined_map_.delete_key(key);
      }
    }
    if (!is_watcher)
      return;
    wait_any_t gone(keepalive.get_drain_signal(), drainer_lock.get_drain_signal());
    gone.wait_lazily_unordered();
    on_thread_t home(home_thread());
    last_timestamps_.erase(peer);
    std::set<std::pair<peer_id_t, key_t>> keys;
    combined_map_.read_all([&](const std::pair<peer_id_t, key_t> &key, const value_t *) {
      if (key.first == peer)
        keys.insert(key);
    });
    for (const auto &key : keys) combined_map_.delete_key(key);
  }

  watchable_map_var_t<std::pair<peer_id_t, key_t>, value_t> combined_map_;
  std::map<peer_id_t, std::map<key_t, uint64_t>> last_timestamps_;
  one_per_thread_t<auto_drainer_t> thread_drainers_;
};

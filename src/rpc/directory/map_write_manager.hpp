#pragma once
// The sending half of a directory map: keeps every connected process's copy of one local watchable map current,
// one message per key. Each connection has one sender coroutine and a set of keys still to send, so a burst of
// changes costs at most one message per distinct key, with the value read when the key's turn comes; a new
// connection is sent the whole map. Every message carries the writer's change counter, which only grows. Lives on
// the thread that owns the published map, whose connection map it follows; it only sends.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/directory/directory_map_message.hpp"
#include "rpc/message_writer.hpp"
#include "runtime/coroutines.hpp"

template <class key_t, class value_t>
class directory_map_write_manager_t {
 public:
  typedef connectivity_cluster_t::connection_t connection_t;
  typedef connectivity_cluster_t::connection_pair_t connection_pair_t;

  // `value` must outlive the writer.
  directory_map_write_manager_t(connectivity_cluster_t *cluster, uint8_t tag, watchable_map_t<key_t, value_t> *value)
      : connectivity_cluster_(cluster),
        message_tag_(tag),
        value_(value),
        value_subs_(
            value, [this](const key_t &key, const value_t *) { on_value_change(key); }, initial_call_t::NO),
        connections_subs_(
            cluster->get_connections(),
            [this](const peer_id_t &, const connection_pair_t *pair) { on_connection_change(pair); },
            initial_call_t::YES) {}

  directory_map_write_manager_t(const directory_map_write_manager_t &) = delete;
  directory_map_write_manager_t &operator=(const directory_map_write_manager_t &) = delete;

 private:
  struct conn_info_t {
    std::set<key_t> pending_keys;
    // Set only while the connection's sender waits for work.
    cond_t *wake_up = nullptr;
  };
  typedef typename std::map<connection_t *, conn_info_t>::iterator conn_iterator_t;

  void on_value_change(const key_t &key) {
    ++timestamp_;
    for (auto &entry : connections_) {
      entry.second.pending_keys.insert(key);
      if (entry.second.wake_up != nullptr)
        entry.second.wake_up->pulse_if_not_already_pulsed();
    }
  }

  void on_connection_change(const connection_pair_t *pair) {
    if (pair == nullptr)
      return;
    auto inserted = connections_.insert(std::make_pair(pair->first, conn_info_t()));
    if (!inserted.second)
      return;
    conn_iterator_t it = inserted.first;
    value_->read_all([&](const key_t &key, const value_t *) { it->second.pending_keys.insert(key); });
    coro_t::spawn_sometime([this, connection = pair->first, keepalive = pair->second, drainer_lock = drainer_.lock(),
                            it]() { send_updates(connection, keepalive, drainer_lock, it); });
  }

  void send_updates(connection_t *connection, const auto_drainer_t::lock_t &keepalive,
                    const auto_drainer_t::lock_t &drainer_lock, conn_iterator_t it) {
    wait_any_t interruptor(keepalive.get_drain_signal(), drainer_lock.get_drain_signal());
    try {
      while (true) {
        if (it->second.pending_keys.empty()) {
          cond_t wake_up;
          cond_t *const previous = it->second.wake_up;
          it->second.wake_up = &wake_up;
          try {
            wait_interruptible(&wake_up, &interruptor);
          } catch (const interrupted_exc_t &) {
            it->second.wake_up = previous;
            throw;
          }
          it->second.wake_up = previous;
        }
        std::set<key_t> batch;
        batch.swap(it->second.pending_keys);
        for (const key_t &key : batch) {
          if (interruptor.is_pulsed())
            throw interrupted_exc_t();
          it->second.pending_keys.erase(key);
          const std::optional<value_t> value = value_->get_key(key);
          const uint64_t timestamp = timestamp_;
          function_message_writer_t writer(
              [&](write_message_t *wm) { write_directory_map_message(wm, timestamp, key, value); });
          connectivity_cluster_->send_message(connection, keepalive, message_tag_, &writer);
        }
      }
    } catch (const interrupted_exc_t &) {
      connections_.erase(it);
    }
  }

  connectivity_cluster_t *const connectivity_cluster_;
  const uint8_t message_tag_;
  watchable_map_t<key_t, value_t> *const value_;
  std::map<connection_t *, conn_info_t> connections_;
  uint64_t timestamp_ = 0;
  auto_drainer_t drainer_;
  typename watchable_map_t<key_t, value_t>::all_keys_subscription_t value_subs_;
  typename connectivity_cluster_t::connection_map_t::all_keys_subscription_t connections_subs_;
};

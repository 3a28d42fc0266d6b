#pragma once
// The sending half of the directory of per-server values: sends this process's value on every connection when it
// is first seen (at most 4 of these initial sends at a time) and the whole value again to every known connection
// on each change, stamped with order tokens so that the reader applies the changes of one connection in order.
// Lives on its constructing thread, whose connection map it follows.

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/watchable.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/directory/directory_message.hpp"
#include "rpc/message_writer.hpp"
#include "runtime/coroutines.hpp"

template <class metadata_t>
class directory_write_manager_t {
 public:
  typedef connectivity_cluster_t::connection_t connection_t;
  typedef connectivity_cluster_t::connection_pair_t connection_pair_t;

  directory_write_manager_t(connectivity_cluster_t *cluster, uint8_t tag, watchable_t<metadata_t> *value)
      : connectivity_cluster_(cluster),
        message_tag_(tag),
        value_(value->clone()),
        semaphore_(max_initial_sends),
        value_subs_([this]() { on_value_change(); }),
        connections_subs_(
            cluster->get_connections(),
            [this](const peer_id_t &peer, const connection_pair_t *pair) { on_connection_change(peer, pair); },
            initial_call_t::YES) {
    value_subs_.reset(value_->get_publisher());
  }

  directory_write_manager_t(const directory_write_manager_t &) = delete;
  directory_write_manager_t &operator=(const directory_write_manager_t &) = delete;

 private:
  static constexpr int64_t max_initial_sends = 4;

  void send(connection_t *connection, const auto_drainer_t::lock_t &keepalive, directory_code_t code,
            const metadata_t &value, uint64_t timestamp, int64_t reads) {
    function_message_writer_t writer(
        [&](write_message_t *wm) { write_directory_message(wm, code, value, timestamp, reads); });
    connectivity_cluster_->send_message(connection, keepalive, message_tag_, &writer);
  }

  void on_connection_change(const peer_id_t &peer, const connection_pair_t *pair) {
    if (pair == nullptr) {
      known_connections_.erase(peer);
      return;
    }
    if (!known_connections_.insert(std::make_pair(peer, *pair)).second)
      return;
    coro_t::spawn_sometime([this, connection = pair->first, keepalive = pair->second, value = value_->get(),
                            state = fifo_source_state_, drainer_lock = drainer_.lock()]() {
      new_semaphore_in_line_t unit(&semaphore_, 1);
      unit.acquisition_signal()->wait_lazily_unordered();
      send(connection, keepalive, directory_code_t::initialization, value, state.timestamp, state.num_reads);
    });
  }

  void on_value_change() {
    const metadata_t value = value_->get();
    const fifo_enforcer_write_token_t token = fifo_source_.enter_write();
    fifo_source_state_.advance_by_write(token);
    for (const auto &entry : known_connections_) {
      coro_t::spawn_sometime([this, connection = entry.second.first, keepalive = entry.second.second, value, token,
                              drainer_lock = drainer_.lock()]() {
        send(connection, keepalive, directory_code_t::update, value, token.timestamp, token.num_preceding_reads);
      });
    }
  }

  connectivity_cluster_t *const connectivity_cluster_;
  const uint8_t message_tag_;
  std::unique_ptr<watchable_t<metadata_t>> value_;
  fifo_enforcer_source_t fifo_source_;
  // What fifo_source_ has handed out: the state a new connection starts from.
  fifo_enforcer_state_t fifo_source_state_;
  std::map<peer_id_t, connection_pair_t> known_connections_;
  new_semaphore_t semaphore_;
  auto_drainer_t drainer_;
  watchable_subscription_t value_subs_;
  typename connectivity_cluster_t::connection_map_t::all_keys_subscription_t connections_subs_;
};

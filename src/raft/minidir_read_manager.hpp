#pragma once
// The reading side of a minidir: one update mailbox (its address is the reader's card) that every writer's channel
// sends to, and the union of the entries of every live channel as a watchable map. Updates of one channel are
// applied in the order their tokens were issued. A peer counts only while this process is connected to it: its
// messages are taken as coming from the peer of the connection they arrived over, a message whose body names
// another peer is dropped, and when the connection goes every entry that peer wrote goes with it. Lives on the
// thread it was built on.

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "raft/minidir.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

template <class key_t, class value_t>
class minidir_read_manager_t : public home_thread_mixin_t {
 public:
  typedef minidir_bcard_t<key_t, value_t> bcard_t;

  explicit minidir_read_manager_t(mailbox_manager_t *mailbox_manager)
      : mailbox_manager_(mailbox_manager),
        update_mailbox_(mailbox_manager,
                        [this](const signal_t *interruptor, const peer_id_t &connection_peer, const peer_id_t &sender,
                               const uuid_u &channel_id, const fifo_enforcer_write_token_t &token, bool closing,
                               const std::optional<key_t> &key, const std::optional<value_t> &value) {
                          on_update(interruptor, connection_peer, sender, channel_id, token, closing, key, value);
                        }),
        connections_subs_(
            mailbox_manager->get_connectivity_cluster()->get_connections(),
            [this](const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *pair) {
              if (pair == nullptr)
                on_disconnect(peer);
            },
            initial_call_t::NO) {}

  minidir_read_manager_t(const minidir_read_manager_t &) = delete;
  minidir_read_manager_t &operator=(const minidir_read_manager_t &) = delete;

  bcard_t get_bcard() const {
    bcard_t bcard;
    bcard.update_mailbox = update_mailbox_.get_address();
    return bcard;
  }

  // What every live channel has set, on the home thread.
  watchable_map_t<key_t, value_t> *get_values() { return &values_; }

 private:
  typedef typename watchable_map_var_t<key_t, value_t>::entry_t entry_t;

  // One writer's channel. Its handlers share it, so that a close never destroys a sink they still wait in.
  struct channel_t {
    fifo_enforcer_sink_t sink;
    std::map<key_t, entry_t> items;
  };

  struct peer_record_t {
    auto_drainer_t::lock_t connection_keepalive;
    std::map<uuid_u, std::shared_ptr<channel_t>> channels;
    // Last: destroying the record first waits for the peer's handlers, then its channels take their entries away.
    auto_drainer_t drainer;
  };

  void on_update(const signal_t *interruptor, const peer_id_t &connection_peer, const peer_id_t &sender,
                 const uuid_u &channel_id, const fifo_enforcer_write_token_t &token, bool closing,
                 const std::optional<key_t> &key, const std::optional<value_t> &value) {
    if (sender != connection_peer) {
      log_dropped_minidir_update(connection_peer, "it names another peer as its sender");
      return;
    }
    auto peer_it = peers_.find(connection_peer);
    if (peer_it == peers_.end()) {
      auto record = std::make_unique<peer_record_t>();
      if (mailbox_manager_->get_connectivity_cluster()->get_connection(connection_peer,
                                                                       &record->connection_keepalive) == nullptr)
        return;
      peer_it = peers_.emplace(connection_peer, std::move(record)).first;
    }
    peer_record_t *record = peer_it->second.get();
    auto_drainer_t::lock_t peer_lock = record->drainer.lock();
    std::shared_ptr<channel_t> &slot = record->channels[channel_id];
    if (slot == nullptr)
      slot = std::make_shared<channel_t>();
    const std::shared_ptr<channel_t> channel = slot;

    wait_any_t stop(interruptor, peer_lock.get_drain_signal());
    fifo_enforcer_sink_t::exit_write_t exit(&channel->sink, token);
    try {
      wait_interruptible(&exit, &stop);
    } catch (const interrupted_exc_t &) {
      return;
    }
    if (peer_lock.get_drain_signal()->is_pulsed())
      return;

    const bool well_formed = closing ? !key.has_value() && !value.has_value() : key.has_value();
    if (!well_formed) {
      log_dropped_minidir_update(connection_peer, "its key and value do not fit its kind");
      return;
    }
    if (closing) {
      exit.end();
      auto it = record->channels.find(channel_id);
      if (it != record->channels.end() && it->second == channel)
        record->channels.erase(it);
      while (!channel->items.empty()) channel->items.erase(channel->items.begin());
      return;
    }
    auto item = channel->items.find(*key);
    if (!value.has_value()) {
      if (item != channel->items.end())
        channel->items.erase(item);
    } else if (item != channel->items.end()) {
      item->second.set(*value);
    } else if (values_.get_key(*key).has_value()) {
      // Every key names the server that writes it; two channels never hold one key.
      log_dropped_minidir_update(connection_peer, "another channel holds its key");
    } else {
      channel->items.emplace(*key, entry_t(&values_, *key, *value));
    }
  }

  void on_disconnect(const peer_id_t &peer) {
    auto it = peers_.find(peer);
    if (it == peers_.end())
      return;
    std::shared_ptr<peer_record_t> record(std::move(it->second));
    peers_.erase(it);
    // Its handlers may be waiting; the connection's subscriber must not.
    coro_t::spawn_sometime([record = std::move(record), lock = drainer_.lock()]() mutable { record.reset(); });
  }

  mailbox_manager_t *const mailbox_manager_;
  watchable_map_var_t<key_t, value_t> values_;
  std::map<peer_id_t, std::unique_ptr<peer_record_t>> peers_;
  auto_drainer_t drainer_;
  typename bcard_t::update_mailbox_t update_mailbox_;
  typename connectivity_cluster_t::connection_map_t::all_keys_subscription_t connections_subs_;
};

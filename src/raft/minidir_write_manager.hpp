#pragma once
// The writing side of a minidir: keeps every reader in a watchable map of reader cards up to date with a local
// watchable map of entries. Each reader on a connected peer gets a channel of its own, with a fresh id and its own
// order tokens; a new channel is sent every entry, each change goes to every channel, and a reader that goes away
// or a writer that is destroyed closes its channels. When a peer's connection goes its channels are forgotten
// without a word (the reader drops that peer's entries itself); when it comes back every reader there gets a new
// channel. Sends are not awaited. Lives on the thread it was built on, which owns both maps.

#include <map>
#include <optional>
#include <utility>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "raft/minidir.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

template <class reader_id_t, class key_t, class value_t>
class minidir_write_manager_t : public home_thread_mixin_t {
 public:
  typedef minidir_bcard_t<key_t, value_t> bcard_t;

  // Both maps must outlive the writer. Every reader already present gets its channel before this returns.
  minidir_write_manager_t(mailbox_manager_t *mailbox_manager, watchable_map_t<key_t, value_t> *values,
                          watchable_map_t<reader_id_t, bcard_t> *readers)
      : mailbox_manager_(mailbox_manager),
        values_(values),
        readers_(readers),
        connections_subs_(
            mailbox_manager->get_connectivity_cluster()->get_connections(),
            [this](const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *pair) {
              on_connection_change(peer, pair);
            },
            initial_call_t::NO),
        values_subs_(
            values, [this](const key_t &key, const value_t *value) { on_value_change(key, value); },
            initial_call_t::NO),
        readers_subs_(
            readers, [this](const reader_id_t &reader, const bcard_t *bcard) { on_reader_change(reader, bcard); },
            initial_call_t::YES) {}

  // Closes every channel, then waits for the sends under way.
  ~minidir_write_manager_t() {
    for (auto &peer : peers_)
      for (auto &channel : peer.second.channels) send(&channel.second, true, std::nullopt, std::nullopt);
    peers_.clear();
    stopping_ = true;
  }

  minidir_write_manager_t(const minidir_write_manager_t &) = delete;
  minidir_write_manager_t &operator=(const minidir_write_manager_t &) = delete;

 private:
  typedef typename bcard_t::update_mailbox_t::address_t address_t;

  struct channel_t {
    explicit channel_t(const address_t &_address) : id(generate_uuid()), address(_address) {}
    const uuid_u id;
    const address_t address;
    fifo_enforcer_source_t source;
  };

  struct peer_record_t {
    auto_drainer_t::lock_t connection_keepalive;
    std::map<reader_id_t, channel_t> channels;
  };

  void on_reader_change(const reader_id_t &reader, const bcard_t *bcard) {
    if (stopping_)
      return;
    // A reader whose card now names another mailbox is a new reader: the old channel is closed.
    close_channels(reader, bcard == nullptr ? nullptr : &bcard->update_mailbox);
    if (bcard == nullptr)
      return;
    const peer_id_t peer = bcard->update_mailbox.get_peer();
    auto record = peers_.find(peer);
    if (record == peers_.end()) {
      peer_record_t fresh;
      if (mailbox_manager_->get_connectivity_cluster()->get_connection(peer, &fresh.connection_keepalive) == nullptr)
        return;
      record = peers_.emplace(peer, std::move(fresh)).first;
    }
    auto inserted = record->second.channels.try_emplace(reader, bcard->update_mailbox);
    if (!inserted.second)
      return;
    channel_t *channel = &inserted.first->second;
    values_->read_all([&](const key_t &key, const value_t *value) { send(channel, false, key, *value); });
  }

  // Closes the reader's channels other than one to `keep` (all of them when it is null).
  void close_channels(const reader_id_t &reader, const address_t *keep) {
    for (auto peer = peers_.begin(); peer != peers_.end();) {
      auto channel = peer->second.channels.find(reader);
      if (channel != peer->second.channels.end() && (keep == nullptr || !(channel->second.address == *keep))) {
        send(&channel->second, true, std::nullopt, std::nullopt);
        peer->second.channels.erase(channel);
      }
      peer = peer->second.channels.empty() ? peers_.erase(peer) : std::next(peer);
    }
  }

  void on_value_change(const key_t &key, const value_t *value) {
    const std::optional<value_t> new_value = value == nullptr ? std::nullopt : std::optional<value_t>(*value);
    for (auto &peer : peers_)
      for (auto &channel : peer.second.channels) send(&channel.second, false, key, new_value);
  }

  void on_connection_change(const peer_id_t &peer, const connectivity_cluster_t::connection_pair_t *pair) {
    if (pair == nullptr) {
      peers_.erase(peer);
    } else if (peers_.count(peer) == 0) {
      readers_->read_all([&](const reader_id_t &reader, const bcard_t *bcard) { on_reader_change(reader, bcard); });
    }
  }

  void send(channel_t *channel, bool closing, const std::optional<key_t> &key, const std::optional<value_t> &value) {
    coro_t::spawn_sometime([this, lock = drainer_.lock(), address = channel->address, channel_id = channel->id,
                            token = channel->source.enter_write(), closing, key, value]() {
      send_mailbox(mailbox_manager_, address, mailbox_manager_->get_connectivity_cluster()->get_me(), channel_id, token,
                   closing, key, value);
    });
  }

  mailbox_manager_t *const mailbox_manager_;
  watchable_map_t<key_t, value_t> *const values_;
  watchable_map_t<reader_id_t, bcard_t> *const readers_;
  std::map<peer_id_t, peer_record_t> peers_;
  bool stopping_ = false;
  // Waits for the sends after the subscriptions below have gone.
  auto_drainer_t drainer_;
  typename connectivity_cluster_t::connection_map_t::all_keys_subscription_t connections_subs_;
  typename watchable_map_t<key_t, value_t>::all_keys_subscription_t values_subs_;
  typename watchable_map_t<reader_id_t, bcard_t>::all_keys_subscription_t readers_subs_;
};

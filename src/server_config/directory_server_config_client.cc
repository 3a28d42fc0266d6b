// The directory-fed server configuration client: its maps kept from the directory and the connection sets, and the
// sending of a new configuration to a server.

#include "server_config/directory_server_config_client.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "rpc/mailbox/typed.hpp"

namespace {

// How long a successful change waits for the server's published configuration to show it.
const int64_t config_propagation_timeout_ms = 10000;

}  // namespace

// Both outside sources feed connections_map_, and the third subscription derives the connection
// counts and target sets from it, so those two are not touched anywhere else. Each subscription
// asks for initial calls, so entries that already exist pass through the same handlers as later
// changes.
directory_server_config_client_t::directory_server_config_client_t(
    mailbox_manager_t *mailbox_manager, watchable_map_t<peer_id_t, cluster_directory_metadata_t> *directory_view,
    peer_connections_map_t *peer_connections_map)
    : mailbox_manager_(mailbox_manager),
      directory_view_(directory_view),
      peer_connections_map_(peer_connections_map),
      directory_subscription_(
          directory_view,
          [this](const peer_id_t &peer_id, const cluster_directory_metadata_t *metadata) {
            on_directory_change(peer_id, metadata);
          },
          initial_call_t::YES),
      peer_connections_subscription_(
          peer_connections_map,
          [this](const std::pair<peer_id_t, server_id_t> &key, const empty_value_t *value) {
            on_peer_connections_map_change(key, value);
          },
          initial_call_t::YES),
      connections_subscription_(
          &connections_map_,
          [this](const std::pair<server_id_t, server_id_t> &key, const empty_value_t *value) {
            on_connections_map_change(key, value);
          },
          initial_call_t::YES) {}

// Null metadata means that the peer's entry has gone. Otherwise the peer is a known server, a
// known proxy or a newcomer, and the first two cases return early, so a newcomer is recorded once.
void directory_server_config_client_t::on_directory_change(const peer_id_t &peer_id,
                                                           const cluster_directory_metadata_t *metadata) {
  if (metadata != nullptr) {
    // A peer keeps the identity its first entry gave it, whatever later entries claim.
    if (const std::optional<server_id_t> known = peer_to_server_map_.get_key(peer_id)) {
      add_peer_connections(peer_id, *known);
      server_config_map_.set_key(*known, metadata->server_config);
      return;
    }
    if (auto proxy = proxy_to_server_map_.find(peer_id); proxy != proxy_to_server_map_.end()) {
      add_peer_connections(peer_id, proxy->second);
      return;
    }
    add_peer_connections(peer_id, metadata->server_id);
    // A proxy contributes connections only. It gets no entry in server_to_peer_map_ or
    // server_config_map_, so set_config cannot address it and its name takes part in no collision
    // check.
    if (metadata->peer_type != cluster_directory_peer_type_t::SERVER_PEER) {
      proxy_to_server_map_.emplace(peer_id, metadata->server_id);
      return;
    }
    // Keeps every peer that carries this server id, since an old and a new connection of one
    // server can overlap. server_to_peer_map_ holds only the one installed last.
    all_server_to_peer_map_.emplace(metadata->server_id, peer_id);
    peer_to_server_map_.set_key(peer_id, metadata->server_id);
    install_server(peer_id, metadata->server_id, *metadata);
    return;
  }

  // The metadata is no longer there to ask, so the identity comes from what was recorded when the
  // peer arrived.
  const std::optional<server_id_t> server_id = peer_to_server_map_.get_key(peer_id);
  if (!server_id.has_value()) {
    // A proxy's pairs go with it, whichever of its entry and its connection set leaves first.
    auto proxy = proxy_to_server_map_.find(peer_id);
    if (proxy != proxy_to_server_map_.end()) {
      // Copied out because the erase invalidates the iterator.
      const server_id_t proxy_id = proxy->second;
      proxy_to_server_map_.erase(proxy);
      remove_connections_from(proxy_id);
    }
    return;
  }

  auto it = all_server_to_peer_map_.end();
  // Erasing by server id would also forget the server's other peers, so the entry of exactly this
  // peer is looked up.
  for (auto range = all_server_to_peer_map_.equal_range(*server_id); range.first != range.second; ++range.first) {
    if (range.first->second == peer_id) {
      it = range.first;
      break;
    }
  }
  // The multimap and peer_to_server_map_ are filled together for each new server peer, so a peer
  // known to one must be in the other.
  guarantee(it != all_server_to_peer_map_.end());
  all_server_to_peer_map_.erase(it);

  peer_to_server_map_.delete_key(peer_id);
  // Everything held under the server id is taken down, even when another peer has been installed
  // since, and the step below rebuilds it from a peer that remains. If old peer P leaves after new
  // peer Q arrived, the server's entries are removed and then set again from Q.
  server_to_peer_map_.delete_key(*server_id);
  remove_connections_from(*server_id);
  server_config_map_.delete_key(*server_id);

  // A newer connection of the same server takes over at once.
  auto other = all_server_to_peer_map_.find(*server_id);
  if (other != all_server_to_peer_map_.end()) {
    const peer_id_t other_peer = other->second;
    directory_view_->read_key(other_peer, [&](const cluster_directory_metadata_t *other_metadata) {
      // The other peer is still recorded, so its removal has not been handled and its directory
      // entry must exist.
      guarantee(other_metadata != nullptr);
      install_server(other_peer, *server_id, *other_metadata);
    });
  }
}

// The peer given here becomes the one that set_config talks to, replacing any earlier peer of the
// same server.
void directory_server_config_client_t::install_server(const peer_id_t &peer_id, const server_id_t &server_id,
                                                      const cluster_directory_metadata_t &metadata) {
  server_to_peer_map_.set_key(server_id, peer_id);
  add_peer_connections(peer_id, server_id);
  server_config_map_.set_key(server_id, metadata.server_config);
}

// Catches up on connections that were reported before the peer's identity was known, which
// on_peer_connections_map_change had to skip.
void directory_server_config_client_t::add_peer_connections(const peer_id_t &peer_id, const server_id_t &server_id) {
  std::vector<server_id_t> others;
  peer_connections_map_->read_all([&](const std::pair<peer_id_t, server_id_t> &key, const empty_value_t *) {
    if (key.first == peer_id)
      others.push_back(key.second);
  });
  for (const server_id_t &other : others) connections_map_.set_key(std::make_pair(server_id, other), empty_value_t());
}

void directory_server_config_client_t::remove_connections_from(const server_id_t &server_id) {
  // The pairs are gathered first because deleting them inside read_all would change the map while
  // it is being walked.
  std::vector<std::pair<server_id_t, server_id_t>> pairs;
  connections_map_.read_all([&](const std::pair<server_id_t, server_id_t> &key, const empty_value_t *) {
    if (key.first == server_id)
      pairs.push_back(key);
  });
  for (const auto &pair : pairs) connections_map_.delete_key(pair);
}

void directory_server_config_client_t::on_peer_connections_map_change(const std::pair<peer_id_t, server_id_t> &key,
                                                                      const empty_value_t *value) {
  // The identity of the peer's directory entry; a peer without an entry yet has its pairs taken when it arrives.
  std::optional<server_id_t> server_id = peer_to_server_map_.get_key(key.first);
  if (!server_id.has_value()) {
    auto proxy = proxy_to_server_map_.find(key.first);
    if (proxy == proxy_to_server_map_.end())
      return;
    server_id = proxy->second;
  }
  // The pair has a direction: first is the server whose peer holds the connection, second the
  // server at the other end.
  const std::pair<server_id_t, server_id_t> pair(*server_id, key.second);
  if (value != nullptr) {
    connections_map_.set_key(pair, empty_value_t());
  } else {
    connections_map_.delete_key(pair);
  }
}

// A pair counts for both of its ends, but its target is stored only under the first. Pairs (A, B)
// and (B, A) give A and B a count of 2 each, with B as A's only target and A as B's. The counts
// rely on one call when a pair appears and one with null when it goes.
void directory_server_config_client_t::on_connections_map_change(const std::pair<server_id_t, server_id_t> &key,
                                                                 const empty_value_t *value) {
  if (value != nullptr) {
    ++connections_count_map_[key.first];
    ++connections_count_map_[key.second];
    server_connections_map_[key.first].insert(key.second);
    return;
  }
  // Mirrors the two increments above. A pair (A, A) added two to A, and this loop takes two off
  // again.
  for (const server_id_t &server : {key.first, key.second}) {
    auto count = connections_count_map_.find(server);
    guarantee(count != connections_count_map_.end());
    // Servers that drop to zero are erased, so presence in the map means at least one connection;
    // the target sets below follow the same rule.
    if (--count->second == 0)
      connections_count_map_.erase(count);
  }
  auto targets = server_connections_map_.find(key.first);
  guarantee(targets != server_connections_map_.end());
  targets->second.erase(key.second);
  if (targets->second.empty())
    server_connections_map_.erase(targets);
}

// Checks the request against the local maps, sends it to the server and waits for the answer, then
// waits for the directory to show the change. FAILED tells the caller that nothing was changed,
// INDETERMINATE that it may have been. Interruption leaves by exception, and once the message has
// been sent the change may still take effect.
bool directory_server_config_client_t::set_config(const server_id_t &server_id, const name_string_t &old_server_name,
                                                  const server_config_t &new_config, const signal_t *interruptor,
                                                  admin_err_t *error_out) {
  bool name_collision = false;
  bool is_noop = false;
  server_config_map_.read_all([&](const server_id_t &id, const server_config_versioned_t *config) {
    // The server's own entry is left out, so a change that keeps the name is not a collision.
    if (id != server_id && config->config.name == new_config.name)
      name_collision = true;
    // Compares the configuration without its version; an identical one succeeds without contacting
    // the server.
    if (id == server_id && config->config == new_config)
      is_noop = true;
  });
  if (name_collision) {
    *error_out = admin_err_t{strprintf("Cannot rename server `%s` to `%s` because server `%s` already exists.",
                                       old_server_name.c_str(), new_config.name.c_str(), new_config.name.c_str()),
                             query_state_t::FAILED};
    return false;
  }
  if (is_noop)
    return true;

  const admin_err_t could_not_contact{strprintf("Could not contact server `%s` while trying to change the server "
                                                "configuration.  The configuration was not changed.",
                                                old_server_name.c_str()),
                                      query_state_t::FAILED};
  const std::optional<peer_id_t> peer_id = server_to_peer_map_.get_key(server_id);
  if (!peer_id.has_value()) {
    *error_out = could_not_contact;
    return false;
  }
  // Copied out of the directory because the entry may change or vanish during the waits below.
  std::optional<server_config_business_card_t> card;
  directory_view_->read_key(*peer_id, [&](const cluster_directory_metadata_t *md) {
    guarantee(md != nullptr);
    card = md->server_config_business_card;
  });
  if (!card.has_value()) {
    // A server's entry without the address of its configuration service leaves no one to ask.
    *error_out = could_not_contact;
    return false;
  }

  uint64_t reply_version;
  {
    // Declared before the mailbox, whose callback refers to it, so that it is destroyed after the
    // mailbox.
    promise_t<std::pair<uint64_t, std::string>> reply;
    mailbox_t<void(uint64_t, std::string)> reply_mailbox(
        mailbox_manager_, [&](const signal_t *, uint64_t version, const std::string &error) {
          // Only the first answer counts.
          if (!reply.is_pulsed())
            reply.pulse(std::make_pair(version, error));
        });
    // Without this a lost peer would leave the wait below without an end. It watches this one
    // peer, so a server that comes back under another peer id still ends this attempt.
    disconnect_watcher_t disconnected(mailbox_manager_, *peer_id);
    send_mailbox(mailbox_manager_, card->set_config_addr, new_config, reply_mailbox.get_address());
    wait_any_t done(reply.get_ready_signal(), &disconnected);
    wait_interruptible(&done, interruptor);

    // Tests the reply and not the disconnection: if both happened, the answer that arrived still
    // counts.
    if (!reply.is_pulsed()) {
      *error_out = admin_err_t{strprintf("Lost contact with server `%s` while trying to change the server "
                                         "configuration. The configuration may or may not have been changed.",
                                         old_server_name.c_str()),
                               query_state_t::INDETERMINATE};
      return false;
    }
    const std::pair<uint64_t, std::string> &answer = reply.assert_get_value();
    // An empty string is the server's sign of success.
    if (!answer.second.empty()) {
      // A refusal carries version 0; a server that sends another is still taken at its word.
      *error_out = admin_err_t{strprintf("Error when trying to change the configuration of server `%s`: %s The "
                                         "configuration was not changed.",
                                         old_server_name.c_str(), answer.second.c_str()),
                               query_state_t::FAILED};
      return false;
    }
    reply_version = answer.first;
  }

  // Waiting here lets a caller that reads the configuration after a successful return normally
  // find its own change there.
  signal_timer_t timeout(config_propagation_timeout_ms);
  wait_any_t interruptor_or_timeout(interruptor, &timeout);
  try {
    server_config_map_.run_key_until_satisfied(
        server_id,
        [reply_version](const server_config_versioned_t *config) {
          // A later change may already have raised the version, so any version from reply_version
          // up will do: for 5, both 5 and 7 end the wait and 4 does not. Null means that the
          // server has left, so there is nothing to wait for.
          return config == nullptr || config->version >= reply_version;
        },
        &interruptor_or_timeout);
  } catch (const interrupted_exc_t &) {
    // The timeout and the caller's interruptor arrive as the same exception. Only the caller's is
    // passed on; a timeout falls through to success.
    if (interruptor->is_pulsed())
      throw;
    // The map catches up later; the change itself was made.
  }
  return true;
}

#pragma once
// A minidir carries small keyed maps (each server's entries of one table) over mailboxes instead of the cluster
// directory: every reader advertises the card below, and every writer pushes its local entries to each reader it
// knows of through one ordered channel per reader. This file holds what both sides share: the reader's card and
// the update message, whose body is the writing peer, the channel id, the order token, the closing flag, the key
// and the value (set: key and value; delete: key alone; close: neither, with the flag set).

#include <optional>

#include "base/archive/stl_types.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"

template <class key_t, class value_t>
class minidir_bcard_t {
 public:
  typedef mailbox_t<void(peer_id_t, uuid_u, fifo_enforcer_write_token_t, bool, std::optional<key_t>,
                         std::optional<value_t>)>
      update_mailbox_t;

  // Compares and writes the untyped address, so that a card can be handled where the value type is only declared.
  bool operator==(const minidir_bcard_t &other) const { return update_mailbox.addr == other.update_mailbox.addr; }

  typename update_mailbox_t::address_t update_mailbox;
};

// The card is its update mailbox's address, 28 bytes.
template <cluster_version_t W, class key_t, class value_t>
void serialize(write_message_t *wm, const minidir_bcard_t<key_t, value_t> &bcard) {
  serialize<W>(wm, bcard.update_mailbox.addr);
}

template <cluster_version_t W, class key_t, class value_t>
archive_result_t deserialize(read_stream_t *s, minidir_bcard_t<key_t, value_t> *bcard) {
  return deserialize<W>(s, &bcard->update_mailbox.addr);
}

// The warning for an update a reader does not apply: who it came over the connection from and why.
void log_dropped_minidir_update(const peer_id_t &connection_peer, const char *reason);

#pragma once
// A Raft member's card, which the other members of its group find in the cluster directory: where to send it Raft
// calls, and the term in which it announces that it leads (its virtual heartbeat), if it does. Byte form: the
// 28-byte address of the request mailbox, a presence byte, and the 8-byte term when present.

#include <stdint.h>

#include <optional>

#include "base/archive/stl_types.hpp"
#include "raft/raft_rpc_messages.hpp"
#include "rpc/mailbox/typed.hpp"

template <class state_t>
class raft_business_card_t {
 public:
  // A request mailbox's messages: the request and where its one reply goes.
  typedef mailbox_addr_t<void(raft_rpc_reply_t)> reply_address_t;
  typedef mailbox_t<void(raft_rpc_request_t<state_t>, reply_address_t)> rpc_mailbox_t;
  typedef mailbox_addr_t<void(raft_rpc_request_t<state_t>, reply_address_t)> rpc_address_t;

  rpc_address_t rpc;
  // Present while the member leads this term.
  std::optional<uint64_t> virtual_heartbeat;

  bool operator==(const raft_business_card_t &) const = default;

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const raft_business_card_t &x) {
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
    serialize<W>(wm, x.rpc);
    serialize<W>(wm, x.virtual_heartbeat);
  }

  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, raft_business_card_t *x) {
    static_assert(W == cluster_version_t::CLUSTER, "Raft cards are read in the current version only");
    const archive_result_t res = deserialize<W>(s, &x->rpc);
    if (res != archive_result_t::SUCCESS) return res;
    return deserialize<W>(s, &x->virtual_heartbeat);
  }
};

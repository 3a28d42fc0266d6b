#pragma once
// The card of a replica's direct query server, through which any server sends it outdated reads: the address of its
// read mailbox, which takes the read and the address to send the response to. Byte form, current version only: the
// 28-byte mailbox address.

#include "rpc/mailbox/typed.hpp"
#include "shard/protocol.hpp"
#include "shard/protocol_wire.hpp"

class direct_query_bcard_t {
 public:
  typedef mailbox_t<void(read_t, mailbox_addr_t<void(read_response_t)>)> read_mailbox_t;

  bool operator==(const direct_query_bcard_t &) const = default;

  read_mailbox_t::address_t read_mailbox;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const direct_query_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize<W>(wm, x.read_mailbox);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, direct_query_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "direct query cards are read in the current version only");
  return deserialize<W>(s, &x->read_mailbox);
}

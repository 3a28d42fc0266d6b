#pragma once
// The vocabulary between a primary and its secondaries: the primary's card, where secondaries register; the card a
// secondary registers, with the mailboxes the primary streams writes, dummy writes and reads to; and the
// introduction that tells a secondary from which timestamp on the writes reach it and where to say it is ready.
// Byte forms, current version only:
//   server card: branch (16), region, registrar's create and delete mailboxes (28 each);
//   client card: server id (16), the intro, write-async, write-sync, dummy and read mailboxes (28 each): 156 bytes;
//   introduction: streaming begin point (8), ready mailbox (28): 36 bytes.
// No order token is written in any message: the receiver hands its handler a default one.

#include "base/archive/in_turn.hpp"
#include "core/cache_types.hpp"
#include "raft/registrar_business_card.hpp"
#include "region/hash_region.hpp"
#include "replication/version.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"
#include "shard/protocol_wire.hpp"

class remote_replicator_client_intro_t {
 public:
  // Every write with a greater timestamp reaches the secondary through its write mailboxes, none at or below it.
  state_timestamp_t streaming_begin_point;
  mailbox_addr_t<void()> ready_mailbox;

  bool operator==(const remote_replicator_client_intro_t &) const = default;
};

class remote_replicator_client_bcard_t {
 public:
  typedef mailbox_t<void(remote_replicator_client_intro_t)> intro_mailbox_t;
  // Writes sent before the secondary is ready, each acknowledged with an empty message.
  typedef mailbox_t<void(write_t, state_timestamp_t, order_token_t, mailbox_addr_t<void()>)> write_async_mailbox_t;
  // Writes sent once it is ready, each answered with its response.
  typedef mailbox_t<void(write_t, state_timestamp_t, order_token_t, write_durability_t,
                         mailbox_addr_t<void(write_response_t)>)>
      write_sync_mailbox_t;
  typedef mailbox_t<void(mailbox_addr_t<void(write_response_t)>)> dummy_mailbox_t;
  // Reads that must see the region's writes up to the timestamp.
  typedef mailbox_t<void(read_t, state_timestamp_t, mailbox_addr_t<void(read_response_t)>)> read_mailbox_t;

  server_id_t server_id;
  intro_mailbox_t::address_t intro_mailbox;
  write_async_mailbox_t::address_t write_async_mailbox;
  write_sync_mailbox_t::address_t write_sync_mailbox;
  dummy_mailbox_t::address_t dummy_mailbox;
  read_mailbox_t::address_t read_mailbox;

  bool operator==(const remote_replicator_client_bcard_t &) const = default;
};

class remote_replicator_server_bcard_t {
 public:
  // The branch the primary dispatcher writes on.
  branch_id_t branch;
  // The region the primary dispatcher serves.
  region_t region;
  registrar_business_card_t<remote_replicator_client_bcard_t> registrar;

  bool operator==(const remote_replicator_server_bcard_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const remote_replicator_client_intro_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.streaming_begin_point, x.ready_mailbox);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, remote_replicator_client_intro_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "replication messages are read in the current version only");
  return deserialize_in_turn<W>(s, &x->streaming_begin_point, &x->ready_mailbox);
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const remote_replicator_client_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.server_id, x.intro_mailbox, x.write_async_mailbox, x.write_sync_mailbox,
                       x.dummy_mailbox, x.read_mailbox);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, remote_replicator_client_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "replication cards are read in the current version only");
  return deserialize_in_turn<W>(s, &x->server_id, &x->intro_mailbox, &x->write_async_mailbox,
                                &x->write_sync_mailbox, &x->dummy_mailbox, &x->read_mailbox);
}

template <cluster_version_t W>
void serialize(write_message_t *wm, const remote_replicator_server_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.branch, x.region, x.registrar);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, remote_replicator_server_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "replication cards are read in the current version only");
  return deserialize_in_turn<W>(s, &x->branch, &x->region, &x->registrar);
}

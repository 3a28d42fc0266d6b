#pragma once
// The card a primary execution publishes under (its server, its branch), through which secondaries on other servers
// reach it: where its replication server takes registrations, its local replica's card and the peer that runs it.
// Byte form, current version only: the three fields in order with their own forms, no tag and no length.

#include "base/archive/in_turn.hpp"
#include "replication/backfill_metadata.hpp"
#include "replication/remote_replicator_metadata.hpp"
#include "rpc/connectivity/server_id.hpp"

class contract_execution_bcard_t {
 public:
  remote_replicator_server_bcard_t remote_replicator_server;
  replica_bcard_t replica;
  peer_id_t peer;

  bool operator==(const contract_execution_bcard_t &) const = default;
};

template <cluster_version_t W>
void serialize(write_message_t *wm, const contract_execution_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.remote_replicator_server, x.replica, x.peer);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, contract_execution_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "execution cards are read in the current version only");
  return deserialize_in_turn<W>(s, &x->remote_replicator_server, &x->replica, &x->peer);
}

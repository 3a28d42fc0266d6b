#pragma once
// How a Raft member reaches the other members of its group: the calls it sends them, the members it can reach now,
// with the term in which each announces that it leads (its virtual heartbeat), and its own announcement.

#include <stdint.h>

#include <optional>

#include "core/concurrency/signal.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "raft/raft_config.hpp"
#include "raft/raft_rpc_messages.hpp"

template <class state_t>
class raft_network_interface_t {
 public:
  // Sends a request and waits for its reply. True when a reply arrived and was stored in reply_out; false when the
  // destination has no card or its connection was lost first. Throws interrupted_exc_t when the interruptor fires.
  virtual bool send_rpc(const raft_member_id_t &dest, const raft_rpc_request_t<state_t> &request,
                        const signal_t *interruptor, raft_rpc_reply_t *reply_out) = 0;
  // While a term is set, the other members take this member for their leader in that term.
  virtual void set_virtual_heartbeat(std::optional<uint64_t> term) = 0;
  // One key per member that can be reached now (this member included), with the term it announces, if any.
  virtual watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() = 0;

  virtual ~raft_network_interface_t() {}
};

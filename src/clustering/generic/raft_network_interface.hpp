#pragma once
// How a Raft member reaches the other members of its group: the members it can reach now, with the term in which
// each announces that it leads (its virtual heartbeat), and its own announcement.

#include <stdint.h>

#include <optional>

#include "clustering/generic/raft_config.hpp"
#include "concurrency/watchable_map.hpp"

class raft_network_interface_t {
 public:
  // While a term is set, the other members take this member for their leader in that term.
  virtual void set_virtual_heartbeat(std::optional<uint64_t> term) = 0;
  // One key per member that can be reached now (this member included), with the term it announces, if any.
  virtual watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() = 0;

  virtual ~raft_network_interface_t() {}
};

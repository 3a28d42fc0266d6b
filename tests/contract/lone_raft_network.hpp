#pragma once
// Test helper: the network of a table's Raft member that votes alone. It reaches no other member (every call is
// undeliverable) and sees the members whose keys the test sets, itself among them.

#include <optional>

#include "contract/contract_metadata.hpp"
#include "core/concurrency/watchable_map_var.hpp"
#include "raft/raft_network_interface.hpp"

namespace contract_test {

class lone_raft_network_t : public raft_network_interface_t<table_raft_state_t> {
 public:
  bool send_rpc(const raft_member_id_t &, const raft_rpc_request_t<table_raft_state_t> &, const signal_t *,
                raft_rpc_reply_t *) override {
    return false;
  }
  void set_virtual_heartbeat(std::optional<uint64_t>) override {}
  watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *get_peer_heartbeats() override { return &peers; }

  watchable_map_var_t<raft_member_id_t, std::optional<uint64_t>> peers;
};

}  // namespace contract_test

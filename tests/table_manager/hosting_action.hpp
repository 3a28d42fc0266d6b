#pragma once
// Test helper: what an action tells a server that is to be the one replica of a new table: its Raft member id and
// the initial Raft state in which that member is the only voting one.

#include <utility>

#include "contract/contract_metadata.hpp"
#include "contract/contract_test_values.hpp"
#include "raft/raft_log.hpp"

namespace table_manager_test {

inline std::pair<raft_member_id_t, raft_persistent_state_t<table_raft_state_t>> lone_replica_state(
    const server_id_t &s, const table_basic_config_t &basic) {
  table_config_and_shards_t config = contract_test::one_server_config(s);
  config.config.basic = basic;
  const table_raft_state_t state = make_initial_table_raft_state(config);
  const raft_member_id_t member = state.member_ids.at(s);
  raft_config_t raft_config;
  raft_config.voting_members.insert(member);
  return std::make_pair(member, make_initial_raft_persistent_state(state, raft_config));
}

}  // namespace table_manager_test

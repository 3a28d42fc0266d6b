#pragma once
// The contract coordinator: on the leader of a table's Raft group, turns the servers' acknowledgements, the
// connections between servers and administrators' configuration changes into proposals of new contracts, member ids
// and Raft configurations, and answers whether every replica of the table is ready.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "contract/contract_metadata.hpp"
#include "contract/coordinator/calculate_contracts.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "raft/raft_member.hpp"

typedef watchable_map_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> contract_ack_map_t;

class contract_coordinator_t {
 public:
  // The member and both maps must outlive the coordinator.
  contract_coordinator_t(raft_member_t<table_raft_state_t> *raft, contract_ack_map_t *ack_map,
                         server_connections_map_t *connections_map);
  contract_coordinator_t(const contract_coordinator_t &) = delete;
  contract_coordinator_t &operator=(const contract_coordinator_t &) = delete;

  // Applies the changer (which must not block) to a copy of the latest configuration and proposes the result. Answers
  // the log index at which the changed configuration is in force (that of the latest state when nothing changed), or
  // nothing when the proposal was refused or did not commit. Throws interrupted_exc_t.
  std::optional<uint64_t> change_config(const std::function<void(table_config_and_shards_t *)> &changer,
                                        const signal_t *interruptor);

  // The contracts are what the configuration asks for and every replica caught up, confirmed by committing a no-op
  // entry after reading the state. Throws interrupted_exc_t.
  bool check_all_replicas_ready(const signal_t *interruptor);
  // The same test on the latest state, unconfirmed; never waits.
  bool check_all_replicas_ready_fast();

 private:
  void on_ack_change(const std::pair<server_id_t, contract_id_t> &key, const contract_ack_t *ack);
  void pump_contracts(const signal_t *interruptor);
  void pump_configs(const signal_t *interruptor);

  raft_member_t<table_raft_state_t> *const raft;
  contract_ack_map_t *const ack_map;
  server_connections_map_t *const connections_map;
  // A contract id is present while at least one server has an acknowledgement for it.
  contract_acks_t acks;
  pump_coro_t config_pumper;
  pump_coro_t contract_pumper;
  contract_ack_map_t::all_keys_subscription_t ack_subscription;
  server_connections_map_t::all_keys_subscription_t connections_subscription;
};

// Fills the server-name fields of a change whose other fields are filled: the names of the servers that the added
// contracts bring in, and the removal of the names no remaining contract mentions.
void calculate_server_names(const table_raft_state_t &state, table_raft_state_t::change_t::new_contracts_t *change);

// Member ids for the servers that the configuration or a contract uses, the ids no longer needed that the Raft
// configuration no longer lists, and the Raft configuration in which exactly the contracts' voters vote.
void calculate_member_ids_and_raft_config(const raft_member_t<table_raft_state_t>::state_and_config_t &sc,
                                          std::set<server_id_t> *removed_members,
                                          std::map<server_id_t, raft_member_id_t> *added_members,
                                          raft_config_t *config_out);

// Every contract matches one configured shard exactly, without a change under way, and every replica acknowledged
// it as a ready primary or a streaming secondary.
bool check_all_replicas_ready_in_state(const table_raft_state_t &state, contract_ack_map_t *ack_map);

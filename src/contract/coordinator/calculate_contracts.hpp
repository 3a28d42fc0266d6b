#pragma once
// What should change in a table's contracts: the table is cut into fragments over which one old contract, one user
// shard and every server's acknowledgement stay the same, each fragment gets its next contract, and the results are
// regrouped into contracts of one CPU shard and one user shard each, keeping the ids of those that did not change.

#include <map>
#include <set>
#include <utility>

#include "contract/contract_metadata.hpp"
#include "contract/coordinator/calculate_contract.hpp"

typedef std::map<contract_id_t, std::map<server_id_t, contract_ack_t>> contract_acks_t;

// The ack over the region (which its version, when it has one, must cover), cut where its version or, for
// use_canonical, the version it shares with the current branch changes. A branch history that cannot connect the
// two is logged and counts as timestamp 0 there.
region_map_t<ack_fragment_t> fragment_ack(const region_t &region, const contract_ack_t &ack,
                                          const region_map_t<branch_id_t> &current_branches,
                                          const branch_history_t &branch_history, bool use_canonical);

// Fills the (empty) outputs: contracts to remove and to add (fresh random ids), branches to register as current
// and to add to the history, and the branches nothing needs any more. Acknowledgements of contracts the state does
// not hold are not looked at; one that cannot be read against its contract (a version outside the contract's
// region, a missing branch or version its state needs) is logged and ignored.
void calculate_all_contracts(const table_raft_state_t &old_state, const contract_acks_t &acks,
                             server_connections_map_t *connections_map, std::set<contract_id_t> *removed_contracts,
                             std::map<contract_id_t, std::pair<region_t, contract_t>> *added_contracts,
                             std::map<region_t, branch_id_t> *branch_registrations,
                             std::set<branch_id_t> *removed_branches, branch_history_t *added_branches);

#pragma once
// Emergency repair of a table whose servers were lost for good: the repaired Raft state worked out from the last one
// and the set of dead servers, and the refusals that a repair meets before it may change anything.

#include <functional>
#include <set>

#include "contract/contract_metadata.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/connectivity/server_id.hpp"

// Why a repair is not carried out.
enum class emergency_repair_refusal_t {
  none = 0,
  // Every member server of the table is dead: there is nobody to hand the repaired state to.
  no_living_member = 1,
  // No contract lost its quorum and every contract has a living replica.
  nothing_to_repair = 2,
  // Some contracts have no living replica, none needs a rollback, and the mode does not allow erasing.
  erase_not_allowed = 3,
};

// The administrator's text of a refusal; none for none. no_living_member reads as a failed table operation.
const char *emergency_repair_refusal_message(emergency_repair_refusal_t refusal);

// What a repair of old_state in the mode would find, worked out without building anything. rollback_found: some
// contract lost the quorum of its voters or of its temporary voters, or came out of an earlier repair and lost a voter;
// erase_found: some contract has no living replica. Both stay false in DEBUG_RECOMMIT, which never refuses.
emergency_repair_refusal_t check_emergency_repair(const table_raft_state_t &old_state,
                                                  const std::set<server_id_t> &dead_servers,
                                                  emergency_repair_mode_t mode, bool *rollback_found_out,
                                                  bool *erase_found_out);

// Fills new_state_out (passed empty) with the repaired state: every contract under a fresh id, rolled back to its
// living voters where it lost its quorum, handed to one living member where all of its replicas are dead (only in
// UNSAFE_ROLLBACK_OR_ERASE), the shards rebuilt from the contracts and every server under a fresh Raft member id.
// DEBUG_RECOMMIT copies old_state. At least one member of old_state must be living: check_emergency_repair first.
void calculate_emergency_repair(const table_raft_state_t &old_state, const std::set<server_id_t> &dead_servers,
                                emergency_repair_mode_t mode, table_raft_state_t *new_state_out,
                                bool *rollback_found_out, bool *erase_found_out);

// A whole repair: refuses before anything is built or handed on, then computes the repaired state into new_state_out
// and, unless a dry run, calls apply with it. The flags are set in every case; new_state_out is left as it was when the
// repair is refused.
emergency_repair_refusal_t run_emergency_repair(const table_raft_state_t &old_state,
                                                const std::set<server_id_t> &dead_servers,
                                                emergency_repair_mode_t mode, bool dry_run,
                                                const std::function<void(const table_raft_state_t &)> &apply,
                                                table_raft_state_t *new_state_out, bool *rollback_found_out,
                                                bool *erase_found_out);

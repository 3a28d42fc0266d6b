#pragma once
// execution_key_t: what the contract executor keys its executions by. A key that stays the same from one Raft state
// to the next keeps its execution; any change in it (a secondary's primary or branch included) makes a new one.

#include <stdint.h>

#include <compare>

#include "contract/contract_metadata.hpp"

class execution_key_t {
 public:
  enum class role_t : int32_t { primary = 0, secondary = 1, erase = 2 };

  bool operator==(const execution_key_t &other) const = default;
  // By region, role, primary server, then branch.
  bool operator<(const execution_key_t &other) const;

  region_t region;
  role_t role = role_t::erase;
  // A secondary's primary server (the nil server id when the contract names none); nil for the other roles.
  server_id_t primary;
  // A secondary's current branch over the region; nil for the other roles.
  branch_id_t branch;
};

// "primary", "secondary" or "erase".
const char *execution_role_name(execution_key_t::role_t role);

// The branch that current_branches holds over the whole region: nil when some part's branch differs from an
// earlier part's non-nil one; a nil part before a real branch does not count.
branch_id_t region_current_branch(const region_map_t<branch_id_t> &current_branches, const region_t &region);

// What this server runs for the contract over the region, whose current branch is given.
execution_key_t make_execution_key(const server_id_t &server_id, const region_t &region, const contract_t &contract,
                                   const branch_id_t &branch);

// Keys of the contract executor's executions.
#include "contract/executor/execution_key.hpp"

#include <tuple>

// Derives from a contract the role this server plays over a region, and orders the resulting keys
// so that they can index a map.
bool execution_key_t::operator<(const execution_key_t &other) const {
  if (region < other.region)
    return true;
  if (other.region < region)
    return false;
  return std::tie(role, primary, branch) < std::tie(other.role, other.primary, other.branch);
}

const char *execution_role_name(execution_key_t::role_t role) {
  switch (role) {
    case execution_key_t::role_t::primary:
      return "primary";
    case execution_key_t::role_t::secondary:
      return "secondary";
    case execution_key_t::role_t::erase:
      return "erase";
  }
  unreachable();
}

// Parts holding nil, A, A give A; parts holding A, B or A, nil give nil, since a difference counts
// once a real branch has been seen.
branch_id_t region_current_branch(const region_map_t<branch_id_t> &current_branches, const region_t &region) {
  branch_id_t branch = nil_uuid();
  bool conflict = false;
  current_branches.visit(region, [&](const region_t &, const branch_id_t &b) {
    if (branch.is_nil())
      branch = b;
    else if (b != branch)
      conflict = true;
  });
  return conflict ? nil_uuid() : branch;
}

execution_key_t make_execution_key(const server_id_t &server_id, const region_t &region, const contract_t &contract,
                                   const branch_id_t &branch) {
  execution_key_t key;
  key.region = region;
  // Both stay nil for a primary or an erase, so a new branch or another primary server does not
  // change those keys and replace their executions.
  key.primary = server_id_t::from_uuid(nil_uuid());
  key.branch = nil_uuid();
  // Tested before the replicas: a primary that is also listed there gets the primary role.
  if (contract.primary && contract.primary->server == server_id) {
    key.role = execution_key_t::role_t::primary;
  } else if (contract.replicas.count(server_id) != 0) {
    key.role = execution_key_t::role_t::secondary;
    if (contract.primary)
      key.primary = contract.primary->server;
    key.branch = branch;
  } else {
    key.role = execution_key_t::role_t::erase;
  }
  return key;
}

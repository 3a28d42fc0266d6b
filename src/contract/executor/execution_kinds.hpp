#pragma once
// execution_kinds_t: how the contract executor makes the execution of each role. The erase, primary and secondary
// executions are the defaults of their roles; tests put makers of their own in their place.

#include <functional>
#include <memory>

#include "contract/executor/execution.hpp"

class execution_kinds_t {
 public:
  typedef std::function<std::unique_ptr<execution_t>(const execution_t::context_t *, execution_t::params_t *,
                                                     const contract_id_t &, const table_raft_state_t &)>
      maker_t;
  // A secondary is also given the current branch of its key.
  typedef std::function<std::unique_ptr<execution_t>(const execution_t::context_t *, execution_t::params_t *,
                                                     const contract_id_t &, const table_raft_state_t &,
                                                     const branch_id_t &)>
      secondary_maker_t;

  // The primary and secondary executions for their roles.
  execution_kinds_t();
  // The primary execution for the primary role.
  explicit execution_kinds_t(secondary_maker_t secondary_maker);
  execution_kinds_t(maker_t primary_maker, secondary_maker_t secondary_maker);

  maker_t primary;
  secondary_maker_t secondary;
  maker_t erase;
};

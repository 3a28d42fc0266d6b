// The makers of the executions, with the erase, primary and secondary executions as the makers of their roles.
#include "contract/executor/execution_kinds.hpp"

#include <utility>

#include "contract/executor/erase_execution.hpp"
#include "contract/executor/primary_execution.hpp"
#include "contract/executor/secondary_execution.hpp"

// Supplies one maker per role through a chain of constructors: this one fills in the secondary
// maker, the next the primary one, and the last stores both and sets the erase maker. The lambdas
// capture nothing, so all that an execution needs reaches it through the arguments.
execution_kinds_t::execution_kinds_t()
    : execution_kinds_t([](const execution_t::context_t *context, execution_t::params_t *params,
                           const contract_id_t &id, const table_raft_state_t &state,
                           const branch_id_t &branch) -> std::unique_ptr<execution_t> {
        return std::make_unique<secondary_execution_t>(context, params, id, state, branch);
      }) {}

// Delegates with the primary default; its maker takes no branch, as a primary's key holds none.
execution_kinds_t::execution_kinds_t(secondary_maker_t secondary_maker)
    : execution_kinds_t(
          [](const execution_t::context_t *context, execution_t::params_t *params, const contract_id_t &id,
             const table_raft_state_t &state) -> std::unique_ptr<execution_t> {
            return std::make_unique<primary_execution_t>(context, params, id, state);
          },
          std::move(secondary_maker)) {}

// Every constructor ends here, so erase is set whichever one is used; a caller wanting another
// erase maker has to assign the member afterwards.
execution_kinds_t::execution_kinds_t(maker_t primary_maker, secondary_maker_t secondary_maker)
    : primary(std::move(primary_maker)),
      secondary(std::move(secondary_maker)),
      erase([](const execution_t::context_t *context, execution_t::params_t *params, const contract_id_t &id,
               const table_raft_state_t &state) -> std::unique_ptr<execution_t> {
        return std::make_unique<erase_execution_t>(context, params, id, state);
      }) {}

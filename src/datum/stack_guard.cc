// What accounted work pays for its fresh stacks, and its refusals.
#include "datum/stack_guard.hpp"

#include "base/containers/printf_buffer.hpp"
#include "datum/error.hpp"
#include "datum/memory_limit.hpp"

namespace ql {

namespace stack_guard_details {

// Both limits are tested before the charge, so a throw from here leaves the caller nothing to
// refund.
void take_stack(memory_account_t *account) {
  // A depth of 1023 still passes; 1024 is refused.
  if (coro_t::extension_depth() >= max_stack_extensions) {
    throw datum_exc_t(base_exc_t::RESOURCE_LIMIT,
                      strprintf("Query nested too deeply: it needs more than %zu bytes of stack.",
                                static_cast<size_t>(max_stack_extensions) * coro_t::stack_bytes()));
  }
  if (!account->has_room_for(coro_t::stack_bytes())) {
    fail_memory_limit(account->limit());
  }
  account->charge(coro_t::stack_bytes());
}

// Must run once per successful take_stack, also when the work threw or the spawn was refused.
void give_back_stack(memory_account_t *account) { account->refund(coro_t::stack_bytes()); }

// Reached after the refund, with the work never started.
void fail_no_stack() {
  throw datum_exc_t(base_exc_t::RESOURCE_LIMIT, "The server has no stack to spare for the query.");
}

}  // namespace stack_guard_details

}  // namespace ql

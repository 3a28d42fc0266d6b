// The debug texts of contracts and acknowledgements, and the names of the acknowledgement states.

#include "base/containers/debug_print_containers.hpp"
#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "contract/contract_metadata.hpp"

// Turns contract metadata into debug text, appending piece by piece to a buffer the caller
// supplies. The printers nest: a table state prints its contracts, a contract prints its primary,
// and an ack takes its state's name from the lookup that comes first. Bulky parts are shortened,
// with branch histories shown only by their number of branches. The names returned are string
// literals, so callers must not free them.
const char *contract_ack_state_name(contract_ack_t::state_t state) {
  switch (state) {
    case contract_ack_t::state_t::primary_need_branch:
      return "primary_need_branch";
    case contract_ack_t::state_t::primary_in_progress:
      return "primary_in_progress";
    case contract_ack_t::state_t::primary_ready:
      return "primary_ready";
    case contract_ack_t::state_t::secondary_need_primary:
      return "secondary_need_primary";
    case contract_ack_t::state_t::secondary_backfilling:
      return "secondary_backfilling";
    case contract_ack_t::state_t::secondary_streaming:
      return "secondary_streaming";
  }
  // The switch has no default, which lets compilers warn when a state is added without a name.
  // Only a value outside the listed states gets this far.
  unreachable();
}

void debug_print(printf_buffer_t *buf, const contract_t::primary_t &primary) {
  buf->appendf("primary_t { server = ");
  debug_print(buf, primary.server);
  buf->appendf(" hand_over = ");
  debug_print(buf, primary.hand_over);
  buf->appendf(" }");
}

void debug_print(printf_buffer_t *buf, const contract_t &contract) {
  buf->appendf("contract_t { replicas = ");
  debug_print(buf, contract.replicas);
  buf->appendf(" voters = ");
  debug_print(buf, contract.voters);
  buf->appendf(" temp_voters = ");
  debug_print(buf, contract.temp_voters);
  buf->appendf(" primary = ");
  debug_print(buf, contract.primary);
  buf->appendf(" }");
}

void debug_print(printf_buffer_t *buf, const contract_ack_t &ack) {
  buf->appendf("contract_ack_t { state = %s", contract_ack_state_name(ack.state));
  buf->appendf(" version = ");
  // The version is optional, so it is dereferenced only once known to be present. An ack without
  // one reads "version = none".
  if (ack.version.has_value()) {
    buf->appendf("opt{rmap{");
    debug_print(buf, *ack.version);
    buf->appendf("}}");
  } else {
    buf->appendf("none");
  }
  buf->appendf(" branch = ");
  debug_print(buf, ack.branch);
  buf->appendf(" branch_history.size = \"%zu\" }", ack.branch_history.branches.size());
}

void debug_print(printf_buffer_t *buf, const table_raft_state_t &state) {
  // The configuration is not printed; the dots are literal text.
  buf->appendf("table_raft_state_t { config = ... contracts = ");
  // The lambda gets the mapped value, a region and its contract, not the contract's id.
  debug_print_map(buf, state.contracts, [](printf_buffer_t *b, const std::pair<region_t, contract_t> &entry) {
    debug_print(b, entry.first);
    b->appendf(" => ");
    debug_print(b, entry.second);
  });
  buf->appendf(" branch_history.size = \"%zu\" current_branches = rmap{", state.branch_history.branches.size());
  debug_print(buf, state.current_branches);
  buf->appendf("} member_ids = ");
  debug_print_map(buf, state.member_ids,
                  [](printf_buffer_t *b, const raft_member_id_t &member) { debug_print(b, member.uuid); });
  buf->appendf(" server_names = ");
  debug_print_map(buf, state.server_names.names,
                  [](printf_buffer_t *b, const std::pair<uint64_t, name_string_t> &name) {
                    // The type behind uint64_t differs between platforms, and the cast makes the
                    // argument match %llu on all of them.
                    b->appendf("\"%llu\" => ", static_cast<unsigned long long>(name.first));
                    debug_print(b, name.second);
                  });
  buf->appendf(" }");
}

// The table metadata client's emergency repair: the Raft state of the table's best server, repaired for the member
// servers that have no connected peer, handed to the living ones as a new Raft group under an epoch later than the
// one this server knows the table by.
#include <set>

#include "contract/emergency_repair.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"

void table_meta_client_t::emergency_repair(const uuid_u &table_id, emergency_repair_mode_t mode, bool dry_run,
                                           const signal_t *interruptor_on_caller,
                                           table_config_and_shards_t *new_config_out, bool *rollback_found_out,
                                           bool *erase_found_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  table_status_request_t request;
  request.want_raft_state = true;
  std::optional<table_raft_state_t> old_state;
  get_table_status(table_id, request, server_selector_t::BEST_SERVER_ONLY, &interruptor,
                   [&](const server_id_t &, const uuid_u &, const table_status_response_t &response) {
                     old_state = response.raft_state;
                   });
  // A server that answers without the state it was asked for leaves nothing to repair from.
  if (!old_state.has_value())
    throw_failure(table_id);

  std::set<server_id_t> dead;
  {
    on_thread_t config_thread(server_config_client_->home_thread());
    watchable_map_t<server_id_t, peer_id_t> *peers = server_config_client_->get_server_to_peer_map();
    for (const auto &member : old_state->member_ids) {
      if (!peers->get_key(member.first).has_value())
        dead.insert(member.first);
    }
  }

  table_raft_state_t repaired = *old_state;
  const emergency_repair_refusal_t refusal = run_emergency_repair(
      *old_state, dead, mode, dry_run,
      [&](const table_raft_state_t &state) {
        // The new group must supersede the incarnation this server knows, whatever the answering server had.
        std::optional<table_basic_entry_t> entry = table_basic_configs_->get_key(table_id);
        if (!entry.has_value())
          throw no_such_table_exc_t();
        create_or_repair(table_id, state, multi_table_manager_timestamp_t::epoch_t::make(entry->second.epoch),
                         &interruptor);
      },
      &repaired, rollback_found_out, erase_found_out);
  if (refusal == emergency_repair_refusal_t::no_living_member)
    throw failed_table_op_exc_t();
  *new_config_out = repaired.config;
}

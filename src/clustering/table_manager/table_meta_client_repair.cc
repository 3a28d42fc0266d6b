// The table metadata client's emergency repair: the newest Raft state of the table's servers, repaired for the
// servers that are gone, handed to the living ones as a new Raft group under a new epoch.
#include <set>

#include "clustering/table_contract/emergency_repair.hpp"
#include "clustering/table_manager/table_meta_client.hpp"
#include "concurrency/cross_thread_signal.hpp"

// Rebuilds a table's Raft group from the newest state that any server reports. It collects the
// states, counts as dead the members absent from the directory, and has run_emergency_repair
// produce a repaired state, which its callback passes to create_or_repair. The whole sequence runs
// on the client's home thread, and failure at either check surfaces as failed_table_op_exc_t.
void table_meta_client_t::emergency_repair(const uuid_u &table_id, emergency_repair_mode_t mode, bool dry_run,
                                           const signal_t *interruptor_on_caller,
                                           table_config_and_shards_t *new_config_out, bool *rollback_found_out,
                                           bool *erase_found_out) {
  // Built before the thread switch, because the caller's signal belongs to the calling thread.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  table_status_request_t request;
  request.want_raft_state = true;
  std::optional<table_raft_state_t> newest;
  std::optional<multi_table_manager_timestamp_t> newest_timestamp;
  get_table_status(table_id, request, server_selector_t::EVERY_SERVER, &interruptor,
                   [&](const server_id_t &, const uuid_u &, const table_status_response_t &response) {
                     // A state without its timestamp cannot be ordered.
                     if (!response.raft_state.has_value() || !response.raft_state_timestamp.has_value())
                       return;
                     // Both optionals are set together, so the dereference is safe once newest is
                     // set. Within one epoch, log index 12 replaces 9; an equal timestamp keeps
                     // the first reply.
                     if (!newest.has_value() || response.raft_state_timestamp->supersedes(*newest_timestamp)) {
                       newest = response.raft_state;
                       newest_timestamp = response.raft_state_timestamp;
                     }
                   });
  if (!newest.has_value())
    throw failed_table_op_exc_t();

  std::set<server_id_t> living;
  multi_table_manager_directory_->read_all(
      [&](const peer_id_t &, const multi_table_manager_bcard_t *bcard) { living.insert(bcard->server_id); });
  std::set<server_id_t> dead;
  // With members A, B, C and living servers A, C, D, only B is dead; D is not a member and plays
  // no part.
  for (const auto &member : newest->member_ids) {
    if (living.count(member.first) == 0)
      dead.insert(member.first);
  }

  table_raft_state_t repaired = *newest;
  const emergency_repair_refusal_t refusal = run_emergency_repair(
      *newest, dead, mode, dry_run,
      [&](const table_raft_state_t &state) {
        // The new epoch is made from the newest one found, so it supersedes every epoch reported
        // above.
        create_or_repair(table_id, state, multi_table_manager_timestamp_t::epoch_t::make(newest_timestamp->epoch),
                         &interruptor);
      },
      &repaired, rollback_found_out, erase_found_out);
  // This refusal throws before new_config_out is written.
  if (refusal == emergency_repair_refusal_t::no_living_member)
    throw failed_table_op_exc_t();
  *new_config_out = repaired.config;
}

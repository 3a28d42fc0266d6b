// The Raft records of a table's group as the metadata file and peers hold them: configurations and log entries in
// each version that reads them; member ids, logs, persistent states, the calls' requests and replies and members'
// cards in the current one. The first byte picks even (the versioned records) or odd (the current-version ones),
// the next ones the version and the record.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "contract/contract_metadata.hpp"
#include "raft/raft_business_card.hpp"
#include "raft/raft_config.hpp"
#include "raft/raft_log.hpp"
#include "raft/raft_rpc_messages.hpp"
#include "support/fuzz_support.hpp"
#include "support/table_seeds.hpp"

namespace {

using state_t = table_raft_state_t;
using entry_t = raft_log_entry_t<state_t>;
using request_t = raft_rpc_request_t<state_t>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const raft_member_id_t a(generate_uuid());
  const raft_member_id_t b(generate_uuid());
  raft_complex_config_t joint;
  joint.config.voting_members = {a};
  joint.new_config.emplace();
  joint.new_config->voting_members = {a, b};
  joint.new_config->non_voting_members = {raft_member_id_t(generate_uuid())};

  const server_id_t server = server_id_t::generate_server_id();
  const state_t state = fuzz::one_replica_table_state(server);

  entry_t regular;
  regular.term = 3;
  state_t::change_t::new_member_ids_t ids;
  ids.added_members[server] = b;
  regular.change = state_t::change_t(ids);
  entry_t config_entry;
  config_entry.type = raft_log_entry_type_t::config;
  config_entry.term = 4;
  config_entry.config = joint;
  entry_t noop;
  noop.type = raft_log_entry_type_t::noop;
  noop.term = 4;

  raft_persistent_state_t<state_t> ps = make_initial_raft_persistent_state(state, joint.config);
  ps.current_term = 4;
  ps.voted_for = a;
  ps.log.prev_index = 7;
  ps.log.prev_term = 2;
  ps.log.entries = {regular, config_entry, noop};
  ps.commit_index = 9;

  request_t vote;
  vote.request = request_t::request_vote_t{5, a, 10, 4};
  request_t snapshot;
  snapshot.request = request_t::install_snapshot_t{5, a, 7, 2, state, joint};
  request_t append;
  append.request = request_t::append_entries_t{5, a, ps.log, 8};
  raft_rpc_reply_t reply;
  reply.reply = raft_rpc_reply_t::append_entries_t(5, true);
  raft_business_card_t<state_t> card;
  card.virtual_heartbeat = 5;

  // Even, then the current version (the third); or odd, then the record.
  const auto versioned = [](uint8_t choice, const auto &value) {
    return std::string("\x00\x02", 2) + fuzz::choice_seed(choice, value);
  };
  const auto current = [](uint8_t choice, const auto &value) { return "\x01" + fuzz::choice_seed(choice, value); };
  fuzz::plant_seeds(*argc, *argv,
                    {versioned(0, joint.config), versioned(1, joint), versioned(2, regular), versioned(2, config_entry),
                     current(0, a), current(1, ps.log), current(2, ps), current(3, vote), current(3, snapshot),
                     current(3, append), current(4, reply), current(5, card)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_versioned_or_current<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      fuzz::types_t<raft_config_t, raft_complex_config_t, entry_t>(),
      fuzz::types_t<raft_member_id_t, raft_log_t<state_t>, raft_persistent_state_t<state_t>, request_t,
                    raft_rpc_reply_t, raft_business_card_t<state_t>>(),
      data, size);
  return 0;
}

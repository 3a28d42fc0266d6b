// The table managers' records as the metadata file and peers hold them: epochs, timestamps and the persistent
// states of hosted and known tables in each version that reads them; status requests, index statuses, status
// responses and the cards of table managers and of managers of all tables in the current one. The first byte picks
// even (the versioned records) or odd (the current-version ones), the next ones the version and the record.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/fuzz_support.hpp"
#include "table_manager/table_metadata.hpp"

namespace {

using epoch_t = multi_table_manager_timestamp_t::epoch_t;
using bound_t = key_range_t::right_bound_t;

table_status_response_t seed_response(const multi_table_manager_timestamp_t &timestamp) {
  table_status_response_t response;
  response.config = table_config_and_shards_t();
  response.config->config.basic.primary_key = "id";
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t index;
  index.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(2.0))).root_term()));
  sindex_status_t status;
  status.progress_numerator = 1;
  status.progress_denominator = 2;
  response.sindexes["i"] = std::make_pair(index, status);
  response.raft_state = table_raft_state_t();
  response.raft_state_timestamp = timestamp;
  response.contract_acks[generate_uuid()] = contract_ack_t(contract_ack_t::state_t::secondary_need_primary);
  shard_replica_status_t primary;
  primary.is_primary = true;
  response.shard_status = range_map_t<bound_t, shard_replica_status_t>(bound_t(store_key_t()), bound_t(), primary);
  response.all_replicas_ready = true;
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  multi_table_manager_timestamp_t timestamp;
  timestamp.epoch = epoch_t::make(epoch_t::min());
  timestamp.log_index = 12;
  table_active_persistent_state_t active;
  active.epoch = timestamp.epoch;
  active.raft_member_id = raft_member_id_t(generate_uuid());
  table_inactive_persistent_state_t inactive;
  inactive.basic_config.name = name_string_t::guarantee_valid("t");
  inactive.basic_config.database = generate_uuid();
  inactive.basic_config.primary_key = "id";
  inactive.timestamp = timestamp;

  table_status_request_t request;
  request.want_config = true;
  request.want_all_replicas_ready = true;
  request.all_replicas_ready_mode = table_status_request_t::all_replicas_ready_mode_t::FAST;
  table_manager_bcard_t card;
  card.leader.emplace().uuid = generate_uuid();
  card.timestamp = timestamp;
  card.raft_member_id = active.raft_member_id;
  card.raft_business_card.virtual_heartbeat = 3;
  card.server_id = server_id_t::generate_server_id();
  multi_table_manager_bcard_t multi_card;
  multi_card.server_id = card.server_id;

  // Even, then the current version (the third); or odd, then the record.
  const auto versioned = [](uint8_t choice, const auto &value) {
    return std::string("\x00\x02", 2) + fuzz::choice_seed(choice, value);
  };
  const auto current = [](uint8_t choice, const auto &value) { return "\x01" + fuzz::choice_seed(choice, value); };
  fuzz::plant_seeds(*argc, *argv,
                    {versioned(0, timestamp.epoch), versioned(1, timestamp), versioned(2, active),
                     versioned(3, inactive), current(0, request), current(1, sindex_status_t()),
                     current(2, seed_response(timestamp)), current(3, *card.leader), current(4, card),
                     current(5, multi_card)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::read_versioned_or_current<cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3>(
      fuzz::types_t<epoch_t, multi_table_manager_timestamp_t, table_active_persistent_state_t,
                    table_inactive_persistent_state_t>(),
      fuzz::types_t<table_status_request_t, sindex_status_t, table_status_response_t,
                    table_manager_bcard_t::leader_bcard_t, table_manager_bcard_t, multi_table_manager_bcard_t>(),
      data, size);
  return 0;
}

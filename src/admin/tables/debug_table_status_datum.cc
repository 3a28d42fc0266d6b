// The debug status row: the configuration, the shard scheme and each hosting server's contracts, acknowledgements,
// current branches and timestamp.

#include "admin/tables/debug_table_status_datum.hpp"

#include <inttypes.h>

#include <set>
#include <string>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/tables/table_config_datum.hpp"
#include "base/containers/printf_buffer.hpp"
#include "contract/contract_metadata.hpp"
#include "datum/datum_builder.hpp"

namespace {

// A key's bytes are not text: written as the error texts write them (printable ASCII as it is, anything else as a
// C escape), without the quotes, so that the row is valid UTF-8 whatever the keys hold.
ql::datum_t key_to_datum(const store_key_t &key) {
  // The printer puts a quote at each end, and the line after it relies on both being there.
  printf_buffer_t quoted;
  debug_print_quoted_string(&quoted, key.contents(), static_cast<size_t>(key.size()));
  // Skips the opening quote and leaves out both from the length: the key ab is printed as 4
  // characters, of which 2 are taken from offset 1. An empty key prints as two quotes and gives
  // the empty string, 2 - 2 = 0.
  return ql::datum_t(datum_string_t(static_cast<size_t>(quoted.size()) - 2, quoted.c_str() + 1));
}

ql::datum_t server_to_datum(const server_id_t &server) { return uuid_to_datum(server.get_uuid()); }

// The set is sorted, so the same servers come out in the same order in every row.
ql::datum_t servers_to_datum(const std::set<server_id_t> &servers) {
  ql::array_builder_t array(ql::configured_limits_t::unlimited);
  for (const server_id_t &server : servers) array.add(server_to_datum(server));
  // to_datum is called on the moved builder, which is used up by it, so everything has to be added
  // before this.
  return std::move(array).to_datum();
}

// A double holds whole numbers exactly up to 2^53; above that neighbours merge, so
// 9007199254740993 shows as 9007199254740992.
ql::datum_t number(uint64_t value) { return ql::datum_t(static_cast<double>(value)); }

ql::datum_t version_map_to_datum(const region_map_t<version_t> &versions) {
  ql::array_builder_t array(ql::configured_limits_t::unlimited);
  // Each piece that visit reports becomes one element pairing a region with its version, so a map
  // in two pieces gives an array of two.
  versions.visit([&](const region_t &region, const version_t &version) {
    ql::object_builder_t v;
    v.overwrite("branch", uuid_to_datum(version.branch));
    v.overwrite("timestamp", number(version.timestamp.num));
    ql::object_builder_t piece;
    piece.overwrite("region", region_to_debug_datum(region));
    piece.overwrite("version", std::move(v).to_datum());
    array.add(std::move(piece).to_datum());
  });
  return std::move(array).to_datum();
}

// The region comes as its own argument because the Raft state stores each contract as a pair of
// region and contract.
ql::datum_t contract_to_datum(const contract_id_t &id, const region_t &region, const contract_t &contract) {
  ql::object_builder_t row;
  row.overwrite("contract", uuid_to_datum(id));
  row.overwrite("region", region_to_debug_datum(region));
  row.overwrite("replicas", servers_to_datum(contract.replicas));
  row.overwrite("voters", servers_to_datum(contract.voters));
  // Null means there are no temporary voters set at all; a set that is present but empty would
  // show as an empty array.
  row.overwrite("temp_voters",
                contract.temp_voters.has_value() ? servers_to_datum(*contract.temp_voters) : ql::datum_t::null());
  // Two levels of null: primary is null when the contract names none, and hand_over is null inside
  // a primary that is not handing over.
  if (contract.primary.has_value()) {
    ql::object_builder_t primary;
    primary.overwrite("server", server_to_datum(contract.primary->server));
    primary.overwrite("hand_over", contract.primary->hand_over.has_value()
                                       ? server_to_datum(*contract.primary->hand_over)
                                       : ql::datum_t::null());
    row.overwrite("primary", std::move(primary).to_datum());
  } else {
    row.overwrite("primary", ql::datum_t::null());
  }
  return std::move(row).to_datum();
}

ql::datum_t ack_to_datum(const contract_id_t &id, const contract_ack_t &ack) {
  ql::object_builder_t row;
  row.overwrite("contract", uuid_to_datum(id));
  row.overwrite("state", ql::datum_t(contract_ack_state_name(ack.state)));
  // An acknowledgement without a version shows null, unlike the branch history below, which is an
  // empty array when there are no branches.
  row.overwrite("version", ack.version.has_value() ? version_map_to_datum(*ack.version) : ql::datum_t::null());
  ql::array_builder_t history(ql::configured_limits_t::unlimited);
  for (const auto &[branch, certificate] : ack.branch_history.branches) {
    ql::object_builder_t birth;
    birth.overwrite("initial_timestamp", number(certificate.initial_timestamp.num));
    // The origin is itself a region map of versions, so it has the same shape as the
    // acknowledgement's version field.
    birth.overwrite("origin", version_map_to_datum(certificate.origin));
    ql::object_builder_t entry;
    entry.overwrite("branch", uuid_to_datum(branch));
    entry.overwrite("branch_birth_certificate", std::move(birth).to_datum());
    history.add(std::move(entry).to_datum());
  }
  row.overwrite("branch_history", std::move(history).to_datum());
  return std::move(row).to_datum();
}

ql::datum_t server_status_to_datum(const server_id_t &server, const table_status_response_t &status) {
  ql::object_builder_t row;
  row.overwrite("server", server_to_datum(server));
  // The timestamp is tested apart from the Raft state, so either can be null while the other is
  // shown.
  row.overwrite("timestamp", status.raft_state_timestamp.has_value() ? status.raft_state_timestamp->to_datum()
                                                                     : ql::datum_t::null());
  // Contracts and current branches both live in the Raft state, so they are filled in together or
  // null together. Null thus tells a missing state from a state with no contracts, which gives an
  // empty array.
  if (status.raft_state.has_value()) {
    ql::array_builder_t contracts(ql::configured_limits_t::unlimited);
    for (const auto &[id, contract] : status.raft_state->contracts)
      contracts.add(contract_to_datum(id, contract.first, contract.second));
    row.overwrite("contracts", std::move(contracts).to_datum());
    ql::array_builder_t branches(ql::configured_limits_t::unlimited);
    status.raft_state->current_branches.visit([&](const region_t &region, const branch_id_t &branch) {
      ql::object_builder_t piece;
      piece.overwrite("region", region_to_debug_datum(region));
      piece.overwrite("branch", uuid_to_datum(branch));
      branches.add(std::move(piece).to_datum());
    });
    row.overwrite("current_branches", std::move(branches).to_datum());
  } else {
    row.overwrite("contracts", ql::datum_t::null());
    row.overwrite("current_branches", ql::datum_t::null());
  }
  // Acknowledgements are stored outside the Raft state, so they are listed even for a server that
  // gave no state.
  ql::array_builder_t acks(ql::configured_limits_t::unlimited);
  for (const auto &[id, ack] : status.contract_acks) acks.add(ack_to_datum(id, ack));
  row.overwrite("contract_acks", std::move(acks).to_datum());
  return std::move(row).to_datum();
}

}  // namespace

ql::datum_t region_to_debug_datum(const region_t &region) {
  ql::object_builder_t row;
  // Written as text because a datum number is a double and could not keep all 64 bits. Zero
  // padding makes the strings sort as the hashes do: 255 becomes 00000000000000ff.
  row.overwrite("hash_min", ql::datum_t(strprintf("%016" PRIx64, region.beg)));
  row.overwrite("hash_max", ql::datum_t(strprintf("%016" PRIx64, region.end)));
  row.overwrite("key_min", key_to_datum(region.inner.left));
  // The unbounded test has to come first, so that key() is asked for only when there is a right
  // bound.
  row.overwrite("key_max", region.inner.right.unbounded ? ql::datum_t::null() : key_to_datum(region.inner.right.key()));
  return std::move(row).to_datum();
}

ql::datum_t debug_table_status_to_datum(const uuid_u &table_id, const table_config_and_shards_t &config,
                                        const ql::datum_t &db,
                                        const std::map<server_id_t, table_status_response_t> &statuses) {
  ql::object_builder_t row;
  row.overwrite("id", uuid_to_datum(table_id));
  row.overwrite("name", name_to_datum(config.config.basic.name));
  row.overwrite("db", db);
  // The db datum is the one the caller made, used here and in the row itself, so both show the
  // same value. The UUID form matches the ids in the rest of the row.
  row.overwrite("config", table_config_to_datum(table_id, config.config, db, admin_identifier_format_t::UUID,
                                                config.server_names));
  ql::array_builder_t points(ql::configured_limits_t::unlimited);
  for (const store_key_t &point : config.shard_scheme.split_points) points.add(key_to_datum(point));
  ql::object_builder_t scheme;
  scheme.overwrite("split_points", std::move(points).to_datum());
  row.overwrite("shard_scheme", std::move(scheme).to_datum());
  ql::array_builder_t servers(ql::configured_limits_t::unlimited);
  // The map is ordered by server id, which keeps the array's order steady between reads. With no
  // statuses the array is empty and the rest of the row is still built.
  for (const auto &[server, status] : statuses) servers.add(server_status_to_datum(server, status));
  row.overwrite("table_server_status", std::move(servers).to_datum());
  return std::move(row).to_datum();
}

// The rows of the _debug_stats table.
#include "admin/server_tables/debug_stats_table.hpp"

#include <optional>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/stats/stat_manager.hpp"
#include "datum/datum_builder.hpp"
#include "server_config/directory_server_config_client.hpp"

debug_stats_artificial_table_backend_t::debug_stats_artificial_table_backend_t(
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *_directory,
    directory_server_config_client_t *_server_config_client, mailbox_manager_t *mailbox_manager)
    : common_server_artificial_table_backend_t(_server_config_client, _directory), mailbox_manager_(mailbox_manager) {}

debug_stats_artificial_table_backend_t::~debug_stats_artificial_table_backend_t() { begin_destruction(); }

bool debug_stats_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                       admin_err_t *error_out) {
  *error_out = admin_err_t{"It's illegal to write to the `quillmoor._debug_stats` table.", query_state_t::FAILED};
  return false;
}

bool debug_stats_artificial_table_backend_t::fetch_row_stats(const server_id_t &server_id, const signal_t *interruptor,
                                                             ql::datum_t *stats_out, admin_err_t *error_out) {
  const admin_err_t not_connected{"Server is not connected.", query_state_t::FAILED};
  const std::optional<peer_id_t> peer_id = server_config_client->get_server_to_peer_map()->get_key(server_id);
  if (!peer_id.has_value()) {
    *error_out = not_connected;
    return false;
  }
  stat_manager_address_t address;
  directory->read_key(*peer_id, [&](const cluster_directory_metadata_t *metadata) {
    if (metadata != nullptr) {
      address.addr = metadata->get_stats_mailbox_address;
    }
  });
  if (address.is_nil()) {
    *error_out = not_connected;
    return false;
  }
  // One empty path keeps every counter.
  return fetch_server_stats(mailbox_manager_, address, {{}}, interruptor, stats_out, error_out);
}

bool debug_stats_artificial_table_backend_t::build_row(const server_id_t &server_id, const peer_id_t &,
                                                       const cluster_directory_metadata_t &metadata,
                                                       const signal_t *interruptor, ql::datum_t *row_out,
                                                       admin_err_t *) {
  ql::object_builder_t row;
  row.overwrite("id", uuid_to_datum(server_id.get_uuid()));
  row.overwrite("name", name_to_datum(metadata.server_config.config.name));
  ql::datum_t stats;
  admin_err_t error;
  if (fetch_row_stats(server_id, interruptor, &stats, &error)) {
    row.overwrite("stats", stats);
  } else {
    row.overwrite("error", ql::datum_t(error.msg));
  }
  *row_out = std::move(row).to_datum();
  return true;
}

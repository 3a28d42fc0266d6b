// The listing and lookup of the one-row-per-server system tables, and their change marks.
#include "admin/server_tables/server_common.hpp"

#include <map>
#include <optional>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "server_config/directory_server_config_client.hpp"

common_server_artificial_table_backend_t::common_server_artificial_table_backend_t(
    directory_server_config_client_t *_server_config_client,
    watchable_map_t<peer_id_t, cluster_directory_metadata_t> *_directory)
    : directory(_directory),
      server_config_client(_server_config_client),
      directory_subscription_(
          _directory,
          [this](const peer_id_t &, const cluster_directory_metadata_t *metadata) {
            if (metadata != nullptr) {
              notify_row(server_id_to_uuid_datum(metadata->server_id));
            } else {
              // The departed server's id is not known here any more.
              notify_all();
            }
          },
          initial_call_t::NO) {}

bool common_server_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                                       std::vector<ql::datum_t> *rows_out,
                                                                       admin_err_t *error_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  // One snapshot, so that the read sees every server as of one moment.
  const std::map<peer_id_t, cluster_directory_metadata_t> entries = directory->get_all();
  for (const auto &entry : entries) {
    if (entry.second.peer_type != cluster_directory_peer_type_t::SERVER_PEER) {
      continue;
    }
    ql::datum_t row;
    if (!build_row(entry.second.server_id, entry.first, entry.second, &interruptor, &row, error_out)) {
      return false;
    }
    rows_out->push_back(std::move(row));
  }
  return true;
}

bool common_server_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                                        ql::datum_t *row_out, admin_err_t *error_out) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  server_id_t server_id;
  peer_id_t peer_id;
  cluster_directory_metadata_t metadata;
  if (!find_server(primary_key, &server_id, &peer_id, &metadata)) {
    row_out->reset();
    return true;
  }
  return build_row(server_id, peer_id, metadata, &interruptor, row_out, error_out);
}

bool common_server_artificial_table_backend_t::find_server(const ql::datum_t &primary_key, server_id_t *server_id_out,
                                                           peer_id_t *peer_id_out,
                                                           cluster_directory_metadata_t *metadata_out) {
  // An ill-formed key names no row; its conversion error is not the reader's.
  admin_err_t not_an_id;
  if (!datum_to_server_id(primary_key, server_id_out, &not_an_id)) {
    return false;
  }
  const std::optional<peer_id_t> peer_id = server_config_client->get_server_to_peer_map()->get_key(*server_id_out);
  if (!peer_id.has_value()) {
    return false;
  }
  *peer_id_out = *peer_id;
  const std::optional<cluster_directory_metadata_t> metadata = directory->get_key(*peer_id);
  // The entry comes from the peer: one that now calls itself a proxy under a server's peer id has no row.
  if (!metadata.has_value() || metadata->peer_type != cluster_directory_peer_type_t::SERVER_PEER) {
    return false;
  }
  *metadata_out = *metadata;
  return true;
}

// The _debug_table_status system table: the hosting servers' full status of each table as a row.

#include "admin/tables/debug_table_status.hpp"

#include <map>
#include <utility>

#include "admin/tables/debug_table_status_datum.hpp"
#include "table_manager/table_meta_client.hpp"

// Serves the read-only debug row of each table on top of the common table backend, with
// identifiers fixed to the UUID form. For a row, format_row collects the servers' statuses from
// the table meta client and hands them, with the configuration and the database column, to
// debug_table_status_to_datum.
debug_table_status_artificial_table_backend_t::debug_table_status_artificial_table_backend_t(
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> _semilattice_view,
    table_meta_client_t *_table_meta_client)
    : common_table_artificial_table_backend_t(std::move(_semilattice_view), _table_meta_client,
                                              admin_identifier_format_t::UUID) {}

// Called in this destructor, while the object still has its own type: once the body ends, virtual
// calls no longer reach format_row here.
debug_table_status_artificial_table_backend_t::~debug_table_status_artificial_table_backend_t() { begin_destruction(); }

void debug_table_status_artificial_table_backend_t::format_row(const uuid_u &table_id,
                                                               const table_config_and_shards_t &config,
                                                               const ql::datum_t &db, const signal_t *interruptor,
                                                               ql::datum_t *row_out) {
  std::map<server_id_t, table_status_response_t> statuses;
  table_meta_client->get_status(table_id, table_status_request_t::all_replicas_ready_mode_t::FAST, interruptor,
                                &statuses);
  *row_out = debug_table_status_to_datum(table_id, config, db, statuses);
}

// Refuses inserts, changes and deletions alike, since the row and the other inputs are ignored.
bool debug_table_status_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                              admin_err_t *error_out) {
  *error_out =
      admin_err_t{"It's illegal to write to the `quillmoor._debug_table_status` table.", query_state_t::FAILED};
  return false;
}

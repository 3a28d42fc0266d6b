// The table_status system table: each table's computed status as a row.

#include "admin/tables/table_status.hpp"

#include <utility>

#include "admin/tables/table_status_datum.hpp"

// Supplies the table_status rows from a status computed anew for each row. The base class is given
// the metadata view, the metadata client and the identifier format; this class adds the two
// sources that only the status needs. A reachable table passes through compute_table_status and
// then table_status_to_datum, an unreachable one gets the error row, and writes are refused.
table_status_artificial_table_backend_t::table_status_artificial_table_backend_t(
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> _semilattice_view,
    table_meta_client_t *_table_meta_client, admin_identifier_format_t _identifier_format,
    const server_config_client_t *server_config_client, table_query_interfaces_t table_query_interfaces)
    : common_table_artificial_table_backend_t(std::move(_semilattice_view), _table_meta_client, _identifier_format),
      server_config_client_(server_config_client),
      table_query_interfaces_(std::move(table_query_interfaces)) {}

// Called here and not left to the base class's destructor, which runs only after this class's
// members are gone, while format_row still reads them.
table_status_artificial_table_backend_t::~table_status_artificial_table_backend_t() { begin_destruction(); }

void table_status_artificial_table_backend_t::format_row(const uuid_u &table_id,
                                                         const table_config_and_shards_t &config, const ql::datum_t &db,
                                                         const signal_t *interruptor, ql::datum_t *row_out) {
  computed_table_status_t status;
  // Exceptions pass through to the caller, and row_out is assigned only after the computation has
  // succeeded.
  compute_table_status(table_id, config, table_query_interfaces_, table_meta_client, server_config_client_, interruptor,
                       &status);
  *row_out = table_status_to_datum(table_id, config.config.basic.name, db, status, identifier_format);
}

void table_status_artificial_table_backend_t::format_error_row(const uuid_u &table_id, const ql::datum_t &db,
                                                               const name_string_t &table_name, ql::datum_t *row_out) {
  *row_out = table_status_error_to_datum(table_id, table_name, db, identifier_format);
}

bool table_status_artificial_table_backend_t::write_row(ql::datum_t, bool, ql::datum_t *, const signal_t *,
                                                        admin_err_t *error_out) {
  *error_out = admin_err_t{"It's illegal to write to the `quillmoor.table_status` table.", query_state_t::FAILED};
  return false;
}

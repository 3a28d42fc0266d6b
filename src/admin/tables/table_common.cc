// The listing and the lookup of the per-table system tables, on the backend's home thread.

#include "admin/tables/table_common.hpp"

#include <utility>

#include "core/concurrency/cross_thread_signal.hpp"

// Reads of all rows and of a single row follow the same path: switch to the home thread, copy the
// cluster metadata there, and pass it with the table client and the two formatters to the shared
// row functions. The formatters are built once here and capture `this`, so they hold only while
// the object stays at its address. They run during a read, not during construction.
common_table_artificial_table_backend_t::common_table_artificial_table_backend_t(
    std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> _semilattice_view,
    table_meta_client_t *_table_meta_client, admin_identifier_format_t _identifier_format)
    : semilattice_view(std::move(_semilattice_view)),
      table_meta_client(_table_meta_client),
      identifier_format(_identifier_format),
      row_formatter_([this](const uuid_u &id, const table_config_and_shards_t &config, const ql::datum_t &db,
                            const signal_t *interruptor,
                            ql::datum_t *row_out) { format_row(id, config, db, interruptor, row_out); }),
      error_row_formatter_([this](const uuid_u &id, const ql::datum_t &db, const name_string_t &name) {
        ql::datum_t row;
        format_error_row(id, db, name, &row);
        return row;
      }) {}

void common_table_artificial_table_backend_t::format_error_row(const uuid_u &table_id, const ql::datum_t &db,
                                                               const name_string_t &table_name, ql::datum_t *row_out) {
  *row_out = default_table_error_row(table_id, db, table_name);
}

bool common_table_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *interruptor_on_caller,
                                                                      std::vector<ql::datum_t> *rows_out,
                                                                      admin_err_t *) {
  // Built before the thread switch, while still on the caller's thread, so that the caller's
  // interruptor can be watched from the home thread. Destruction runs in reverse, so the switch
  // back comes first.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  const cluster_semilattice_metadata_t metadata = semilattice_view->get();
  // Rows gather in a local vector, so an interruption leaves `rows_out` as it was.
  std::vector<ql::datum_t> rows;
  list_table_rows(
      table_rows_source_t{metadata, table_meta_client, identifier_format, row_formatter_, error_row_formatter_},
      &interruptor, &rows);
  *rows_out = std::move(rows);
  // No failure is reported through the return value or the unnamed error argument; problems
  // surface as exceptions.
  return true;
}

bool common_table_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *interruptor_on_caller,
                                                       ql::datum_t *row_out, admin_err_t *) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  // The lookup works on one copy of the metadata, taken on the home thread.
  const cluster_semilattice_metadata_t metadata = semilattice_view->get();
  ql::datum_t row;
  read_table_row(
      table_rows_source_t{metadata, table_meta_client, identifier_format, row_formatter_, error_row_formatter_},
      primary_key, &interruptor, &row);
  *row_out = std::move(row);
  return true;
}

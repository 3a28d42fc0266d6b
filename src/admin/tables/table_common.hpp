#pragma once
// common_table_artificial_table_backend_t: the base of the system tables with one row per user table, keyed by the
// table's id (table_config, table_status, _debug_table_status). It lists the tables through the table metadata
// client, gives each row its database column, has the concrete table format the row, and shows tables whose
// servers cannot be reached as error rows. Writing is each table's own.

#include <memory>
#include <string>
#include <vector>

#include "admin/tables/table_rows.hpp"
#include "auth/metadata.hpp"
#include "changefeed/artificial_table/timer_cfeed_backend.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/semilattice/view.hpp"
#include "table_config/table_metadata.hpp"

class table_meta_client_t;

class common_table_artificial_table_backend_t : public timer_cfeed_artificial_table_backend_t {
 public:
  std::string get_primary_key_name() override { return "id"; }
  bool read_all_rows_as_vector(const signal_t *interruptor, std::vector<ql::datum_t> *rows_out,
                               admin_err_t *error_out) override;
  bool read_row(ql::datum_t primary_key, const signal_t *interruptor, ql::datum_t *row_out,
                admin_err_t *error_out) override;

 protected:
  // The view and the client live on the thread that builds the backend, which becomes its home thread.
  common_table_artificial_table_backend_t(
      std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> semilattice_view,
      table_meta_client_t *table_meta_client, admin_identifier_format_t identifier_format);

  // On the home thread. May throw no_such_table_exc_t, failed_table_op_exc_t and interrupted_exc_t.
  virtual void format_row(const uuid_u &table_id, const table_config_and_shards_t &config, const ql::datum_t &db,
                          const signal_t *interruptor, ql::datum_t *row_out) = 0;
  // {"db", "error", "id", "name"} unless a table shows its own.
  virtual void format_error_row(const uuid_u &table_id, const ql::datum_t &db, const name_string_t &table_name,
                                ql::datum_t *row_out);

  const std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> semilattice_view;
  table_meta_client_t *const table_meta_client;
  const admin_identifier_format_t identifier_format;

 private:
  // The two formatting operations as the row listing takes them.
  const table_row_formatter_t row_formatter_;
  const table_error_row_formatter_t error_row_formatter_;
};

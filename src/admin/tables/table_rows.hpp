#pragma once
// The rows of the system tables that have one row per user table, keyed by the table's id: every table the
// metadata client lists formatted by the table's own formatter, tables whose servers cannot be reached as error
// rows, and tables that vanish meanwhile left out.

#include <functional>
#include <vector>

#include "auth/metadata.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"
#include "table_config/table_metadata.hpp"

class signal_t;
class table_meta_client_t;

// Builds the row of one table from its configuration and database column; may throw no_such_table_exc_t,
// failed_table_op_exc_t and interrupted_exc_t.
typedef std::function<void(const uuid_u &table_id, const table_config_and_shards_t &config, const ql::datum_t &db,
                           const signal_t *interruptor, ql::datum_t *row_out)>
    table_row_formatter_t;
// The row of a table none of whose servers answered.
typedef std::function<ql::datum_t(const uuid_u &table_id, const ql::datum_t &db, const name_string_t &name)>
    table_error_row_formatter_t;

// {"db", "error", "id", "name"}, the error saying that no replica is accessible.
ql::datum_t default_table_error_row(const uuid_u &table_id, const ql::datum_t &db, const name_string_t &name);

class table_rows_source_t {
 public:
  const cluster_semilattice_metadata_t &metadata;
  table_meta_client_t *table_meta_client;
  admin_identifier_format_t identifier_format;
  const table_row_formatter_t &format_row;
  const table_error_row_formatter_t &format_error_row;
};

// Every table's row: those of the tables some server answered for, formatted all at once and in the order they
// finish, then the error rows of the others in id order. Throws interrupted_exc_t once every formatting ended.
void list_table_rows(const table_rows_source_t &source, const signal_t *interruptor,
                     std::vector<ql::datum_t> *rows_out);

// The row of the table whose id the key is; the empty datum when the key is no UUID or names no table. Throws
// interrupted_exc_t.
void read_table_row(const table_rows_source_t &source, const ql::datum_t &primary_key, const signal_t *interruptor,
                    ql::datum_t *row_out);

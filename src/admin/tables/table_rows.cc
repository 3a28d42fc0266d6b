// The listing and the lookup of the per-table rows.

#include "admin/tables/table_rows.hpp"

#include <map>
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/tables/database_column.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/signal.hpp"
#include "datum/datum_builder.hpp"
#include "table_manager/table_meta_client.hpp"

// Turns what the metadata client knows of the user tables into rows, for all of them or for one
// id. A table with a full configuration goes to the source's formatter. One with only a basic
// configuration, or whose formatter throws failed_table_op_exc_t, gets an error row, and one that
// vanishes gets none. The database column is computed before the formatter is tried, so that the
// error row can carry it too.
ql::datum_t default_table_error_row(const uuid_u &table_id, const ql::datum_t &db, const name_string_t &name) {
  ql::object_builder_t row;
  row.overwrite("id", uuid_to_datum(table_id));
  row.overwrite("db", db);
  row.overwrite("name", name_to_datum(name));
  row.overwrite("error", ql::datum_t("None of the replicas for this table are accessible."));
  return std::move(row).to_datum();
}

void list_table_rows(const table_rows_source_t &source, const signal_t *interruptor,
                     std::vector<ql::datum_t> *rows_out) {
  std::map<uuid_u, table_config_and_shards_t> configs;
  std::map<uuid_u, table_basic_config_t> disconnected;
  source.table_meta_client->list_configs(interruptor, &configs, &disconnected);
  rows_out->clear();

  // Gives pmap an index into the map. The pointers stay valid because configs is not changed while
  // the rows are formatted.
  std::vector<const std::pair<const uuid_u, table_config_and_shards_t> *> answered;
  for (const auto &entry : configs) answered.push_back(&entry);
  pmap(answered.size(), [&](int64_t i) {
    const uuid_u &table_id = answered[i]->first;
    const table_config_and_shards_t &config = answered[i]->second;
    ql::datum_t db;
    database_column(config.config.basic.database, source.identifier_format, source.metadata, &db, nullptr);
    ql::datum_t row;
    try {
      source.format_row(table_id, config, db, interruptor, &row);
    } catch (const no_such_table_exc_t &) {
      return;
    } catch (const failed_table_op_exc_t &) {
      row = source.format_error_row(table_id, db, config.config.basic.name);
    } catch (const interrupted_exc_t &) {
      // The interruption is not passed on from inside the pmap; the check after it throws once no
      // call uses the locals any more.
      return;
    }
    // Takes no lock, so it relies on pmap not running these calls on several threads at once.
    rows_out->push_back(std::move(row));
  });
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();

  for (const auto &[table_id, basic] : disconnected) {
    ql::datum_t db;
    database_column(basic.database, source.identifier_format, source.metadata, &db, nullptr);
    rows_out->push_back(source.format_error_row(table_id, db, basic.name));
  }
}

void read_table_row(const table_rows_source_t &source, const ql::datum_t &primary_key, const signal_t *interruptor,
                    ql::datum_t *row_out) {
  *row_out = ql::datum_t();
  uuid_u table_id;
  admin_err_t not_a_uuid;
  // The conversion's error is dropped: a key that is no UUID simply matches no row.
  if (!datum_to_uuid(primary_key, &table_id, &not_a_uuid))
    return;
  try {
    table_basic_config_t basic;
    source.table_meta_client->get_basic_config(table_id, &basic);
    ql::datum_t db;
    database_column(basic.database, source.identifier_format, source.metadata, &db, nullptr);
    // The inner try starts once the name and the database are known, since the error row needs
    // both. The outer one covers a table that vanishes at any step, and clears whatever was
    // written to the row.
    try {
      table_config_and_shards_t config;
      source.table_meta_client->get_config(table_id, interruptor, &config);
      source.format_row(table_id, config, db, interruptor, row_out);
    } catch (const failed_table_op_exc_t &) {
      *row_out = source.format_error_row(table_id, db, basic.name);
    }
  } catch (const no_such_table_exc_t &) {
    *row_out = ql::datum_t();
  }
}

// The writes of table_config rows: creation, change and drop of a table, with the refusals of rows that do not fit
// and the messages of servers that could not be reached.

#include "admin/tables/table_config_write.hpp"

#include <string>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/tables/database_column.hpp"
#include "admin/tables/split_points.hpp"
#include "admin/tables/table_config_datum.hpp"
#include "admin/tables/table_op_messages.hpp"
#include "auth/admin_op_exc.hpp"
#include "base/errors.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

const char *const wrong_format = "The change you're trying to make to `quillmoor.table_config` has the wrong format. ";
const char *const no_such_table =
    "There is no existing table with the given ID. To create a new table by inserting into `quillmoor.table_config`, "
    "you must let the database generate the primary key automatically.";

std::string qualified(const name_string_t &db, const name_string_t &table) { return db.str() + "." + table.str(); }

// Reads the written row, or refuses it with its first problem.
void parse_row(const table_config_write_context_t &context, const ql::datum_t &row, bool existed,
               const table_config_and_shards_t &old_config, const uuid_u &key, const signal_t *interruptor,
               table_config_t *config_out, server_name_map_t *names_out, name_string_t *db_name_out) {
  uuid_u id;
  admin_err_t error;
  if (!table_config_from_datum(row, existed, context.metadata, context.identifier_format, context.server_config_client,
                               old_config, context.table_meta_client, interruptor, &id, config_out, names_out,
                               db_name_out, &error))
    throw_admin_op_exc(wrong_format + error.msg);
  guarantee(id == key, "artificial_table_t should ensure that the primary key doesn't change.");
}

void change_table(const table_config_write_context_t &context, const uuid_u &table_id,
                  const table_basic_config_t &old_basic, const name_string_t &old_db_name, const ql::datum_t &row,
                  const signal_t *interruptor) {
  table_meta_client_t *meta = context.table_meta_client;
  table_config_and_shards_t old_config;
  try {
    meta->get_config(table_id, interruptor, &old_config);
  } catch (const failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_failed(table_op_t::fetch_config, old_db_name, old_basic.name));
  } catch (const maybe_failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_maybe_failed(table_op_t::fetch_config, old_db_name, old_basic.name));
  }

  table_config_and_shards_t new_config;
  name_string_t new_db_name;
  parse_row(context, row, true, old_config, table_id, interruptor, &new_config.config, &new_config.server_names,
            &new_db_name);
  const table_basic_config_t &new_basic = new_config.config.basic;
  if (new_basic.primary_key != old_basic.primary_key)
    throw_admin_op_exc("It's illegal to change a table's primary key");
  if ((new_basic.database != old_basic.database || new_basic.name != old_basic.name) &&
      meta->exists(new_basic.database, new_basic.name))
    throw_admin_op_exc("Can't rename table `" + qualified(old_db_name, old_basic.name) + "` to `" +
                       qualified(new_db_name, new_basic.name) + "` because table `" +
                       qualified(new_db_name, new_basic.name) + "` already exists.");

  try {
    namespace_interface_access_t table = context.table_query_interfaces(table_id, interruptor);
    choose_split_points(table_id, table.get(), meta, new_config.config.shards.size(), old_config.shard_scheme,
                        interruptor, &new_config.shard_scheme);
    table_config_and_shards_change_t change;
    change.change = table_config_and_shards_change_t::set_table_config_and_shards_t{new_config};
    meta->set_config(table_id, change, interruptor);
  } catch (const failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_failed(table_op_t::change_config, old_db_name, old_basic.name));
  } catch (const maybe_failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_maybe_failed(table_op_t::change_config, old_db_name, old_basic.name));
  } catch (const config_change_exc_t &e) {
    throw_admin_op_exc(e.what());
  }
}

void create_table(const table_config_write_context_t &context, const uuid_u &table_id, ql::datum_t *row_inout,
                  const signal_t *interruptor) {
  table_meta_client_t *meta = context.table_meta_client;
  table_config_and_shards_t config;
  name_string_t db_name;
  parse_row(context, *row_inout, false, table_config_and_shards_t(), table_id, interruptor, &config.config,
            &config.server_names, &db_name);
  *row_inout = table_config_to_datum(table_id, config.config, row_inout->get_field("db"), context.identifier_format,
                                     config.server_names);
  const table_basic_config_t &basic = config.config.basic;
  if (meta->exists(basic.database, basic.name))
    throw_admin_op_exc("Table `" + qualified(db_name, basic.name) + "` already exists.");
  uniform_uuid_split_points(config.config.shards.size(), &config.shard_scheme);
  try {
    meta->create(table_id, config, interruptor);
  } catch (const failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_failed(table_op_t::create, db_name, basic.name));
  } catch (const maybe_failed_table_op_exc_t &) {
    throw admin_op_exc_t(table_op_maybe_failed(table_op_t::create, db_name, basic.name));
  }
}

}  // namespace

bool write_table_config_row(const table_config_write_context_t &context, const ql::datum_t &primary_key,
                            bool pkey_was_autogenerated, ql::datum_t *new_value_inout, const signal_t *interruptor,
                            admin_err_t *error_out) {
  uuid_u table_id;
  admin_err_t not_a_uuid;
  if (!datum_to_uuid(primary_key, &table_id, &not_a_uuid)) {
    guarantee(!pkey_was_autogenerated, "auto-generated primary key should have been a valid UUID string.");
    table_id = nil_uuid();
  }
  try {
    table_basic_config_t basic;
    bool exists = true;
    try {
      context.table_meta_client->get_basic_config(table_id, &basic);
    } catch (const no_such_table_exc_t &) {
      exists = false;
    }
    if (!exists) {
      if (!new_value_inout->has())
        return true;
      if (!pkey_was_autogenerated)
        throw_admin_op_exc(no_such_table);
      create_table(context, table_id, new_value_inout, interruptor);
      return true;
    }

    guarantee(!pkey_was_autogenerated, "UUID collision happened");
    name_string_t db_name;
    database_column(basic.database, context.identifier_format, context.metadata, nullptr, &db_name);
    if (new_value_inout->has()) {
      change_table(context, table_id, basic, db_name, *new_value_inout, interruptor);
    } else {
      try {
        context.table_meta_client->drop(table_id, interruptor);
      } catch (const failed_table_op_exc_t &) {
        throw admin_op_exc_t(table_op_failed(table_op_t::drop, db_name, basic.name));
      } catch (const maybe_failed_table_op_exc_t &) {
        throw admin_op_exc_t(table_op_maybe_failed(table_op_t::drop, db_name, basic.name));
      }
    }
    return true;
  } catch (const no_such_table_exc_t &) {
    // Dropped while the write was on its way: for a deletion that is the wanted end.
    if (!new_value_inout->has())
      return true;
    *error_out = admin_err_t{no_such_table, query_state_t::FAILED};
    return false;
  } catch (const admin_op_exc_t &e) {
    *error_out = e;
    return false;
  }
}

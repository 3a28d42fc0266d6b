// The configuration and status of a database or a table as one row of its system table, which the client can read
// and, for the configurations, write through.
#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "auth/user_context.hpp"
#include "changefeed/artificial_table/artificial_table.hpp"
#include "changefeed/artificial_table/backend.hpp"
#include "query/context.hpp"
#include "query/env.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"

ql::datum_t real_quql_cluster_interface_t::read_row(artificial_table_backend_t *backend, const uuid_u &key,
                                                    const signal_t *interruptor) {
  guarantee(backend != nullptr, "the system tables are set before queries arrive");
  ql::datum_t row;
  admin_err_t error;
  if (!backend->read_row(uuid_to_datum(key), interruptor, &row, &error))
    throw admin_op_exc_t(error.msg, query_state_t::FAILED);
  if (row.get_type() == ql::datum_t::R_NULL)
    throw no_such_table_exc_t();
  return row;
}

void real_quql_cluster_interface_t::make_single_selection(artificial_table_backend_t *backend, const char *table_name,
                                                          const uuid_u &key, ql::backtrace_id_t bt, ql::env_t *env,
                                                          counted_t<ql::single_selection_t> *selection_out) {
  const ql::datum_t row = read_row(backend, key, env->interruptor);
  const counted_t<const ql::db_t> system_db =
      make_counted<const ql::db_t>(nil_uuid(), name_string_t::guarantee_valid("quillmoor"));
  counted_t<ql::table_t> table = make_counted<ql::table_t>(make_counted<artificial_table_t>(backend, false), system_db,
                                                           table_name, read_mode_t::SINGLE, bt);
  *selection_out = ql::single_selection_t::from_row(env, bt, std::move(table), row);
}

bool real_quql_cluster_interface_t::db_config(const auth::user_context_t &user_context,
                                              const counted_t<const ql::db_t> &db, ql::backtrace_id_t bt,
                                              ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                                              admin_err_t *error_out) {
  user_context.require_config_permission(query_context_, db->id);
  try {
    make_single_selection(system_table_backends.db_config, "db_config", db->id, bt, env, selection_out);
    return true;
  } catch (const no_such_table_exc_t &) {
    *error_out = admin_err_t{"Database `" + db->name.str() + "` does not exist.", query_state_t::FAILED};
  } catch (const admin_op_exc_t &e) {
    *error_out = e;
  }
  return false;
}

bool real_quql_cluster_interface_t::table_row_selection(const auth::user_context_t &user_context, bool needs_config,
                                                        const counted_t<const ql::db_t> &db, const name_string_t &name,
                                                        artificial_table_backend_t *backend, const char *table_name,
                                                        ql::backtrace_id_t bt, ql::env_t *env,
                                                        counted_t<ql::single_selection_t> *selection_out,
                                                        admin_err_t *error_out) {
  return catch_table_op_errors(db->name, name, {"", ""}, error_out, [&] {
    uuid_u table_id;
    table_meta_client_->find(db->id, name, &table_id);
    if (needs_config) {
      user_context.require_config_permission(query_context_, db->id, table_id);
    } else {
      user_context.require_read_permission(query_context_, db->id, table_id);
    }
    make_single_selection(backend, table_name, table_id, bt, env, selection_out);
  });
}

bool real_quql_cluster_interface_t::table_config(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                                 const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                                                 counted_t<ql::single_selection_t> *selection_out,
                                                 admin_err_t *error_out) {
  return table_row_selection(user_context, true, db, name, system_table_backends.table_config, "table_config", bt, env,
                             selection_out, error_out);
}

bool real_quql_cluster_interface_t::table_status(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                                 const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                                                 counted_t<ql::single_selection_t> *selection_out,
                                                 admin_err_t *error_out) {
  return table_row_selection(user_context, false, db, name, system_table_backends.table_status, "table_status", bt, env,
                             selection_out, error_out);
}

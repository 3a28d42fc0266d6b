// Secondary indexes: creating, dropping and renaming one is a change of the table's configuration that its Raft
// leader applies; listing them asks the servers that host the table how far each is built.
#include <string>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "query/context.hpp"

namespace {

std::string on_table(const counted_t<const ql::db_t> &db, const name_string_t &table) {
  return " on table `" + db->name.str() + "." + table.str() + "`.";
}

}  // namespace

bool real_quql_cluster_interface_t::sindex_change(const auth::user_context_t &user_context,
                                                  const counted_t<const ql::db_t> &db, const name_string_t &table,
                                                  const table_config_and_shards_change_t &change,
                                                  const std::string &refusal, const char *not_done,
                                                  const char *maybe_done, const signal_t *interruptor,
                                                  admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  try {
    return catch_table_op_errors(db->name, table, {not_done, maybe_done}, error_out, [&] {
      uuid_u table_id;
      table_meta_client_->find(db->id, table, &table_id);
      user_context.require_config_permission(query_context_, db->id, table_id);
      table_meta_client_->set_config(table_id, change, &home_interruptor);
    });
  } catch (const config_change_exc_t &) {
    *error_out = admin_err_t{refusal, query_state_t::FAILED};
    return false;
  }
}

bool real_quql_cluster_interface_t::sindex_create(const auth::user_context_t &user_context,
                                                  counted_t<const ql::db_t> db, const name_string_t &table,
                                                  const std::string &name, const sindex_definition_t &definition,
                                                  const signal_t *interruptor, admin_err_t *error_out) {
  table_config_and_shards_change_t change;
  change.change = table_config_and_shards_change_t::sindex_create_t{name, definition};
  return sindex_change(user_context, db, table, change, "Index `" + name + "` already exists" + on_table(db, table),
                       "The secondary index was not created.", "The secondary index may or may not have been created.",
                       interruptor, error_out);
}

bool real_quql_cluster_interface_t::sindex_drop(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                                const name_string_t &table, const std::string &name,
                                                const signal_t *interruptor, admin_err_t *error_out) {
  table_config_and_shards_change_t change;
  change.change = table_config_and_shards_change_t::sindex_drop_t{name};
  return sindex_change(user_context, db, table, change, "Index `" + name + "` does not exist" + on_table(db, table),
                       "The secondary index was not dropped.", "The secondary index may or may not have been dropped.",
                       interruptor, error_out);
}

bool real_quql_cluster_interface_t::sindex_rename(const auth::user_context_t &user_context,
                                                  counted_t<const ql::db_t> db, const name_string_t &table,
                                                  const std::string &name, const std::string &new_name, bool overwrite,
                                                  const signal_t *interruptor, admin_err_t *error_out) {
  table_config_and_shards_change_t change;
  change.change = table_config_and_shards_change_t::sindex_rename_t{name, new_name, overwrite};
  const std::string refusal = overwrite ? "Index `" + name + "` does not exist" + on_table(db, table)
                                        : "Index `" + name + "` does not exist or index `" + new_name +
                                              "` already exists" + on_table(db, table);
  return sindex_change(user_context, db, table, change, refusal, "The secondary index was not renamed.",
                       "The secondary index may or may not have been renamed.", interruptor, error_out);
}

bool real_quql_cluster_interface_t::sindex_list(
    const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
    const signal_t *interruptor, admin_err_t *error_out,
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) {
  guarantee_not_system_db(db->name);
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  const char *const phrase = "Failed to retrieve all secondary indexes.";
  return catch_table_op_errors(db->name, table, {phrase, phrase}, error_out, [&] {
    uuid_u table_id;
    table_meta_client_->find(db->id, table, &table_id);
    user_context.require_read_permission(query_context_, db->id, table_id);
    table_meta_client_->get_sindex_status(table_id, &home_interruptor, indexes_out);
  });
}

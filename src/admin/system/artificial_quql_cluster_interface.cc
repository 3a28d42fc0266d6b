// The cluster administration interface with the system database in front of the user databases.
#include "admin/system/artificial_quql_cluster_interface.hpp"

#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/logger.hpp"
#include "changefeed/artificial_table/artificial_table.hpp"
#include "datum/datumspec.hpp"
#include "datum/error.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "query/terminal_spec.hpp"
#include "query/val.hpp"

namespace {

constexpr const char *configure_tables_message = "Database `%s` is special; you can't configure the tables in it.";
constexpr const char *rebalance_tables_message = "Database `%s` is special; you can't rebalance the tables in it.";
constexpr const char *wait_message =
    "Database `%s` is special; the system tables in it are always available and don't need to be waited on.";
constexpr const char *grant_message = "The `%s` database is special, you can't grant permissions on it.";

}  // namespace

artificial_quql_cluster_interface_t::artificial_quql_cluster_interface_t(name_string_t database, tables_t tables,
                                                                         quql_cluster_interface_t *next)
    : database_(std::move(database)), tables_(std::move(tables)), next_(next) {}

bool artificial_quql_cluster_interface_t::refuse(const char *message_format, admin_err_t *error_out) const {
  std::string message = message_format;
  message.replace(message.find("%s"), 2, database_.str());
  *error_out = admin_err_t{std::move(message), query_state_t::FAILED};
  return false;
}

bool artificial_quql_cluster_interface_t::find_backends(
    const name_string_t &name, std::pair<artificial_table_backend_t *, artificial_table_backend_t *> *backends_out,
    admin_err_t *error_out) const {
  auto it = tables_.find(name);
  if (it == tables_.end()) {
    *error_out =
        admin_err_t{strprintf("Table `%s.%s` does not exist.", database_.c_str(), name.c_str()), query_state_t::FAILED};
    return false;
  }
  *backends_out = it->second;
  return true;
}

bool artificial_quql_cluster_interface_t::db_create(const auth::user_context_t &user_context, const name_string_t &name,
                                                    const signal_t *interruptor, ql::datum_t *result_out,
                                                    admin_err_t *error_out) {
  if (name == database_) {
    return refuse("Database `%s` already exists.", error_out);
  }
  return next_->db_create(user_context, name, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::db_drop(const auth::user_context_t &user_context, const name_string_t &name,
                                                  const signal_t *interruptor, ql::datum_t *result_out,
                                                  admin_err_t *error_out) {
  if (name == database_) {
    return refuse("Database `%s` is special; you can't delete it.", error_out);
  }
  return next_->db_drop(user_context, name, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::db_list(const signal_t *interruptor, std::set<name_string_t> *names_out,
                                                  admin_err_t *error_out) {
  if (!next_->db_list(interruptor, names_out, error_out)) {
    return false;
  }
  // No database of that name can be created here, but the databases come from every server of the cluster.
  if (!names_out->insert(database_).second) {
    logWRN("A user database is named `%s`, like the system database; it cannot be reached by that name.",
           database_.c_str());
  }
  return true;
}

bool artificial_quql_cluster_interface_t::db_config(const auth::user_context_t &user_context,
                                                    const counted_t<const ql::db_t> &db, ql::backtrace_id_t bt,
                                                    ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                                                    admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse("Database `%s` is special; you can't configure it.", error_out);
  }
  return next_->db_config(user_context, db, bt, env, selection_out, error_out);
}

bool artificial_quql_cluster_interface_t::db_find(const name_string_t &name, const signal_t *interruptor,
                                                  counted_t<const ql::db_t> *db_out, admin_err_t *error_out) {
  if (name == database_) {
    *db_out = make_counted<const ql::db_t>(nil_uuid(), database_);
    return true;
  }
  return next_->db_find(name, interruptor, db_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                                                     std::optional<admin_identifier_format_t> identifier_format,
                                                     const signal_t *interruptor, counted_t<base_table_t> *table_out,
                                                     admin_err_t *error_out) {
  if (!is_system(db)) {
    return next_->table_find(name, std::move(db), identifier_format, interruptor, table_out, error_out);
  }
  std::pair<artificial_table_backend_t *, artificial_table_backend_t *> backends;
  if (!find_backends(name, &backends, error_out)) {
    return false;
  }
  const bool uuid_form = identifier_format == admin_identifier_format_t::UUID;
  *table_out = make_counted<artificial_table_t>(uuid_form ? backends.second : backends.first, true);
  return true;
}

bool artificial_quql_cluster_interface_t::table_create(const auth::user_context_t &user_context,
                                                       const name_string_t &name, counted_t<const ql::db_t> db,
                                                       const table_generate_config_params_t &params,
                                                       const std::string &primary_key, write_durability_t durability,
                                                       const signal_t *interruptor, ql::datum_t *result_out,
                                                       admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse("Database `%s` is special; you can't create new tables in it.", error_out);
  }
  return next_->table_create(user_context, name, std::move(db), params, primary_key, durability, interruptor,
                             result_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_drop(const auth::user_context_t &user_context,
                                                     const name_string_t &name, counted_t<const ql::db_t> db,
                                                     const signal_t *interruptor, ql::datum_t *result_out,
                                                     admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse("Database `%s` is special; you can't drop tables in it.", error_out);
  }
  return next_->table_drop(user_context, name, std::move(db), interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_list(counted_t<const ql::db_t> db, const signal_t *interruptor,
                                                     std::set<name_string_t> *names_out, admin_err_t *error_out) {
  if (!is_system(db)) {
    return next_->table_list(std::move(db), interruptor, names_out, error_out);
  }
  for (const auto &table : tables_) {
    if (table.first.str()[0] != '_') {
      names_out->insert(table.first);
    }
  }
  return true;
}

bool artificial_quql_cluster_interface_t::table_config(const auth::user_context_t &user_context,
                                                       counted_t<const ql::db_t> db, const name_string_t &name,
                                                       ql::backtrace_id_t bt, ql::env_t *env,
                                                       counted_t<ql::single_selection_t> *selection_out,
                                                       admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(configure_tables_message, error_out);
  }
  return next_->table_config(user_context, std::move(db), name, bt, env, selection_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_estimate_doc_counts(const auth::user_context_t &user_context,
                                                                    counted_t<const ql::db_t> db,
                                                                    const name_string_t &name, ql::env_t *env,
                                                                    std::vector<int64_t> *doc_counts_out,
                                                                    admin_err_t *error_out) {
  if (!is_system(db)) {
    return next_->table_estimate_doc_counts(user_context, std::move(db), name, env, doc_counts_out, error_out);
  }
  std::pair<artificial_table_backend_t *, artificial_table_backend_t *> backends;
  if (!find_backends(name, &backends, error_out)) {
    return false;
  }
  counted_t<ql::datum_stream_t> rows;
  if (!backends.second->read_all_rows_as_stream(ql::backtrace_id_t::empty(),
                                                ql::datumspec_t(ql::datum_range_t::universe()), sorting_t::UNORDERED,
                                                env->interruptor, &rows, error_out)) {
    error_out->msg = "When estimating doc count: " + error_out->msg;
    return false;
  }
  try {
    *doc_counts_out = {rows->run_terminal(env, ql::count_wire_func_t())->as_int()};
  } catch (const ql::base_exc_t &e) {
    *error_out = admin_err_t{std::string("When estimating doc count: ") + e.what(), query_state_t::FAILED};
    return false;
  }
  return true;
}

bool artificial_quql_cluster_interface_t::table_status(const auth::user_context_t &user_context,
                                                       counted_t<const ql::db_t> db, const name_string_t &name,
                                                       ql::backtrace_id_t bt, ql::env_t *env,
                                                       counted_t<ql::single_selection_t> *selection_out,
                                                       admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse("Database `%s` is special; the system tables in it don't have meaningful status information.",
                  error_out);
  }
  return next_->table_status(user_context, std::move(db), name, bt, env, selection_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_wait(const auth::user_context_t &user_context,
                                                     counted_t<const ql::db_t> db, const name_string_t &name,
                                                     table_readiness_t readiness, const signal_t *interruptor,
                                                     ql::datum_t *result_out, admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(wait_message, error_out);
  }
  return next_->table_wait(user_context, std::move(db), name, readiness, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::db_wait(const auth::user_context_t &user_context,
                                                  counted_t<const ql::db_t> db, table_readiness_t readiness,
                                                  const signal_t *interruptor, ql::datum_t *result_out,
                                                  admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(wait_message, error_out);
  }
  return next_->db_wait(user_context, std::move(db), readiness, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_reconfigure(const auth::user_context_t &user_context,
                                                            counted_t<const ql::db_t> db, const name_string_t &name,
                                                            const table_generate_config_params_t &params, bool dry_run,
                                                            const signal_t *interruptor, ql::datum_t *result_out,
                                                            admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(configure_tables_message, error_out);
  }
  return next_->table_reconfigure(user_context, std::move(db), name, params, dry_run, interruptor, result_out,
                                  error_out);
}

bool artificial_quql_cluster_interface_t::db_reconfigure(const auth::user_context_t &user_context,
                                                         counted_t<const ql::db_t> db,
                                                         const table_generate_config_params_t &params, bool dry_run,
                                                         const signal_t *interruptor, ql::datum_t *result_out,
                                                         admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(configure_tables_message, error_out);
  }
  return next_->db_reconfigure(user_context, std::move(db), params, dry_run, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::table_emergency_repair(const auth::user_context_t &user_context,
                                                                 counted_t<const ql::db_t> db,
                                                                 const name_string_t &name,
                                                                 emergency_repair_mode_t mode, bool dry_run,
                                                                 const signal_t *interruptor, ql::datum_t *result_out,
                                                                 admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(configure_tables_message, error_out);
  }
  return next_->table_emergency_repair(user_context, std::move(db), name, mode, dry_run, interruptor, result_out,
                                       error_out);
}

bool artificial_quql_cluster_interface_t::table_rebalance(const auth::user_context_t &user_context,
                                                          counted_t<const ql::db_t> db, const name_string_t &name,
                                                          const signal_t *interruptor, ql::datum_t *result_out,
                                                          admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(rebalance_tables_message, error_out);
  }
  return next_->table_rebalance(user_context, std::move(db), name, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::db_rebalance(const auth::user_context_t &user_context,
                                                       counted_t<const ql::db_t> db, const signal_t *interruptor,
                                                       ql::datum_t *result_out, admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse(rebalance_tables_message, error_out);
  }
  return next_->db_rebalance(user_context, std::move(db), interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::sindex_create(const auth::user_context_t &user_context,
                                                        counted_t<const ql::db_t> db, const name_string_t &table,
                                                        const std::string &name, const sindex_definition_t &definition,
                                                        const signal_t *interruptor, admin_err_t *error_out) {
  if (is_system(db)) {
    return refuse("Database `%s` is special; you can't create secondary indexes on the tables in it.", error_out);
  }
  return next_->sindex_create(user_context, std::move(db), table, name, definition, interruptor, error_out);
}

bool artificial_quql_cluster_interface_t::sindex_drop(const auth::user_context_t &user_context,
                                                      counted_t<const ql::db_t> db, const name_string_t &table,
                                                      const std::string &name, const signal_t *interruptor,
                                                      admin_err_t *error_out) {
  if (is_system(db)) {
    *error_out = admin_err_t{
        strprintf("Index `%s` does not exist on table `%s.%s`.", name.c_str(), database_.c_str(), table.c_str()),
        query_state_t::FAILED};
    return false;
  }
  return next_->sindex_drop(user_context, std::move(db), table, name, interruptor, error_out);
}

bool artificial_quql_cluster_interface_t::sindex_rename(const auth::user_context_t &user_context,
                                                        counted_t<const ql::db_t> db, const name_string_t &table,
                                                        const std::string &name, const std::string &new_name,
                                                        bool overwrite, const signal_t *interruptor,
                                                        admin_err_t *error_out) {
  if (is_system(db)) {
    *error_out = admin_err_t{
        strprintf("Index `%s` does not exist on table `%s.%s`.", name.c_str(), database_.c_str(), table.c_str()),
        query_state_t::FAILED};
    return false;
  }
  return next_->sindex_rename(user_context, std::move(db), table, name, new_name, overwrite, interruptor, error_out);
}

bool artificial_quql_cluster_interface_t::sindex_list(
    const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
    const signal_t *interruptor, admin_err_t *error_out,
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) {
  if (is_system(db)) {
    indexes_out->clear();
    return true;
  }
  return next_->sindex_list(user_context, std::move(db), table, interruptor, error_out, indexes_out);
}

bool artificial_quql_cluster_interface_t::grant_global(const auth::user_context_t &user_context,
                                                       const auth::username_t &username, const ql::datum_t &permissions,
                                                       const signal_t *interruptor, ql::datum_t *result_out,
                                                       admin_err_t *error_out) {
  return next_->grant_global(user_context, username, permissions, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::grant_database(const auth::user_context_t &user_context, const uuid_u &db_id,
                                                         const auth::username_t &username,
                                                         const ql::datum_t &permissions, const signal_t *interruptor,
                                                         ql::datum_t *result_out, admin_err_t *error_out) {
  if (db_id.is_nil()) {
    return refuse(grant_message, error_out);
  }
  return next_->grant_database(user_context, db_id, username, permissions, interruptor, result_out, error_out);
}

bool artificial_quql_cluster_interface_t::grant_table(const auth::user_context_t &user_context, const uuid_u &db_id,
                                                      const uuid_u &table_id, const auth::username_t &username,
                                                      const ql::datum_t &permissions, const signal_t *interruptor,
                                                      ql::datum_t *result_out, admin_err_t *error_out) {
  if (db_id.is_nil() || table_id.is_nil()) {
    return refuse(grant_message, error_out);
  }
  return next_->grant_table(user_context, db_id, table_id, username, permissions, interruptor, result_out, error_out);
}

#pragma once
// artificial_quql_cluster_interface_t, the cluster administration interface that queries call: it answers every
// operation on the system database `quillmoor` itself (its tables are system-table backends, opened as artificial
// tables that only administrators may use; it cannot be dropped, configured, waited on or given new tables or
// indexes) and passes every other call unchanged to the interface of the user databases.

#include <map>
#include <utility>

#include "base/containers/name_string.hpp"
#include "changefeed/artificial_table/backend.hpp"
#include "query/cluster_interface.hpp"

class artificial_quql_cluster_interface_t : public quql_cluster_interface_t {
 public:
  // Each system table by name: its backend of the name form, then of the UUID form (the same one for a table of one
  // form).
  typedef std::map<name_string_t, std::pair<artificial_table_backend_t *, artificial_table_backend_t *>> tables_t;

  // Neither the backends nor `next` are owned; all outlive the interface.
  artificial_quql_cluster_interface_t(name_string_t database, tables_t tables, quql_cluster_interface_t *next);

  bool db_create(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
                 ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_drop(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
               ql::datum_t *result_out, admin_err_t *error_out) override;
  // The user databases and the system database.
  bool db_list(const signal_t *interruptor, std::set<name_string_t> *names_out, admin_err_t *error_out) override;
  bool db_config(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db, ql::backtrace_id_t bt,
                 ql::env_t *env, counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) override;
  // The system database's handle has the nil uuid.
  bool db_find(const name_string_t &name, const signal_t *interruptor, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override;
  bool table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                  std::optional<admin_identifier_format_t> identifier_format, const signal_t *interruptor,
                  counted_t<base_table_t> *table_out, admin_err_t *error_out) override;
  bool table_create(const auth::user_context_t &user_context, const name_string_t &name, counted_t<const ql::db_t> db,
                    const table_generate_config_params_t &params, const std::string &primary_key,
                    write_durability_t durability, const signal_t *interruptor, ql::datum_t *result_out,
                    admin_err_t *error_out) override;
  bool table_drop(const auth::user_context_t &user_context, const name_string_t &name, counted_t<const ql::db_t> db,
                  const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  // The system tables whose names do not begin with "_".
  bool table_list(counted_t<const ql::db_t> db, const signal_t *interruptor, std::set<name_string_t> *names_out,
                  admin_err_t *error_out) override;
  bool table_config(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                    admin_err_t *error_out) override;
  // A system table counts as one shard holding all its rows.
  bool table_estimate_doc_counts(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                 const name_string_t &name, ql::env_t *env, std::vector<int64_t> *doc_counts_out,
                                 admin_err_t *error_out) override;
  bool table_status(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                    admin_err_t *error_out) override;
  bool table_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name,
                  table_readiness_t readiness, const signal_t *interruptor, ql::datum_t *result_out,
                  admin_err_t *error_out) override;
  bool db_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, table_readiness_t readiness,
               const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  bool table_reconfigure(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                         const name_string_t &name, const table_generate_config_params_t &params, bool dry_run,
                         const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_reconfigure(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                      const table_generate_config_params_t &params, bool dry_run, const signal_t *interruptor,
                      ql::datum_t *result_out, admin_err_t *error_out) override;
  bool table_emergency_repair(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                              const name_string_t &name, emergency_repair_mode_t mode, bool dry_run,
                              const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  bool table_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                       const name_string_t &name, const signal_t *interruptor, ql::datum_t *result_out,
                       admin_err_t *error_out) override;
  bool db_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const signal_t *interruptor,
                    ql::datum_t *result_out, admin_err_t *error_out) override;
  bool sindex_create(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                     const std::string &name, const sindex_definition_t &definition, const signal_t *interruptor,
                     admin_err_t *error_out) override;
  bool sindex_drop(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                   const std::string &name, const signal_t *interruptor, admin_err_t *error_out) override;
  bool sindex_rename(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                     const std::string &name, const std::string &new_name, bool overwrite, const signal_t *interruptor,
                     admin_err_t *error_out) override;
  // No system table has secondary indexes.
  bool sindex_list(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                   const signal_t *interruptor, admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) override;
  bool grant_global(const auth::user_context_t &user_context, const auth::username_t &username,
                    const ql::datum_t &permissions, const signal_t *interruptor, ql::datum_t *result_out,
                    admin_err_t *error_out) override;
  // The system database and its tables have the nil uuid; permissions on them cannot be granted.
  bool grant_database(const auth::user_context_t &user_context, const uuid_u &db_id, const auth::username_t &username,
                      const ql::datum_t &permissions, const signal_t *interruptor, ql::datum_t *result_out,
                      admin_err_t *error_out) override;
  bool grant_table(const auth::user_context_t &user_context, const uuid_u &db_id, const uuid_u &table_id,
                   const auth::username_t &username, const ql::datum_t &permissions, const signal_t *interruptor,
                   ql::datum_t *result_out, admin_err_t *error_out) override;

 private:
  bool is_system(const counted_t<const ql::db_t> &db) const { return db->name == database_; }
  // False with the message, the system database's name in place of its %s.
  bool refuse(const char *message_format, admin_err_t *error_out) const;
  // The name's backends, or false with "Table `quillmoor.<name>` does not exist.".
  bool find_backends(const name_string_t &name,
                     std::pair<artificial_table_backend_t *, artificial_table_backend_t *> *backends_out,
                     admin_err_t *error_out) const;

  const name_string_t database_;
  const tables_t tables_;
  quql_cluster_interface_t *const next_;
};

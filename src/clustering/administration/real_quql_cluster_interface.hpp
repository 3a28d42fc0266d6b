#pragma once
// The cluster administration interface of a server over its user databases and tables: database records live in
// the cluster metadata, users and their permissions in the auth metadata, and tables are found, created, dropped
// and changed through the table metadata client. Changes run on the interface's home thread with the caller's
// interruptor mirrored there; lookups read this thread's copies. The system database never reaches it: the
// system-table layer answers for it and forwards everything else.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clustering/administration/auth/user.hpp"
#include "clustering/administration/metadata.hpp"
#include "clustering/table_manager/table_meta_client.hpp"
#include "concurrency/cross_thread_watchable.hpp"
#include "qmo_protocol/cluster_interface.hpp"
#include "rpc/semilattice/view.hpp"
#include "threading.hpp"

class mailbox_manager_t;
class query_context_t;
class server_config_client_t;

// Where the messages about unreachable servers send the reader.
inline constexpr const char *emergency_repair_docs_link = "https://quillmoor.org/docs/emergency-repair/";

class real_quql_cluster_interface_t : public quql_cluster_interface_t, public home_thread_mixin_t {
 public:
  // On the thread that becomes the home thread, which the views and the table metadata client must share. None of
  // the pointers is owned.
  real_quql_cluster_interface_t(
      mailbox_manager_t *mailbox_manager,
      std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view,
      std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view,
      query_context_t *query_context, server_config_client_t *server_config_client,
      table_meta_client_t *table_meta_client);
  ~real_quql_cluster_interface_t() override;

  bool db_create(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
                 ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_drop(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
               ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_list(const signal_t *interruptor, std::set<name_string_t> *names_out, admin_err_t *error_out) override;
  bool db_find(const name_string_t &name, const signal_t *interruptor, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override;
  bool db_config(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db,
                 ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                 admin_err_t *error_out) override;

  bool table_create(const auth::user_context_t &user_context, const name_string_t &name,
                    counted_t<const ql::db_t> db, const table_generate_config_params_t &params,
                    const std::string &primary_key, write_durability_t durability, const signal_t *interruptor,
                    ql::datum_t *result_out, admin_err_t *error_out) override;
  bool table_drop(const auth::user_context_t &user_context, const name_string_t &name, counted_t<const ql::db_t> db,
                  const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  bool table_list(counted_t<const ql::db_t> db, const signal_t *interruptor, std::set<name_string_t> *names_out,
                  admin_err_t *error_out) override;
  bool table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                  std::optional<admin_identifier_format_t> identifier_format, const signal_t *interruptor,
                  counted_t<base_table_t> *table_out, admin_err_t *error_out) override;
  bool table_estimate_doc_counts(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                 const name_string_t &name, ql::env_t *env, std::vector<int64_t> *doc_counts_out,
                                 admin_err_t *error_out) override;
  bool table_config(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                    const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                    counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) override;
  bool table_status(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                    counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) override;
  bool table_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name, table_readiness_t readiness,
                  const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, table_readiness_t readiness, const signal_t *interruptor,
               ql::datum_t *result_out, admin_err_t *error_out) override;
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
  bool db_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                    const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) override;

  bool sindex_create(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                     const name_string_t &table, const std::string &name, const sindex_definition_t &definition,
                     const signal_t *interruptor, admin_err_t *error_out) override;
  bool sindex_drop(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                   const std::string &name, const signal_t *interruptor, admin_err_t *error_out) override;
  bool sindex_rename(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                     const name_string_t &table, const std::string &name, const std::string &new_name,
                     bool overwrite, const signal_t *interruptor, admin_err_t *error_out) override;
  bool sindex_list(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table, const signal_t *interruptor,
                   admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) override;

  bool grant_global(const auth::user_context_t &user_context, const auth::username_t &username,
                    const ql::datum_t &permissions, const signal_t *interruptor, ql::datum_t *result_out,
                    admin_err_t *error_out) override;
  bool grant_database(const auth::user_context_t &user_context, const uuid_u &db_id, const auth::username_t &username,
                      const ql::datum_t &permissions, const signal_t *interruptor, ql::datum_t *result_out,
                      admin_err_t *error_out) override;
  bool grant_table(const auth::user_context_t &user_context, const uuid_u &db_id, const uuid_u &table_id,
                   const auth::username_t &username, const ql::datum_t &permissions, const signal_t *interruptor,
                   ql::datum_t *result_out, admin_err_t *error_out) override;

  // The body of db_drop for a database already found, on the home thread; the result may be null. The db_config
  // table drops databases through it.
  bool db_drop_uuid(const auth::user_context_t &user_context, const uuid_u &db_id, const name_string_t &name,
                    const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out);

 private:
  // Edits one scope's permission set of the user record.
  typedef std::function<auth::permissions_t &(auth::user_t *)> permission_scope_t;

  // This thread's copy of the databases.
  void get_databases_metadata(databases_semilattice_metadata_t *out);
  // Returns once this thread's copy includes the databases given.
  void wait_for_metadata_to_propagate(const databases_semilattice_metadata_t &metadata, const signal_t *interruptor);
  // Joins the databases into the cluster view and returns the joined value; on the home thread.
  databases_semilattice_metadata_t join_databases(const databases_semilattice_metadata_t &databases);
  // The ids of the known tables of the database, by id, with their names.
  std::map<uuid_u, name_string_t> tables_of_database(const uuid_u &db_id);
  bool grant_internal(const auth::user_context_t &user_context, const auth::username_t &username,
                      const ql::datum_t &permissions, const signal_t *interruptor, const permission_scope_t &scope,
                      ql::datum_t *result_out, admin_err_t *error_out);
  // The index changes: the change through the table's leader, with the message the leader's refusal becomes.
  bool sindex_change(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db,
                     const name_string_t &table, const table_config_and_shards_change_t &change,
                     const std::string &refusal, const char *not_done, const char *maybe_done,
                     const signal_t *interruptor, admin_err_t *error_out);

  mailbox_manager_t *const mailbox_manager_;
  const std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view_;
  const std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view_;
  query_context_t *const query_context_;
  server_config_client_t *const server_config_client_;
  table_meta_client_t *const table_meta_client_;
  // Index: thread number; each delivers the databases to its thread.
  std::vector<std::unique_ptr<cross_thread_watchable_variable_t<databases_semilattice_metadata_t>>>
      cross_thread_database_watchables_;
};

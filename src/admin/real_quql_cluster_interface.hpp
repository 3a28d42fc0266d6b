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

#include "auth/metadata.hpp"
#include "auth/user.hpp"
#include "changefeed/feed_registry.hpp"
#include "core/concurrency/cross_thread_watchable.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/semilattice/view.hpp"
#include "runtime/threading.hpp"
#include "table_client/namespace_interface_repository.hpp"
#include "table_manager/table_meta_client.hpp"

class artificial_table_backend_t;
class mailbox_manager_t;
class multi_table_manager_t;
class query_context_t;
class server_config_client_t;

// The system tables whose rows the interface answers with, each in its name form. They belong to the system-table
// registry, which is built after the interface and with a pointer to it; start-up sets them once it is built, before
// any query arrives, and clears them before the registry goes.
struct admin_system_tables_t {
  artificial_table_backend_t *db_config = nullptr;
  artificial_table_backend_t *table_config = nullptr;
  artificial_table_backend_t *table_status = nullptr;
};

class real_quql_cluster_interface_t : public quql_cluster_interface_t, public home_thread_mixin_t {
 public:
  // On the thread that becomes the home thread, which the views, the server configuration client and the table
  // metadata client must share. None of the pointers is owned; the directory of table query cards and the manager
  // of all tables serve the interface's own cache of table query interfaces.
  real_quql_cluster_interface_t(
      mailbox_manager_t *mailbox_manager,
      std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view,
      std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view,
      query_context_t *query_context, server_config_client_t *server_config_client,
      table_meta_client_t *table_meta_client, namespace_repo_t::directory_t *table_query_directory,
      multi_table_manager_t *multi_table_manager);
  ~real_quql_cluster_interface_t() override;

  admin_system_tables_t system_table_backends;

  bool db_create(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
                 ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_drop(const auth::user_context_t &user_context, const name_string_t &name, const signal_t *interruptor,
               ql::datum_t *result_out, admin_err_t *error_out) override;
  bool db_list(const signal_t *interruptor, std::set<name_string_t> *names_out, admin_err_t *error_out) override;
  bool db_find(const name_string_t &name, const signal_t *interruptor, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override;
  bool db_config(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db, ql::backtrace_id_t bt,
                 ql::env_t *env, counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) override;

  bool table_create(const auth::user_context_t &user_context, const name_string_t &name, counted_t<const ql::db_t> db,
                    const table_generate_config_params_t &params, const std::string &primary_key,
                    write_durability_t durability, const signal_t *interruptor, ql::datum_t *result_out,
                    admin_err_t *error_out) override;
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
  bool table_config(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &name,
                    ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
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
  bool sindex_list(const auth::user_context_t &user_context, counted_t<const ql::db_t> db, const name_string_t &table,
                   const signal_t *interruptor, admin_err_t *error_out,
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
  // table drops databases through it, also one that a peer brought under the system database's name.
  bool db_drop_uuid(const auth::user_context_t &user_context, const uuid_u &db_id, const name_string_t &name,
                    const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out);

  // The table's query interface on the calling thread, from this interface's cache; the table system tables read
  // the tables' status through it.
  namespace_interface_access_t table_query_interface(const uuid_u &table_id, const signal_t *interruptor);

 private:
  // Edits one scope's permission set of the user record.
  typedef std::function<auth::permissions_t &(auth::user_t *)> permission_scope_t;

  // The view of this thread's copy that the interface keeps, read on this thread at once (every query finds its
  // database through it).
  watchable_t<databases_semilattice_metadata_t> *database_view();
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
  // The row of the system table with the key, as a single-row selection of that table in the system database;
  // no_such_table_exc_t when there is none, admin_op_exc_t when it cannot be read.
  void make_single_selection(artificial_table_backend_t *backend, const char *table_name, const uuid_u &key,
                             ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out);
  // The row of the table_config or table_status table for the table; no_such_table_exc_t when there is none,
  // admin_op_exc_t when it cannot be read.
  ql::datum_t read_row(artificial_table_backend_t *backend, const uuid_u &table_id, const signal_t *interruptor);
  // The table's row of the table_config or table_status table as a selection, for a user with config or with read
  // permission on the table.
  bool table_row_selection(const auth::user_context_t &user_context, bool needs_config,
                           const counted_t<const ql::db_t> &db, const name_string_t &name,
                           artificial_table_backend_t *backend, const char *table_name, ql::backtrace_id_t bt,
                           ql::env_t *env, counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out);
  // The table's configuration row, its database named.
  static ql::datum_t config_row(const uuid_u &table_id, const name_string_t &db_name,
                                const table_config_and_shards_t &config);
  // {counter: 1, "config_changes", "status_changes"} with the status read again now, or in a dry run {counter: 0,
  // "config_changes"}.
  ql::datum_t layout_change_result(const char *counter, bool dry_run, const ql::datum_t &old_val,
                                   const ql::datum_t &new_val, const ql::datum_t &old_status, const uuid_u &table_id,
                                   const signal_t *interruptor);
  // The single-table cores of reconfiguring, rebalancing and repairing, on the home thread; they throw the table
  // failures.
  void reconfigure_internal(const counted_t<const ql::db_t> &db, const uuid_u &table_id,
                            const table_generate_config_params_t &params, bool dry_run, const signal_t *interruptor,
                            ql::datum_t *result_out);
  void rebalance_internal(const uuid_u &table_id, const signal_t *interruptor, ql::datum_t *result_out);
  void emergency_repair_internal(const counted_t<const ql::db_t> &db, const uuid_u &table_id,
                                 emergency_repair_mode_t mode, bool dry_run, const signal_t *interruptor,
                                 ql::datum_t *result_out);
  // The database-wide form of a core: every table of the database in turn, the results merged.
  bool db_for_each_table(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db,
                         const char *phrase, const signal_t *interruptor,
                         const std::function<void(const uuid_u &, const signal_t *, ql::datum_t *)> &core,
                         ql::datum_t *result_out, admin_err_t *error_out);
  // The index changes: the change through the table's leader, with the message the leader's refusal becomes.
  bool sindex_change(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db,
                     const name_string_t &table, const table_config_and_shards_change_t &change,
                     const std::string &refusal, const char *not_done, const char *maybe_done,
                     const signal_t *interruptor, admin_err_t *error_out);

  const std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view_;
  const std::shared_ptr<semilattice_readwrite_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view_;
  query_context_t *const query_context_;
  server_config_client_t *const server_config_client_;
  table_meta_client_t *const table_meta_client_;
  namespace_repo_t namespace_repo_;
  // Every table object this interface makes gets its changefeeds here.
  ql::changefeed::feed_registry_t feed_registry_;
  // Index: thread number; each delivers the databases to its thread.
  std::vector<std::unique_ptr<cross_thread_watchable_variable_t<databases_semilattice_metadata_t>>>
      cross_thread_database_watchables_;
  // Index: thread number; a view of each copy above.
  std::vector<std::unique_ptr<watchable_t<databases_semilattice_metadata_t>>> database_views_;
};

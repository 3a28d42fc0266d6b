#pragma once
// The cluster administration interface through which the query terms reach user databases and tables. Each
// operation answers true on success, or false with the error that the term raises unchanged; an operation given a
// user context throws auth::permission_error_t when that user may not do it, and one given an interruptor that fires
// ends with interrupted_exc_t.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/admin_op_exc.hpp"
#include "auth/username.hpp"
#include "base/containers/counted.hpp"
#include "base/containers/name_string.hpp"
#include "core/cache_types.hpp"
#include "core/uuid.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/datum.hpp"
#include "query/db.hpp"
#include "query/sindex_definition.hpp"

namespace auth {
class user_context_t;
}  // namespace auth

class base_table_t;
class signal_t;

namespace ql {
class env_t;
class single_selection_t;
}  // namespace ql

// Which form of a system table to open: by names or by ids. User tables have only one form.
enum class admin_identifier_format_t : int32_t { NAME = 0, UUID = 1 };

// What the database terms answer on a server without table administration.
inline constexpr const char *databases_unavailable_message = "Databases are not available on this server yet.";

// How far WAIT waits for a table to come.
enum class table_readiness_t : int32_t {
  UNAVAILABLE = 0,
  READY_FOR_OUTDATED_READS = 1,
  READY_FOR_READS = 2,
  READY_FOR_WRITES = 3,
  ALL_REPLICAS_READY = 4,
};

// What a table's sharding and replication configuration is generated from.
struct table_generate_config_params_t {
  size_t num_shards = 1;
  // Replicas per server tag.
  std::map<name_string_t, size_t> num_replicas = {{name_string_t::guarantee_valid("default"), 1}};
  std::set<name_string_t> nonvoting_replica_tags;
  name_string_t primary_replica_tag = name_string_t::guarantee_valid("default");
};

// How a table that lost replicas is repaired.
enum class emergency_repair_mode_t : int32_t {
  DEBUG_RECOMMIT = 0,
  UNSAFE_ROLLBACK = 1,
  UNSAFE_ROLLBACK_OR_ERASE = 2,
};

class quql_cluster_interface_t {
 public:
  virtual ~quql_cluster_interface_t() {}

  // {"dbs_created": 1, "config_changes": [{"old_val": null, "new_val": {"id", "name"}}]}; "Database `%s` already
  // exists." otherwise.
  virtual bool db_create(const auth::user_context_t &user_context, const name_string_t &name,
                         const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // The database and its tables: {"dbs_dropped": 1, "tables_dropped": n, "config_changes": [{"old_val": {"id",
  // "name"}, "new_val": null}]}; "Database `%s` does not exist." otherwise.
  virtual bool db_drop(const auth::user_context_t &user_context, const name_string_t &name,
                       const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // The name of every database.
  virtual bool db_list(const signal_t *interruptor, std::set<name_string_t> *names_out, admin_err_t *error_out) = 0;
  // The database's row of the `db_config` system table as a selection the caller may read and write through.
  virtual bool db_config(const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db,
                         ql::backtrace_id_t bt, ql::env_t *env, counted_t<ql::single_selection_t> *selection_out,
                         admin_err_t *error_out) = 0;
  // The one database of that name: "Database `%s` does not exist." or "Database `%s` is ambiguous; there are
  // multiple databases with that name." otherwise.
  virtual bool db_find(const name_string_t &name, const signal_t *interruptor, counted_t<const ql::db_t> *db_out,
                       admin_err_t *error_out) = 0;
  // The access object of the one table of that name in the database: "Table `%s.%s` does not exist." or "Table
  // `%s.%s` is ambiguous; there are multiple tables with that name." otherwise.
  virtual bool table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                          std::optional<admin_identifier_format_t> identifier_format, const signal_t *interruptor,
                          counted_t<base_table_t> *table_out, admin_err_t *error_out) = 0;
  // {"tables_created": 1, "config_changes": [{"old_val": null, "new_val": the configuration row}]}; "Table `%s.%s`
  // already exists." otherwise.
  virtual bool table_create(const auth::user_context_t &user_context, const name_string_t &name,
                            counted_t<const ql::db_t> db, const table_generate_config_params_t &params,
                            const std::string &primary_key, write_durability_t durability, const signal_t *interruptor,
                            ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // {"tables_dropped": 1, "config_changes": [{"old_val": the configuration row, "new_val": null}]}; the messages
  // of table_find otherwise.
  virtual bool table_drop(const auth::user_context_t &user_context, const name_string_t &name,
                          counted_t<const ql::db_t> db, const signal_t *interruptor, ql::datum_t *result_out,
                          admin_err_t *error_out) = 0;
  // The name of every table of the database.
  virtual bool table_list(counted_t<const ql::db_t> db, const signal_t *interruptor,
                          std::set<name_string_t> *names_out, admin_err_t *error_out) = 0;
  // The table's row of the `table_config` system table as a selection; the messages of table_find otherwise.
  virtual bool table_config(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                            const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                            counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) = 0;
  // The estimated numbers of the table's documents, one for each of its shards; the messages of table_find
  // otherwise. Raises auth::permission_error_t when the user may not read the table.
  virtual bool table_estimate_doc_counts(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                         const name_string_t &name, ql::env_t *env,
                                         std::vector<int64_t> *doc_counts_out, admin_err_t *error_out) = 0;
  // The table's row of the `table_status` system table as a selection; the messages of table_find otherwise.
  // Raises auth::permission_error_t when the user may not read the table.
  virtual bool table_status(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                            const name_string_t &name, ql::backtrace_id_t bt, ql::env_t *env,
                            counted_t<ql::single_selection_t> *selection_out, admin_err_t *error_out) = 0;

  // Returns once the table has come as far as the readiness: {"ready": 1}. Raises auth::permission_error_t when
  // the user may not read the table.
  virtual bool table_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                          const name_string_t &name, table_readiness_t readiness, const signal_t *interruptor,
                          ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // The same for every table of the database: {"ready": the number of its tables}; the user must be allowed to
  // read each of them.
  virtual bool db_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                       table_readiness_t readiness, const signal_t *interruptor, ql::datum_t *result_out,
                       admin_err_t *error_out) = 0;
  // A new configuration generated from the parameters and, unless a dry run, applied and waited for:
  // {"reconfigured": 1 (0 in a dry run), "config_changes": [...], "status_changes": [...]}.
  virtual bool table_reconfigure(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                 const name_string_t &name, const table_generate_config_params_t &params, bool dry_run,
                                 const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // The same for every table of the database, the results summed.
  virtual bool db_reconfigure(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                              const table_generate_config_params_t &params, bool dry_run, const signal_t *interruptor,
                              ql::datum_t *result_out, admin_err_t *error_out) = 0;
  // {"repaired": 1 (0 in a dry run), "config_changes", "status_changes"}; "This table doesn't need to be
  // repaired." otherwise.
  virtual bool table_emergency_repair(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                      const name_string_t &name, emergency_repair_mode_t mode, bool dry_run,
                                      const signal_t *interruptor, ql::datum_t *result_out,
                                      admin_err_t *error_out) = 0;
  // New shard boundaries from the distribution of the table's data: {"rebalanced": 1, "status_changes": [...]}.
  virtual bool table_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                               const name_string_t &name, const signal_t *interruptor, ql::datum_t *result_out,
                               admin_err_t *error_out) = 0;
  // The same for every table of the database, the results summed.
  virtual bool db_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                            const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;

  // "Index `%s` already exists on table `%s.%s`." when the name is taken.
  virtual bool sindex_create(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                             const name_string_t &table, const std::string &name,
                             const sindex_definition_t &definition, const signal_t *interruptor,
                             admin_err_t *error_out) = 0;
  // "Index `%s` does not exist on table `%s.%s`." when there is no such index.
  virtual bool sindex_drop(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                           const name_string_t &table, const std::string &name, const signal_t *interruptor,
                           admin_err_t *error_out) = 0;
  // "Index `%s` does not exist on table `%s.%s`.", or without overwrite "Index `%s` does not exist or index `%s`
  // already exists on table `%s.%s`." when the new name is taken.
  virtual bool sindex_rename(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                             const name_string_t &table, const std::string &name, const std::string &new_name,
                             bool overwrite, const signal_t *interruptor, admin_err_t *error_out) = 0;
  // Every index of the table by name, with its definition and how far it is built. Raises
  // auth::permission_error_t when the user may not read the table.
  virtual bool sindex_list(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                           const name_string_t &table, const signal_t *interruptor, admin_err_t *error_out,
                           std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *indexes_out) = 0;

  // The user's permissions on everything, on a database or on one table: {"granted": 1, "permissions_changes":
  // [{"old_val", "new_val"}]}; "Only administrators can grant permissions." and the refusals of unknown users and of
  // the administrator's own permissions otherwise.
  virtual bool grant_global(const auth::user_context_t &user_context, const auth::username_t &username,
                            const ql::datum_t &permissions, const signal_t *interruptor, ql::datum_t *result_out,
                            admin_err_t *error_out) = 0;
  virtual bool grant_database(const auth::user_context_t &user_context, const uuid_u &db_id,
                              const auth::username_t &username, const ql::datum_t &permissions,
                              const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;
  virtual bool grant_table(const auth::user_context_t &user_context, const uuid_u &db_id, const uuid_u &table_id,
                           const auth::username_t &username, const ql::datum_t &permissions,
                           const signal_t *interruptor, ql::datum_t *result_out, admin_err_t *error_out) = 0;

 protected:
  quql_cluster_interface_t() = default;
  quql_cluster_interface_t(const quql_cluster_interface_t &) = delete;
  quql_cluster_interface_t &operator=(const quql_cluster_interface_t &) = delete;
};

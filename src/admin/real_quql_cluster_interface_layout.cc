// How an existing table lies over the cluster: reconfiguring it to a new shard count and placement, rebalancing its
// split points by its data, and repairing it in an emergency; each for one table, and the first two for every table
// of a database.
#include <set>
#include <string>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "admin/real_quql_cluster_interface_params.hpp"
#include "admin/real_quql_cluster_interface_results.hpp"
#include "admin/tables/generate_config.hpp"
#include "admin/tables/split_points.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum_merge.hpp"
#include "query/context.hpp"

namespace {

table_config_and_shards_change_t replace_config(const table_config_and_shards_t &config) {
  table_config_and_shards_change_t change;
  change.change = table_config_and_shards_change_t::set_table_config_and_shards_t{config};
  return change;
}

}  // namespace

ql::datum_t real_quql_cluster_interface_t::layout_change_result(const char *counter, bool dry_run,
                                                                const ql::datum_t &old_val, const ql::datum_t &new_val,
                                                                const ql::datum_t &old_status, const uuid_u &table_id,
                                                                const signal_t *interruptor) {
  if (dry_run)
    return result_object({{counter, ql::datum_t(0.0)}, {"config_changes", change_list(old_val, new_val)}});
  const ql::datum_t new_status = read_row(system_table_backends.table_status, table_id, interruptor);
  return result_object({{counter, ql::datum_t(1.0)},
                        {"config_changes", change_list(old_val, new_val)},
                        {"status_changes", change_list(old_status, new_status)}});
}

void real_quql_cluster_interface_t::reconfigure_internal(const counted_t<const ql::db_t> &db, const uuid_u &table_id,
                                                         const table_generate_config_params_t &params, bool dry_run,
                                                         const signal_t *interruptor, ql::datum_t *result_out) {
  table_config_and_shards_t old_config;
  table_meta_client_->get_config(table_id, interruptor, &old_config);
  const ql::datum_t old_val = config_row(table_id, db->name, old_config);
  const ql::datum_t old_status = read_row(system_table_backends.table_status, table_id, interruptor);

  table_config_and_shards_t new_config;
  new_config.config.basic = old_config.config.basic;
  new_config.config.sindexes = old_config.config.sindexes;
  new_config.config.write_acks = old_config.config.write_acks;
  new_config.config.durability = old_config.config.durability;
  {
    const namespace_interface_access_t table = namespace_repo_.get_namespace_interface(table_id, interruptor);
    choose_split_points(table_id, table.get(), table_meta_client_, params.num_shards, old_config.shard_scheme,
                        interruptor, &new_config.shard_scheme);
  }
  generate_table_config(server_config_client_, table_id, table_meta_client_, generation_params_of(params),
                        new_config.shard_scheme, interruptor, &new_config.config.shards, &new_config.server_names);
  if (!dry_run)
    table_meta_client_->set_config(table_id, replace_config(new_config), interruptor);

  *result_out = layout_change_result("reconfigured", dry_run, old_val, config_row(table_id, db->name, new_config),
                                     old_status, table_id, interruptor);
}

void real_quql_cluster_interface_t::rebalance_internal(const uuid_u &table_id, const signal_t *interruptor,
                                                       ql::datum_t *result_out) {
  table_config_and_shards_t config;
  table_meta_client_->get_config(table_id, interruptor, &config);
  const ql::datum_t old_status = read_row(system_table_backends.table_status, table_id, interruptor);
  std::map<store_key_t, int64_t> distribution;
  {
    const namespace_interface_access_t table = namespace_repo_.get_namespace_interface(table_id, interruptor);
    read_key_distribution(table_id, table.get(), table_meta_client_, interruptor, &distribution);
  }
  const bool changed = split_points_from_distribution(distribution, config.config.shards.size(), &config.shard_scheme);
  if (changed)
    table_meta_client_->set_config(table_id, replace_config(config), interruptor);
  const ql::datum_t new_status = read_row(system_table_backends.table_status, table_id, interruptor);
  *result_out = result_object(
      {{"rebalanced", ql::datum_t(changed ? 1.0 : 0.0)}, {"status_changes", change_list(old_status, new_status)}});
}

void real_quql_cluster_interface_t::emergency_repair_internal(const counted_t<const ql::db_t> &db,
                                                              const uuid_u &table_id, emergency_repair_mode_t mode,
                                                              bool dry_run, const signal_t *interruptor,
                                                              ql::datum_t *result_out) {
  table_config_and_shards_t old_config;
  table_meta_client_->get_config(table_id, interruptor, &old_config);
  const ql::datum_t old_val = config_row(table_id, db->name, old_config);
  const ql::datum_t old_status = read_row(system_table_backends.table_status, table_id, interruptor);

  // The refusals are decided on a dry run, so that a refused repair changes nothing.
  table_config_and_shards_t new_config;
  bool rollback_found = false, erase_found = false;
  table_meta_client_->emergency_repair(table_id, mode, true, interruptor, &new_config, &rollback_found, &erase_found);
  if (!rollback_found && mode != emergency_repair_mode_t::DEBUG_RECOMMIT) {
    if (!erase_found)
      throw admin_op_exc_t("This table doesn't need to be repaired.", query_state_t::FAILED);
    if (mode != emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE) {
      throw admin_op_exc_t(
          "One or more shards of this table have no available replicas. Since there are no available copies of the "
          "data that was stored in those shards, those shards cannot be repaired. If you run the command again with "
          "`emergency_repair` set to `unsafe_rollback_or_erase`, those shards will be reset to an empty, but "
          "writeable state; but if the missing replicas later reconnect, the original data that was stored on them "
          "will be lost permanently.",
          query_state_t::FAILED);
    }
  }
  if (!dry_run) {
    table_meta_client_->emergency_repair(table_id, mode, false, interruptor, &new_config, &rollback_found,
                                         &erase_found);
  }

  *result_out = layout_change_result("repaired", dry_run, old_val, config_row(table_id, db->name, new_config),
                                     old_status, table_id, interruptor);
}

namespace {

// The frame of the single-table commands: on the home thread, the table found, config permission, then the core.
template <class core_t>
bool one_table(real_quql_cluster_interface_t *self, table_meta_client_t *meta_client, query_context_t *context,
               const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db, const name_string_t &name,
               const table_op_phrases_t &phrases, const signal_t *interruptor, admin_err_t *error_out,
               const core_t &core) {
  guarantee_not_system_db(db->name);
  cross_thread_signal_t home_interruptor(interruptor, self->home_thread());
  on_thread_t thread_switcher(self->home_thread());
  return catch_table_op_errors(db->name, name, phrases, error_out, [&] {
    uuid_u table_id;
    meta_client->find(db->id, name, &table_id);
    user_context.require_config_permission(context, db->id, table_id);
    core(table_id, &home_interruptor);
  });
}

}  // namespace

bool real_quql_cluster_interface_t::table_reconfigure(const auth::user_context_t &user_context,
                                                      counted_t<const ql::db_t> db, const name_string_t &name,
                                                      const table_generate_config_params_t &params, bool dry_run,
                                                      const signal_t *interruptor, ql::datum_t *result_out,
                                                      admin_err_t *error_out) {
  return one_table(this, table_meta_client_, query_context_, user_context, db, name,
                   {"The table was not reconfigured.", "The table may or may not have been reconfigured."}, interruptor,
                   error_out, [&](const uuid_u &table_id, const signal_t *home_interruptor) {
                     reconfigure_internal(db, table_id, params, dry_run, home_interruptor, result_out);
                   });
}

bool real_quql_cluster_interface_t::table_rebalance(const auth::user_context_t &user_context,
                                                    counted_t<const ql::db_t> db, const name_string_t &name,
                                                    const signal_t *interruptor, ql::datum_t *result_out,
                                                    admin_err_t *error_out) {
  return one_table(this, table_meta_client_, query_context_, user_context, db, name,
                   {"The table was not rebalanced.", "The table may or may not have been rebalanced."}, interruptor,
                   error_out, [&](const uuid_u &table_id, const signal_t *home_interruptor) {
                     rebalance_internal(table_id, home_interruptor, result_out);
                   });
}

bool real_quql_cluster_interface_t::table_emergency_repair(const auth::user_context_t &user_context,
                                                           counted_t<const ql::db_t> db, const name_string_t &name,
                                                           emergency_repair_mode_t mode, bool dry_run,
                                                           const signal_t *interruptor, ql::datum_t *result_out,
                                                           admin_err_t *error_out) {
  return one_table(this, table_meta_client_, query_context_, user_context, db, name,
                   {"The table was not repaired. At least one of a table's replicas must be accessible in order to "
                    "repair it.",
                    "The table may or may not have been repaired."},
                   interruptor, error_out, [&](const uuid_u &table_id, const signal_t *home_interruptor) {
                     emergency_repair_internal(db, table_id, mode, dry_run, home_interruptor, result_out);
                   });
}

bool real_quql_cluster_interface_t::db_for_each_table(
    const auth::user_context_t &user_context, const counted_t<const ql::db_t> &db, const char *phrase,
    const signal_t *interruptor, const std::function<void(const uuid_u &, const signal_t *, ql::datum_t *)> &core,
    ql::datum_t *result_out, admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  const std::map<uuid_u, name_string_t> tables = tables_of_database(db->id);
  std::set<uuid_u> table_ids;
  for (const auto &entry : tables) table_ids.insert(entry.first);
  user_context.require_config_permission(query_context_, db->id, table_ids);
  ql::datum_t result = ql::datum_t::empty_object();
  for (const auto &entry : tables) {
    // References, not a structured binding: the lambda below captures the id, which clang refuses of a binding.
    const uuid_u &table_id = entry.first;
    const name_string_t &table_name = entry.second;
    ql::datum_t table_result;
    bool gone = false;
    const bool ok = catch_table_op_errors(db->name, table_name, {phrase, phrase}, error_out, [&] {
      try {
        core(table_id, &home_interruptor, &table_result);
      } catch (const no_such_table_exc_t &) {
        // Dropped meanwhile.
        gone = true;
      }
    });
    if (!ok)
      return false;
    if (gone)
      continue;
    std::set<std::string> conditions;
    result = result.merge(table_result, ql::stats_merge, ql::configured_limits_t::unlimited, &conditions);
  }
  *result_out = result;
  return true;
}

bool real_quql_cluster_interface_t::db_reconfigure(const auth::user_context_t &user_context,
                                                   counted_t<const ql::db_t> db,
                                                   const table_generate_config_params_t &params, bool dry_run,
                                                   const signal_t *interruptor, ql::datum_t *result_out,
                                                   admin_err_t *error_out) {
  return db_for_each_table(
      user_context, db, "The tables may or may not have been reconfigured.", interruptor,
      [&](const uuid_u &table_id, const signal_t *home_interruptor, ql::datum_t *table_result) {
        reconfigure_internal(db, table_id, params, dry_run, home_interruptor, table_result);
      },
      result_out, error_out);
}

bool real_quql_cluster_interface_t::db_rebalance(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                                 const signal_t *interruptor, ql::datum_t *result_out,
                                                 admin_err_t *error_out) {
  return db_for_each_table(
      user_context, db, "The tables may or may not have been rebalanced.", interruptor,
      [&](const uuid_u &table_id, const signal_t *home_interruptor, ql::datum_t *table_result) {
        rebalance_internal(table_id, home_interruptor, table_result);
      },
      result_out, error_out);
}

// Tables: creating one with a generated placement and uniform split points, dropping one, listing the tables of a
// database and opening one for queries.
#include <utility>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "admin/real_quql_cluster_interface_params.hpp"
#include "admin/real_quql_cluster_interface_results.hpp"
#include "admin/tables/generate_config.hpp"
#include "admin/tables/split_points.hpp"
#include "admin/tables/table_config_datum.hpp"
#include "admin/tables/table_readiness.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "query/context.hpp"
#include "shard/real_table.hpp"

namespace {

// How long a new table's creation waits for the table to become ready before it answers.
constexpr int64_t create_readiness_wait_ms = 10000;

}  // namespace

ql::datum_t real_quql_cluster_interface_t::config_row(const uuid_u &table_id, const name_string_t &db_name,
                                                      const table_config_and_shards_t &config) {
  return table_config_to_datum(table_id, config.config, name_to_datum(db_name), admin_identifier_format_t::NAME,
                               config.server_names);
}

bool real_quql_cluster_interface_t::table_create(const auth::user_context_t &user_context, const name_string_t &name,
                                                 counted_t<const ql::db_t> db,
                                                 const table_generate_config_params_t &params,
                                                 const std::string &primary_key, write_durability_t durability,
                                                 const signal_t *interruptor, ql::datum_t *result_out,
                                                 admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  user_context.require_config_permission(query_context_, db->id);
  ql::datum_t new_val;
  uuid_u table_id;
  {
    cross_thread_signal_t home_interruptor(interruptor, home_thread());
    on_thread_t thread_switcher(home_thread());
    const bool created = catch_table_op_errors(
        db->name, name, {"The table was not created.", "The table may or may not have been created."}, error_out, [&] {
          if (table_meta_client_->exists(db->id, name))
            throw admin_op_exc_t("Table `" + db->name.str() + "." + name.str() + "` already exists.",
                                 query_state_t::FAILED);
          table_config_and_shards_t config;
          config.config.basic.name = name;
          config.config.basic.database = db->id;
          config.config.basic.primary_key = primary_key;
          uniform_uuid_split_points(params.num_shards, &config.shard_scheme);
          generate_table_config(server_config_client_, nil_uuid(), table_meta_client_, generation_params_of(params),
                                config.shard_scheme, &home_interruptor, &config.config.shards, &config.server_names);
          config.config.durability = durability;
          config.config.write_acks = write_acks_t::MAJORITY;
          table_id = generate_uuid();
          table_meta_client_->create(table_id, config, &home_interruptor);
          new_val = config_row(table_id, db->name, config);
        });
    if (!created)
      return false;
  }
  // The answer waits a while for the new table to become ready; a table dropped meanwhile, or one not ready in
  // time, was still created.
  signal_timer_t timer(create_readiness_wait_ms);
  wait_any_t timer_or_interruptor(&timer, interruptor);
  try {
    wait_for_table_readiness(
        table_id, table_readiness_t::ALL_REPLICAS_READY,
        [this](const uuid_u &id, const signal_t *i) { return table_query_interface(id, i); }, table_meta_client_,
        &timer_or_interruptor);
  } catch (const no_such_table_exc_t &) {
  } catch (const interrupted_exc_t &) {
    if (interruptor->is_pulsed())
      throw;
  }
  *result_out =
      result_object({{"tables_created", ql::datum_t(1.0)}, {"config_changes", change_list(ql::datum_t(), new_val)}});
  return true;
}

bool real_quql_cluster_interface_t::table_drop(const auth::user_context_t &user_context, const name_string_t &name,
                                               counted_t<const ql::db_t> db, const signal_t *interruptor,
                                               ql::datum_t *result_out, admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  return catch_table_op_errors(
      db->name, name, {"The table was not dropped.", "The table may or may not have been dropped."}, error_out, [&] {
        uuid_u table_id;
        table_meta_client_->find(db->id, name, &table_id);
        user_context.require_config_permission(query_context_, db->id, table_id);
        const ql::datum_t old_val = read_row(system_table_backends.table_config, table_id, &home_interruptor);
        table_meta_client_->drop(table_id, &home_interruptor);
        *result_out = result_object(
            {{"tables_dropped", ql::datum_t(1.0)}, {"config_changes", change_list(old_val, ql::datum_t())}});
      });
}

bool real_quql_cluster_interface_t::table_list(counted_t<const ql::db_t> db, const signal_t *,
                                               std::set<name_string_t> *names_out, admin_err_t *) {
  guarantee_not_system_db(db->name);
  for (const auto &entry : tables_of_database(db->id)) names_out->insert(entry.second);
  return true;
}

bool real_quql_cluster_interface_t::table_find(const name_string_t &name, counted_t<const ql::db_t> db,
                                               std::optional<admin_identifier_format_t>, const signal_t *interruptor,
                                               counted_t<base_table_t> *table_out, admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  return catch_table_op_errors(db->name, name, {"", ""}, error_out, [&] {
    uuid_u table_id;
    std::string primary_key;
    table_meta_client_->find(db->id, name, &table_id, &primary_key);
    *table_out = make_counted<real_table_t>(table_id, namespace_repo_.get_namespace_interface(table_id, interruptor),
                                            primary_key, &feed_registry_, table_meta_client_);
  });
}

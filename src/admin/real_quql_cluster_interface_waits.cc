// Waiting until a table, or every table of a database, reaches a readiness; the user must be allowed to read each
// table waited for.
#include <set>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_errors.hpp"
#include "admin/real_quql_cluster_interface_results.hpp"
#include "admin/tables/table_readiness.hpp"
#include "auth/user_context.hpp"
#include "query/context.hpp"

namespace_interface_access_t real_quql_cluster_interface_t::table_query_interface(const uuid_u &table_id,
                                                                                  const signal_t *interruptor) {
  return namespace_repo_.get_namespace_interface(table_id, interruptor);
}

bool real_quql_cluster_interface_t::table_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                               const name_string_t &name, table_readiness_t readiness,
                                               const signal_t *interruptor, ql::datum_t *result_out,
                                               admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  return catch_table_op_errors(db->name, name, {"", ""}, error_out, [&] {
    uuid_u table_id;
    table_meta_client_->find(db->id, name, &table_id);
    user_context.require_read_permission(query_context_, db->id, table_id);
    wait_for_table_readiness(
        table_id, readiness, [this](const uuid_u &id, const signal_t *i) { return table_query_interface(id, i); },
        table_meta_client_, interruptor);
    *result_out = result_object({{"ready", ql::datum_t(1.0)}});
  });
}

bool real_quql_cluster_interface_t::db_wait(const auth::user_context_t &user_context, counted_t<const ql::db_t> db,
                                            table_readiness_t readiness, const signal_t *interruptor,
                                            ql::datum_t *result_out, admin_err_t *error_out) {
  guarantee_not_system_db(db->name);
  std::set<uuid_u> table_ids;
  for (const auto &entry : tables_of_database(db->id)) table_ids.insert(entry.first);
  for (const uuid_u &table_id : table_ids) user_context.require_read_permission(query_context_, db->id, table_id);
  try {
    const size_t ready = wait_for_tables_readiness(
        table_ids, readiness, [this](const uuid_u &id, const signal_t *i) { return table_query_interface(id, i); },
        table_meta_client_, interruptor);
    *result_out = result_object({{"ready", ql::datum_t(static_cast<double>(ready))}});
    return true;
  } catch (const admin_op_exc_t &e) {
    *error_out = e;
    return false;
  }
}

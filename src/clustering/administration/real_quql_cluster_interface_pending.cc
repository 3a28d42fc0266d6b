// The operations that need the table configuration generator, the readiness waits, the system-table registry and
// the table query interfaces, which this server does not have yet: each refuses with a message that says so.
#include "clustering/administration/real_quql_cluster_interface.hpp"

namespace {

// Gives a set of interface methods one shared refusal: each passes its error_out here and returns
// the false it gets back. The error pointer is written without a check, so it must not be null. No
// other argument is read, so permissions, names and interruptors play no part in the outcome, and
// result pointers keep whatever the caller had in them. The state is FAILED, which fits because
// nothing has been started or changed by then.
bool not_yet(admin_err_t *error_out) {
  *error_out = admin_err_t{"This table operation is not available on this server yet.", query_state_t::FAILED};
  // Returning the constant lets a caller set the error and fail in a single return statement.
  return false;
}

}  // namespace

// The selection is not assigned, so a caller may use it only after a true return.
bool real_quql_cluster_interface_t::db_config(const auth::user_context_t &, const counted_t<const ql::db_t> &,
                                              ql::backtrace_id_t, ql::env_t *, counted_t<ql::single_selection_t> *,
                                              admin_err_t *error_out) {
  return not_yet(error_out);
}
// The parameters, primary key and durability are not validated, so a bad value gets the same
// refusal as a good one.
bool real_quql_cluster_interface_t::table_create(const auth::user_context_t &, const name_string_t &,
                                                 counted_t<const ql::db_t>, const table_generate_config_params_t &,
                                                 const std::string &, write_durability_t, const signal_t *,
                                                 ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
// Refuses before any lookup, so a table that does not exist gives the same error as one that does.
bool real_quql_cluster_interface_t::table_drop(const auth::user_context_t &, const name_string_t &,
                                               counted_t<const ql::db_t>, const signal_t *, ql::datum_t *,
                                               admin_err_t *error_out) {
  return not_yet(error_out);
}
// A false return here does not mean that the table is absent; the name is never looked up and
// table_out is left as it was.
bool real_quql_cluster_interface_t::table_find(const name_string_t &, counted_t<const ql::db_t>,
                                               std::optional<admin_identifier_format_t>, const signal_t *,
                                               counted_t<base_table_t> *, admin_err_t *error_out) {
  return not_yet(error_out);
}
// The vector is neither cleared nor filled, so counts from an earlier call would still be in it.
bool real_quql_cluster_interface_t::table_estimate_doc_counts(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                              const name_string_t &, ql::env_t *,
                                                              std::vector<int64_t> *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::table_config(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                 const name_string_t &, ql::backtrace_id_t, ql::env_t *,
                                                 counted_t<ql::single_selection_t> *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::table_status(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, ql::backtrace_id_t,
                                                 ql::env_t *, counted_t<ql::single_selection_t> *,
                                                 admin_err_t *error_out) {
  return not_yet(error_out);
}
// Returns at once whatever readiness is asked for; it does not block and so never watches the
// interruptor.
bool real_quql_cluster_interface_t::table_wait(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, table_readiness_t,
                                               const signal_t *, ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::db_wait(const auth::user_context_t &, counted_t<const ql::db_t>, table_readiness_t, const signal_t *,
                                            ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
// The dry_run flag is not read: a dry run is refused just like a real one, with no plan in the
// result.
bool real_quql_cluster_interface_t::table_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                      const name_string_t &, const table_generate_config_params_t &,
                                                      bool, const signal_t *, ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::db_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                   const table_generate_config_params_t &, bool, const signal_t *,
                                                   ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
// Neither the repair mode nor the dry_run flag changes the outcome, and no table is touched.
bool real_quql_cluster_interface_t::table_emergency_repair(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                           const name_string_t &, emergency_repair_mode_t, bool,
                                                           const signal_t *, ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::table_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                    const name_string_t &, const signal_t *, ql::datum_t *,
                                                    admin_err_t *error_out) {
  return not_yet(error_out);
}
// Does not walk the tables of the database, so even a database without tables gets the refusal and
// not an empty success.
bool real_quql_cluster_interface_t::db_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>,
                                                 const signal_t *, ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}

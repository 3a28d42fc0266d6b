// The readiness waits, which need the readiness machinery this server does not have yet: each refuses with a
// message that says so.
#include "clustering/administration/real_quql_cluster_interface.hpp"

namespace {

bool not_yet(admin_err_t *error_out) {
  *error_out = admin_err_t{"This table operation is not available on this server yet.", query_state_t::FAILED};
  return false;
}

}  // namespace

bool real_quql_cluster_interface_t::table_wait(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, table_readiness_t,
                                               const signal_t *, ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}
bool real_quql_cluster_interface_t::db_wait(const auth::user_context_t &, counted_t<const ql::db_t>, table_readiness_t, const signal_t *,
                                            ql::datum_t *, admin_err_t *error_out) {
  return not_yet(error_out);
}

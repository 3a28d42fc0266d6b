// Grants: a user's permission set for everything, for one database or for one table, changed in the users
// metadata by an administrator, and visible on the home thread when the grant answers.
#include <string>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_results.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "query/context.hpp"

namespace {

// A nil id is taken to mean a system table, which must not get this far.
void guarantee_not_system_id(const uuid_u &id) {
  guarantee(!id.is_nil(), "`real_quql_cluster_interface_t` should never get queries for system tables");
}

}  // namespace

bool real_quql_cluster_interface_t::grant_global(const auth::user_context_t &user_context,
                                                 const auth::username_t &username, const ql::datum_t &permissions,
                                                 const signal_t *interruptor, ql::datum_t *result_out,
                                                 admin_err_t *error_out) {
  // The scope returns a reference into the user record it is handed, so the merge in
  // grant_internal edits that record in place. The written-out return type matters: a deduced one
  // would drop the reference and yield a copy.
  return grant_internal(
      user_context, username, permissions, interruptor,
      [](auth::user_t *user) -> auth::permissions_t & { return user->get_global_permissions(); }, result_out,
      error_out);
}

bool real_quql_cluster_interface_t::grant_database(const auth::user_context_t &user_context, const uuid_u &db_id,
                                                   const auth::username_t &username, const ql::datum_t &permissions,
                                                   const signal_t *interruptor, ql::datum_t *result_out,
                                                   admin_err_t *error_out) {
  guarantee_not_system_id(db_id);
  return grant_internal(
      user_context, username, permissions, interruptor,
      [db_id](auth::user_t *user) -> auth::permissions_t & { return user->get_database_permissions(db_id); },
      result_out, error_out);
}

bool real_quql_cluster_interface_t::grant_table(const auth::user_context_t &user_context, const uuid_u &db_id,
                                                const uuid_u &table_id, const auth::username_t &username,
                                                const ql::datum_t &permissions, const signal_t *interruptor,
                                                ql::datum_t *result_out, admin_err_t *error_out) {
  guarantee_not_system_id(db_id);
  guarantee_not_system_id(table_id);
  // The database id is only checked above; the permission set is found by the table id alone.
  return grant_internal(
      user_context, username, permissions, interruptor,
      [table_id](auth::user_t *user) -> auth::permissions_t & { return user->get_table_permissions(table_id); },
      result_out, error_out);
}

bool real_quql_cluster_interface_t::grant_internal(const auth::user_context_t &user_context,
                                                   const auth::username_t &username, const ql::datum_t &permissions,
                                                   const signal_t *interruptor, const permission_scope_t &scope,
                                                   ql::datum_t *result_out, admin_err_t *error_out) {
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  // Checked before the user is looked up, so a caller who is not an administrator gets the same
  // answer whether or not the user exists.
  if (!user_context.is_admin()) {
    *error_out = admin_err_t{"Only administrators can grant permissions.", query_state_t::FAILED};
    return false;
  }
  if (username.is_admin()) {
    *error_out = admin_err_t{"The permissions of the user `" + username.to_string() + "` can't be modified.",
                             query_state_t::FAILED};
    return false;
  }
  // A local copy: edits to it stay private until the join below, so each early return leaves the
  // shared metadata as it was.
  auth_semilattice_metadata_t metadata = auth_semilattice_view_->get();
  auto entry = metadata.users.find(username);
  // An entry can be present yet hold no user; that counts as not found, and the record is
  // dereferenced only after this test.
  if (entry == metadata.users.end() || !entry->second.get_ref().has_value()) {
    *error_out = admin_err_t{"User `" + username.to_string() + "` not found.", query_state_t::FAILED};
    return false;
  }
  auth::user_t user = *entry->second.get_ref();
  ql::datum_t old_val, new_val;
  try {
    auth::permissions_t &set = scope(&user);
    // The set is edited in place, so the old value has to be taken before the merge. If the merge
    // throws a refusal, the function returns before anything is joined.
    old_val = set.to_datum();
    set.merge(permissions);
    new_val = set.to_datum();
  } catch (const admin_op_exc_t &e) {
    *error_out = e;
    return false;
  }
  // The iterator points into the local metadata, so this puts the changed user into the value that
  // is joined next. Both datums are already taken, so the user can be moved from.
  entry->second.set(std::make_optional(std::move(user)));
  auth_semilattice_view_->join(metadata);

  // The join has already happened, so an interruption during this wait does not take the grant
  // back.
  query_context_->get_auth_watchable()->run_until_satisfied(
      [&](const auth_semilattice_metadata_t &seen) {
        // Joining our metadata into what is seen changes nothing exactly when the seen value
        // already includes it. Comparing the two directly would be too strict: if another change
        // arrives as well, the seen value holds both and might never equal ours, yet the grant is
        // visible.
        auth_semilattice_metadata_t joined = seen;
        semilattice_join(&joined, metadata);
        return joined == seen;
      },
      &home_interruptor);
  *result_out = result_object({{"granted", ql::datum_t(1.0)}, {"permissions_changes", change_list(old_val, new_val)}});
  return true;
}

// auth::user_context_t: its identities, its permission checks and its archive form.
#include "auth/user_context.hpp"

#include <stdint.h>

#include <functional>
#include <utility>

#include "auth/auth_watchable_source.hpp"
#include "auth/metadata.hpp"
#include "auth/permission_error.hpp"
#include "auth/user.hpp"
#include "base/errors.hpp"

namespace auth {

namespace {

// Decides whether the identity behind a query may perform an operation, and throws when it may
// not. The public checks differ only in the permission name, in whether the read-only flag
// matters, and in two predicates, one for an explicit set and one for a user's record; all of them
// pass these to require. That method picks the predicate by the alternative held in identity_ and,
// for a name, runs it inside a read of the users. The archive functions store the same alternative
// behind a tag, so that the reader knows which one to build.
enum identity_tag_t : uint8_t { PERMISSIONS_TAG = 1, USERNAME_TAG = 2 };

// Config in an explicit set, for every scope: the set has no narrower entries.
bool explicitly_grants_config(const permissions_t &permissions) { return static_cast<bool>(permissions.get_config()); }

}  // namespace

user_context_t::user_context_t() : identity_(permissions_t(false, false, false)), read_only_(false) {}

user_context_t::user_context_t(permissions_t permissions) : identity_(std::move(permissions)), read_only_(false) {}

user_context_t::user_context_t(username_t username, bool read_only)
    : identity_(std::move(username)), read_only_(read_only) {}

// A context of explicit permissions is not the administrator, even if its set grants everything.
bool user_context_t::is_admin() const {
  const username_t *username = get_username();
  return username != nullptr && username->is_admin();
}

void user_context_t::require(const auth_watchable_source_t *source, const char *permission, bool consults_read_only,
                             const std::function<bool(const permissions_t &)> &granted_explicitly,
                             const std::function<bool(const user_t &)> &granted_to_user) const {
  // This branch finishes before the source and the read-only flag are looked at. An explicit set
  // therefore works with a null source, and the flag does not restrict it.
  if (const permissions_t *permissions = get_permissions()) {
    if (!granted_explicitly(*permissions))
      throw permission_error_t(permission);
    return;
  }
  const username_t *username = get_username();
  if (username == nullptr)
    unreachable("a user context holds neither permissions nor a user name");
  // Without the users to look the name up in, nothing is granted: a caller that works on its own behalf passes an
  // explicit permission set instead.
  if (source == nullptr || (consults_read_only && read_only_))
    throw permission_error_t(*username, permission);

  // Starts as refused and changes only when the lookup runs. It is tested right after read_auth,
  // so read_auth must have called the function by the time it returns.
  bool granted = false;
  auto lookup = [&](const auth_semilattice_metadata_t *metadata) {
    auto it = metadata->users.find(*username);
    // The order of the conditions matters: the iterator is tested before it is dereferenced, and
    // the optional record before it is used. An entry without a record is refused just like a
    // missing name.
    granted = it != metadata->users.end() && it->second.get_ref().has_value() && granted_to_user(*it->second.get_ref());
  };
  // The read's function refers to the lookup instead of holding a copy, which would be allocated for its captures.
  source->read_auth(std::ref(lookup));
  if (!granted)
    throw permission_error_t(*username, permission);
}

void user_context_t::require_read_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                             const uuid_u &table_id) const {
  // The read-only flag is not consulted, so a read-only user can still read.
  require(
      source, "read", false, [](const permissions_t &p) { return static_cast<bool>(p.get_read()); },
      [&](const user_t &user) { return user.has_read_permission(database_id, table_id); });
}

void user_context_t::require_write_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                              const uuid_u &table_id) const {
  // Writing also demands read: a set with write true and read false is refused. The error names
  // "write" in either case.
  require(
      source, "write", true,
      [](const permissions_t &p) { return static_cast<bool>(p.get_read()) && static_cast<bool>(p.get_write()); },
      [&](const user_t &user) {
        // Each permission is resolved by itself and may come from a different scope. If the table
        // sets only write to true and the database sets read to false, the write is refused.
        return user.has_read_permission(database_id, table_id) && user.has_write_permission(database_id, table_id);
      });
}

void user_context_t::require_config_permission(const auth_watchable_source_t *source) const {
  require(source, "config", true, explicitly_grants_config,
          [](const user_t &user) { return user.has_config_permission(); });
}

void user_context_t::require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id) const {
  require(source, "config", true, explicitly_grants_config,
          [&](const user_t &user) { return user.has_config_permission(database_id); });
}

void user_context_t::require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                               const uuid_u &table_id) const {
  require(source, "config", true, explicitly_grants_config,
          [&](const user_t &user) { return user.has_config_permission(database_id, table_id); });
}

// The database must grant config even when table_ids is empty. Each table is then asked as well,
// since its own entry can override the database: with config true on the database, unset on one
// table and false on another, the second table causes the refusal. All of this happens in one
// lookup, so every table is judged against the same user record.
void user_context_t::require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                               const std::set<uuid_u> &table_ids) const {
  require(source, "config", true, explicitly_grants_config, [&](const user_t &user) {
    if (!user.has_config_permission(database_id))
      return false;
    for (const uuid_u &table_id : table_ids) {
      if (!user.has_config_permission(database_id, table_id))
        return false;
    }
    return true;
  });
}

// The read-only flag does not prevent connecting.
void user_context_t::require_connect_permission(const auth_watchable_source_t *source) const {
  require(
      source, "connect", false, [](const permissions_t &p) { return static_cast<bool>(p.get_connect()); },
      [](const user_t &user) { return user.has_connect_permission(); });
}

// The tag values are part of the stored form, so renumbering the enumeration would make existing
// bytes unreadable or misread.
void serialize_user_context(write_message_t *wm, const user_context_t &x) {
  if (const permissions_t *permissions = x.get_permissions()) {
    serialize_universal(wm, static_cast<uint8_t>(PERMISSIONS_TAG));
    serialize_permissions(wm, *permissions);
  } else {
    serialize_universal(wm, static_cast<uint8_t>(USERNAME_TAG));
    serialize_username(wm, *x.get_username());
  }
  serialize_universal(wm, x.read_only_);
}

archive_result_t deserialize_user_context(read_stream_t *s, user_context_t *x) {
  uint8_t tag;
  archive_result_t res = deserialize_universal(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (tag) {
    case PERMISSIONS_TAG:
      // The alternative is created first because the reader fills an existing object. If that read
      // fails, the context has already lost its former identity but still has its former read-only
      // flag.
      res = deserialize_permissions(s, &x->identity_.emplace<permissions_t>(false, false, false));
      break;
    case USERNAME_TAG:
      res = deserialize_username(s, &x->identity_.emplace<username_t>());
      break;
    default:
      // An unknown tag is rejected before anything in the target has changed.
      return archive_result_t::RANGE_ERROR;
  }
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &x->read_only_);
}

}  // namespace auth

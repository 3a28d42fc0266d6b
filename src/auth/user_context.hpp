#pragma once
// auth::user_context_t, the identity a query runs under: an explicit permission set (work the server does on its
// own behalf) or a user name whose permissions are looked up at every check, and a read-only flag. Queries carry
// it into the operations that test permissions and into shard reads and writes. Its checks return quietly or throw
// auth::permission_error_t.

#include <functional>
#include <set>
#include <variant>

#include "auth/permissions.hpp"
#include "auth/username.hpp"
#include "base/archive/archive.hpp"
#include "core/uuid.hpp"

namespace auth {

class auth_watchable_source_t;
class user_t;

class user_context_t {
 public:
  // Explicit permissions with read, write and config false and no connect value; a target for the reader.
  user_context_t();
  // The read-only flag is off.
  explicit user_context_t(permissions_t permissions);
  user_context_t(username_t username, bool read_only);

  // Only a named context whose name is exactly "admin".
  bool is_admin() const;

  // The explicit permissions, or null for a named context.
  const permissions_t *get_permissions() const { return std::get_if<permissions_t>(&identity_); }
  // The user name, or null for a context of explicit permissions.
  const username_t *get_username() const { return std::get_if<username_t>(&identity_); }
  bool is_read_only() const { return read_only_; }

  // The checks. An explicit set is judged on its own. A named user is looked up in the source's current copy of the
  // users at every check: a user that does not exist or was deleted is refused, and so is every named user when
  // there is no source (null). With the read-only flag set, the write and config checks refuse a named user without
  // looking it up.
  //
  // Read, resolved for the table (then its database, then the global set).
  void require_read_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                               const uuid_u &table_id) const;
  // Read and write, each resolved for the table.
  void require_write_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                const uuid_u &table_id) const;
  // Config globally, for a database, for a table, and for a database together with each of the tables.
  void require_config_permission(const auth_watchable_source_t *source) const;
  void require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id) const;
  void require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                 const uuid_u &table_id) const;
  void require_config_permission(const auth_watchable_source_t *source, const uuid_u &database_id,
                                 const std::set<uuid_u> &table_ids) const;
  // Connect, from the global set alone.
  void require_connect_permission(const auth_watchable_source_t *source) const;

  bool operator==(const user_context_t &other) const = default;

 private:
  friend void serialize_user_context(write_message_t *wm, const user_context_t &x);
  friend archive_result_t deserialize_user_context(read_stream_t *s, user_context_t *x);

  // One check of the permission named `permission`: granted_explicitly decides for an explicit set, granted_to_user
  // for a named user's record.
  void require(const auth_watchable_source_t *source, const char *permission, bool consults_read_only,
               const std::function<bool(const permissions_t &)> &granted_explicitly,
               const std::function<bool(const user_t &)> &granted_to_user) const;

  std::variant<permissions_t, username_t> identity_;
  bool read_only_;
};

// A tag byte (1 explicit permissions, 2 a user name), the alternative in its own form, then the read-only flag as
// one byte. A tag other than 1 or 2 is RANGE_ERROR; reading stops at the first failure.
void serialize_user_context(write_message_t *wm, const user_context_t &x);
archive_result_t deserialize_user_context(read_stream_t *s, user_context_t *x);
ARCHIVE_SAME_IN_EVERY_VERSION(user_context_t, serialize_user_context, deserialize_user_context)

}  // namespace auth

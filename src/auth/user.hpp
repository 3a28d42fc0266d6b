#pragma once
// auth::user_t, a user's record: the password record, the global permission set and the per-database and per-table
// permission sets, with the resolution of a permission from the narrowest scope that sets it.

#include <boost/logic/tribool.hpp>
#include <map>

#include "auth/password.hpp"
#include "auth/permissions.hpp"
#include "base/archive/archive.hpp"
#include "core/uuid.hpp"

class signal_t;

namespace ql {
class datum_t;
}  // namespace ql

namespace auth {

class user_t {
 public:
  // Empty maps, indeterminate global permissions with the connect slot, unset password fields; only a target for
  // deserialization.
  user_t();
  // The administrator's form: every global permission true.
  explicit user_t(password_t password);
  user_t(password_t password, permissions_t global_permissions);
  // A new row of the users table: an empty password, nothing set, then merge(datum); throws admin_op_exc_t and
  // interrupted_exc_t.
  user_t(const ql::datum_t &datum, const signal_t *interruptor);

  // Takes the password from a whole users row {"id": ..., "password": ...}; the permissions are never changed. A
  // new password is hashed off the event loop. Throws admin_op_exc_t, and interrupted_exc_t when the interruptor
  // (null: none) stops the hashing.
  void merge(const ql::datum_t &datum, const signal_t *interruptor);

  const password_t &get_password() const { return password_; }

  const permissions_t &get_global_permissions() const { return global_permissions_; }
  permissions_t &get_global_permissions() { return global_permissions_; }
  void set_global_permissions(boost::tribool read, boost::tribool write, boost::tribool config, boost::tribool connect);

  // Copies of the entries, or indeterminate sets without the connect slot where there is none.
  permissions_t get_database_permissions(const uuid_u &database_id) const;
  permissions_t get_table_permissions(const uuid_u &table_id) const;
  // Every database entry by id, every table entry by id.
  const std::map<uuid_u, permissions_t> &get_all_database_permissions() const { return database_permissions_; }
  const std::map<uuid_u, permissions_t> &get_all_table_permissions() const { return table_permissions_; }
  // The entries, inserted as indeterminate sets where there is none.
  permissions_t &get_database_permissions(const uuid_u &database_id);
  permissions_t &get_table_permissions(const uuid_u &table_id);
  // An indeterminate set removes the entry.
  void set_database_permissions(const uuid_u &database_id, const permissions_t &permissions);
  void set_table_permissions(const uuid_u &table_id, const permissions_t &permissions);

  // Resolved from the table entry, then the database entry, then the global set.
  bool has_read_permission(const uuid_u &database_id, const uuid_u &table_id) const;
  bool has_write_permission(const uuid_u &database_id, const uuid_u &table_id) const;
  bool has_config_permission() const;
  bool has_config_permission(const uuid_u &database_id) const;
  bool has_config_permission(const uuid_u &database_id, const uuid_u &table_id) const;
  // From the global set alone.
  bool has_connect_permission() const;

  bool operator==(const user_t &other) const;

 private:
  friend void serialize_user(write_message_t *wm, const user_t &x);
  friend archive_result_t deserialize_user(read_stream_t *s, user_t *x);

  password_t password_;
  permissions_t global_permissions_;
  std::map<uuid_u, permissions_t> database_permissions_;
  std::map<uuid_u, permissions_t> table_permissions_;
};

void serialize_user(write_message_t *wm, const user_t &x);
archive_result_t deserialize_user(read_stream_t *s, user_t *x);
ARCHIVE_SAME_IN_EVERY_VERSION(user_t, serialize_user, deserialize_user)

}  // namespace auth

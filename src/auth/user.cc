// auth::user_t: a user's password record and permission sets, the resolution of permissions over the scopes, the
// users-row form and the archive form.
#include "auth/user.hpp"

#include <set>
#include <string>
#include <utility>

#include "auth/admin_op_exc.hpp"
#include "auth/datum_fields.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/varint.hpp"
#include "datum/datum.hpp"

namespace auth {

namespace {

// Holds one user's password record together with a global permission set and maps of narrower sets
// by database and table id. A check looks up entries with find_entry and hands them, with a
// permissions_t getter, to resolve, which reduces three-valued settings to a yes or no. Changes
// arrive by separate routes: merge touches only the password, while the permission setters touch
// only the sets. The archive functions at the end write and read these same four members in one
// fixed order.
permissions_t indeterminate_scope_permissions() {
  return permissions_t(boost::indeterminate, boost::indeterminate, boost::indeterminate);
}

// The answer of the narrowest scope that sets the permission: the table entry, then the database entry, then the
// global set. A scope left out is passed as null.
bool resolve(boost::tribool (permissions_t::*get)() const, const permissions_t *table, const permissions_t *database,
             const permissions_t &global) {
  // The test is for indeterminate, not for truth, because false is a setting of its own and ends
  // the search. With read false on the table and true on the database and globally, the answer is
  // false.
  if (table != nullptr && !boost::indeterminate((table->*get)()))
    return static_cast<bool>((table->*get)());
  if (database != nullptr && !boost::indeterminate((database->*get)()))
    return static_cast<bool>((database->*get)());
  // The conversion turns indeterminate into false, so a permission that no scope sets is refused.
  return static_cast<bool>((global.*get)());
}

// Looks up without inserting, so the const checks can use it. The pointer leads into the map and
// is valid only until that entry is erased; null tells resolve to skip the scope.
const permissions_t *find_entry(const std::map<uuid_u, permissions_t> &entries, const uuid_u &id) {
  const auto it = entries.find(id);
  return it == entries.end() ? nullptr : &it->second;
}

// An existing entry is returned untouched. The reference survives later insertions, since std::map
// does not move its elements, but not the erasure of its entry. A newly inserted set resolves like
// a missing one, yet it counts in operator== and is written to the archive.
permissions_t &entry_or_insert(std::map<uuid_u, permissions_t> *entries, const uuid_u &id) {
  return entries->try_emplace(id, indeterminate_scope_permissions()).first->second;
}

void set_entry(std::map<uuid_u, permissions_t> *entries, const uuid_u &id, const permissions_t &permissions) {
  // An indeterminate set decides nothing in resolve, so dropping the entry leaves the same
  // answers. Erasing an id that is not there does nothing.
  if (permissions.is_indeterminate()) {
    entries->erase(id);
  } else {
    entries->insert_or_assign(id, permissions);
  }
}

void serialize_entries(write_message_t *wm, const std::map<uuid_u, permissions_t> &entries) {
  // The count goes first because the reader has no other mark for where the entries end. The map
  // then yields them in ascending id order, which suits the end hint used on reading.
  serialize_varint_uint64(wm, entries.size());
  for (const auto &entry : entries) {
    serialize_universal(wm, entry.first);
    serialize_permissions(wm, entry.second);
  }
}

// Entries go in in the order read; a repeated id keeps its first entry.
archive_result_t deserialize_entries(read_stream_t *s, std::map<uuid_u, permissions_t> *entries) {
  // Earlier contents are replaced, not merged. When a later read fails, the map keeps the entries
  // read up to that point.
  entries->clear();
  uint64_t count;
  archive_result_t res = archive_internal::deserialize_count(s, &count);
  if (res != archive_result_t::SUCCESS)
    return res;
  for (uint64_t i = 0; i < count; ++i) {
    uuid_u id;
    res = deserialize_universal(s, &id);
    if (res != archive_result_t::SUCCESS)
      return res;
    permissions_t permissions = indeterminate_scope_permissions();
    res = deserialize_permissions(s, &permissions);
    if (res != archive_result_t::SUCCESS)
      return res;
    // The hint makes appending cheap while ids ascend, as they do when a map was written. An id
    // out of order still lands in its right place, at the cost of a search.
    entries->emplace_hint(entries->end(), id, std::move(permissions));
  }
  return archive_result_t::SUCCESS;
}

}  // namespace

user_t::user_t()
    : global_permissions_(boost::indeterminate, boost::indeterminate, boost::indeterminate, boost::indeterminate) {}

user_t::user_t(password_t password) : user_t(std::move(password), permissions_t(true, true, true, true)) {}

user_t::user_t(password_t password, permissions_t global_permissions)
    : password_(std::move(password)), global_permissions_(std::move(global_permissions)) {}

// The password has to be empty before merge runs, because merge looks at the current one when the
// row says `true`. A new row with `true` is therefore refused, as there is no password to keep.
user_t::user_t(const ql::datum_t &datum, const signal_t *interruptor)
    : password_("", password_t::default_iteration_count, interruptor),
      global_permissions_(boost::indeterminate, boost::indeterminate, boost::indeterminate, boost::indeterminate) {
  merge(datum, interruptor);
}

// The checks on the row's shape come before any assignment, and each new password is fully built
// before it replaces the old one. An exception, including an interruption during hashing, thus
// leaves the previous password in place.
void user_t::merge(const ql::datum_t &datum, const signal_t *interruptor) {
  check_is_object(datum);
  std::set<std::string> keys = object_keys(datum);
  if (keys.count("id") == 0)
    throw_admin_op_exc("Expected a field named `id`.");
  // NOTHROW turns a missing field into an empty datum, so that has() can detect it and the error
  // below names the field.
  const ql::datum_t password = datum.get_field("password", ql::NOTHROW);
  if (!password.has())
    throw_admin_op_exc("Expected a field named `password`.");
  keys.erase("id");
  keys.erase("password");
  // The two accepted names are erased first, so this check sees only field names that a users row
  // should not have.
  check_no_keys_left(keys);

  switch (password.get_type()) {
    case ql::datum_t::R_OBJECT:
      password_ = password_t(password, interruptor);
      break;
    case ql::datum_t::R_STR:
      password_ = password_t(password.as_str().to_std(), password_t::default_iteration_count, interruptor);
      break;
    // `false` clears the password. `true` keeps the current one: for a user who has a password
    // neither branch runs and password_ stays as it is, while for an empty one it is an error.
    case ql::datum_t::R_BOOL:
      if (!password.as_bool()) {
        password_ = password_t("", password_t::default_iteration_count, interruptor);
      } else if (password_.is_empty()) {
        throw_admin_op_exc("Expected an object or string to set the password, or `false` to keep it unset, got " +
                           print_for_message(password) + ".");
      }
      break;
    default:
      throw_admin_op_exc("Expected an object, string or boolean for `password`, got " + print_for_message(password) +
                         ".");
  }
}

// All four values are replaced together; passing indeterminate unsets a permission instead of
// keeping its old value.
void user_t::set_global_permissions(boost::tribool read, boost::tribool write, boost::tribool config,
                                    boost::tribool connect) {
  global_permissions_ = permissions_t(read, write, config, connect);
}

permissions_t user_t::get_database_permissions(const uuid_u &database_id) const {
  const permissions_t *entry = find_entry(database_permissions_, database_id);
  return entry == nullptr ? indeterminate_scope_permissions() : *entry;
}

permissions_t user_t::get_table_permissions(const uuid_u &table_id) const {
  const permissions_t *entry = find_entry(table_permissions_, table_id);
  return entry == nullptr ? indeterminate_scope_permissions() : *entry;
}

// Overloads are chosen by the constness of the user_t, so even a mere lookup through a non-const
// object comes here and may insert an entry. Use a const reference to look without changing the
// map.
permissions_t &user_t::get_database_permissions(const uuid_u &database_id) {
  return entry_or_insert(&database_permissions_, database_id);
}

permissions_t &user_t::get_table_permissions(const uuid_u &table_id) {
  return entry_or_insert(&table_permissions_, table_id);
}

void user_t::set_database_permissions(const uuid_u &database_id, const permissions_t &permissions) {
  set_entry(&database_permissions_, database_id, permissions);
}

void user_t::set_table_permissions(const uuid_u &table_id, const permissions_t &permissions) {
  set_entry(&table_permissions_, table_id, permissions);
}

// The two ids are looked up independently, so the caller must pass the database that the table
// belongs to.
bool user_t::has_read_permission(const uuid_u &database_id, const uuid_u &table_id) const {
  return resolve(&permissions_t::get_read, find_entry(table_permissions_, table_id),
                 find_entry(database_permissions_, database_id), global_permissions_);
}

bool user_t::has_write_permission(const uuid_u &database_id, const uuid_u &table_id) const {
  return resolve(&permissions_t::get_write, find_entry(table_permissions_, table_id),
                 find_entry(database_permissions_, database_id), global_permissions_);
}

// With both scopes null only the global set decides: config granted on a single database does not
// count here.
bool user_t::has_config_permission() const {
  return resolve(&permissions_t::get_config, nullptr, nullptr, global_permissions_);
}

// Table entries are left out, so a yes for the database does not rule out a table that sets config
// to false.
bool user_t::has_config_permission(const uuid_u &database_id) const {
  return resolve(&permissions_t::get_config, nullptr, find_entry(database_permissions_, database_id),
                 global_permissions_);
}

bool user_t::has_config_permission(const uuid_u &database_id, const uuid_u &table_id) const {
  return resolve(&permissions_t::get_config, find_entry(table_permissions_, table_id),
                 find_entry(database_permissions_, database_id), global_permissions_);
}

bool user_t::has_connect_permission() const { return static_cast<bool>(global_permissions_.get_connect()); }

bool user_t::operator==(const user_t &other) const {
  return password_ == other.password_ && global_permissions_ == other.global_permissions_ &&
         database_permissions_ == other.database_permissions_ && table_permissions_ == other.table_permissions_;
}

// The order must match deserialize_user. One reader serves every version, so reordering or adding
// a member changes the form for all of them.
void serialize_user(write_message_t *wm, const user_t &x) {
  serialize_password(wm, x.password_);
  serialize_permissions(wm, x.global_permissions_);
  serialize_entries(wm, x.database_permissions_);
  serialize_entries(wm, x.table_permissions_);
}

// Members are filled in place, so a failure leaves a mixture: if the global set fails to read, the
// new password stands beside the old maps. Callers should discard the object on any result but
// SUCCESS.
archive_result_t deserialize_user(read_stream_t *s, user_t *x) {
  archive_result_t res = deserialize_password(s, &x->password_);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_permissions(s, &x->global_permissions_);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_entries(s, &x->database_permissions_);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_entries(s, &x->table_permissions_);
}

}  // namespace auth

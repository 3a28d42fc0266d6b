// The `permissions` system table.
#include "admin/system/permissions_artificial_table_backend.hpp"

#include <boost/logic/tribool.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "auth/admin_op_exc.hpp"
#include "auth/datum_fields.hpp"
#include "auth/permissions.hpp"
#include "auth/user.hpp"
#include "datum/datum_builder.hpp"
#include "runtime/threading.hpp"
#include "table_manager/table_meta_client.hpp"
#include "table_manager/table_meta_client_exc.hpp"

namespace auth {

namespace {

void set_error(admin_err_t *error_out, std::string message) {
  if (error_out != nullptr) {
    *error_out = admin_err_t{std::move(message), query_state_t::FAILED};
  }
}

bool is_live_database(const cluster_semilattice_metadata_t &metadata, const uuid_u &id) {
  auto it = metadata.databases.databases.find(id);
  return it != metadata.databases.databases.end() && !it->second.is_deleted();
}

ql::datum_t key_datum(const username_t &username, std::initializer_list<uuid_u> ids) {
  std::vector<ql::datum_t> items{ql::datum_t(datum_string_t(username.to_string()))};
  for (const uuid_u &id : ids) {
    items.push_back(uuid_to_datum(id));
  }
  return ql::datum_t(std::move(items), ql::datum_t::no_array_size_limit_check_t());
}

const permissions_t indeterminate_set(boost::indeterminate, boost::indeterminate, boost::indeterminate);

}  // namespace

permissions_artificial_table_backend_t::permissions_artificial_table_backend_t(
    std::shared_ptr<semilattice_readwrite_view_t<auth_semilattice_metadata_t>> auth_semilattice_view,
    std::shared_ptr<semilattice_read_view_t<cluster_semilattice_metadata_t>> cluster_semilattice_view,
    table_meta_client_t *table_meta_client, admin_identifier_format_t identifier_format)
    : base_artificial_table_backend_t(std::move(auth_semilattice_view), std::move(cluster_semilattice_view)),
      table_meta_client_(table_meta_client),
      identifier_format_(identifier_format) {}

permissions_artificial_table_backend_t::~permissions_artificial_table_backend_t() { begin_destruction(); }

bool permissions_artificial_table_backend_t::parse_primary_key(const ql::datum_t &primary_key,
                                                               const cluster_semilattice_metadata_t &cluster_metadata,
                                                               key_t *key_out, admin_err_t *error_out) {
  if (primary_key.get_type() != ql::datum_t::R_ARRAY || primary_key.arr_size() < 1 || primary_key.arr_size() > 3) {
    set_error(error_out, "Expected an array of one to three items in the primary key, got " +
                             print_for_message(primary_key) + ".");
    return false;
  }
  const ql::datum_t username = primary_key.get(0);
  if (username.get_type() != ql::datum_t::R_STR) {
    set_error(error_out, "Expected a string as the username, got " + print_for_message(username) + ".");
    return false;
  }
  key_out->username = username_t(username.as_str().to_std());
  key_out->scope = static_cast<uint8_t>(primary_key.arr_size());
  key_out->database_id = nil_uuid();
  key_out->table_id = nil_uuid();

  if (primary_key.arr_size() >= 2) {
    const ql::datum_t database = primary_key.get(1);
    if (database.get_type() != ql::datum_t::R_STR || !parse_uuid(database.as_str().to_std(), &key_out->database_id)) {
      set_error(error_out, "Expected a UUID as the database, got " + print_for_message(database) + ".");
      return false;
    }
    if (!is_live_database(cluster_metadata, key_out->database_id)) {
      set_error(error_out, "No database with UUID `" + uuid_to_str(key_out->database_id) + "` exists.");
      return false;
    }
  }
  if (primary_key.arr_size() == 3) {
    const ql::datum_t table = primary_key.get(2);
    if (table.get_type() != ql::datum_t::R_STR || !parse_uuid(table.as_str().to_std(), &key_out->table_id)) {
      set_error(error_out, "Expected a UUID as the table, got " + print_for_message(table) + ".");
      return false;
    }
    table_basic_config_t config;
    bool found = true;
    try {
      table_meta_client_->get_basic_config(key_out->table_id, &config);
    } catch (const no_such_table_exc_t &) {
      found = false;
    }
    if (!found || config.database != key_out->database_id) {
      set_error(error_out, "No table with UUID `" + uuid_to_str(key_out->table_id) + "` exists.");
      return false;
    }
  }
  return true;
}

bool permissions_artificial_table_backend_t::global_to_datum(const username_t &username,
                                                             const permissions_t &permissions, ql::datum_t *row_out) {
  const ql::datum_t set = permissions.to_datum();
  if (set.get_type() == ql::datum_t::R_NULL) {
    return false;
  }
  ql::object_builder_t builder;
  builder.overwrite("id", key_datum(username, {}));
  builder.overwrite("permissions", set);
  *row_out = std::move(builder).to_datum();
  return true;
}

bool permissions_artificial_table_backend_t::database_to_datum(const username_t &username, const uuid_u &database_id,
                                                               const permissions_t &permissions,
                                                               const cluster_semilattice_metadata_t &cluster_metadata,
                                                               ql::datum_t *row_out) {
  const ql::datum_t set = permissions.to_datum();
  if (set.get_type() == ql::datum_t::R_NULL) {
    return false;
  }
  ql::datum_t database = ql::datum_t(datum_string_t(deleted_database_name));
  if (cluster_metadata.databases.databases.count(database_id) != 0) {
    database_id_to_datum(database_id, identifier_format_, cluster_metadata, &database, nullptr);
  }
  ql::object_builder_t builder;
  builder.overwrite("database", database);
  builder.overwrite("id", key_datum(username, {database_id}));
  builder.overwrite("permissions", set);
  *row_out = std::move(builder).to_datum();
  return true;
}

bool permissions_artificial_table_backend_t::table_to_datum(const username_t &username,
                                                            const std::optional<uuid_u> &database_id,
                                                            const uuid_u &table_id, const permissions_t &permissions,
                                                            const cluster_semilattice_metadata_t &cluster_metadata,
                                                            ql::datum_t *row_out) {
  table_basic_config_t config;
  try {
    table_meta_client_->get_basic_config(table_id, &config);
  } catch (const no_such_table_exc_t &) {
    return false;
  }
  if (database_id.has_value() && !database_id->is_nil() && *database_id != config.database) {
    return false;
  }
  const ql::datum_t set = permissions.to_datum();
  if (set.get_type() == ql::datum_t::R_NULL) {
    return false;
  }
  ql::datum_t table, database;
  if (!table_id_to_datum(table_id, identifier_format_, cluster_metadata, table_meta_client_, &table, nullptr, &database,
                         nullptr)) {
    return false;
  }
  ql::object_builder_t builder;
  builder.overwrite("database", database);
  builder.overwrite("id", key_datum(username, {config.database, table_id}));
  builder.overwrite("permissions", set);
  builder.overwrite("table", table);
  *row_out = std::move(builder).to_datum();
  return true;
}

bool permissions_artificial_table_backend_t::read_all_rows_as_vector(const signal_t *,
                                                                     std::vector<ql::datum_t> *rows_out,
                                                                     admin_err_t *) {
  on_thread_t thread_switcher(home_thread());
  rows_out->clear();
  const cluster_semilattice_metadata_t cluster_metadata = cluster_semilattice_view_->get();
  const auth_semilattice_metadata_t auth_metadata = auth_semilattice_view_->get();
  for (const auto &[username, entry] : auth_metadata.users) {
    if (!entry.get_ref().has_value()) {
      continue;
    }
    const user_t &user = *entry.get_ref();
    ql::datum_t row;
    if (global_to_datum(username, user.get_global_permissions(), &row)) {
      rows_out->push_back(row);
    }
    for (const auto &[database_id, permissions] : user.get_all_database_permissions()) {
      if (database_to_datum(username, database_id, permissions, cluster_metadata, &row)) {
        rows_out->push_back(row);
      }
    }
    for (const auto &[table_id, permissions] : user.get_all_table_permissions()) {
      if (table_to_datum(username, std::nullopt, table_id, permissions, cluster_metadata, &row)) {
        rows_out->push_back(row);
      }
    }
  }
  return true;
}

bool permissions_artificial_table_backend_t::read_row(ql::datum_t primary_key, const signal_t *, ql::datum_t *row_out,
                                                      admin_err_t *) {
  on_thread_t thread_switcher(home_thread());
  row_out->reset();
  const cluster_semilattice_metadata_t cluster_metadata = cluster_semilattice_view_->get();
  key_t key;
  if (!parse_primary_key(primary_key, cluster_metadata, &key, nullptr)) {
    return true;
  }
  const auth_semilattice_metadata_t auth_metadata = auth_semilattice_view_->get();
  auto it = auth_metadata.users.find(key.username);
  if (it == auth_metadata.users.end() || !it->second.get_ref().has_value()) {
    return true;
  }
  const user_t &user = *it->second.get_ref();
  ql::datum_t row;
  bool found = false;
  switch (key.scope) {
    case 1:
      found = global_to_datum(key.username, user.get_global_permissions(), &row);
      break;
    case 2:
      found = database_to_datum(key.username, key.database_id, user.get_database_permissions(key.database_id),
                                cluster_metadata, &row);
      break;
    default:
      found = table_to_datum(key.username, key.database_id, key.table_id, user.get_table_permissions(key.table_id),
                             cluster_metadata, &row);
      break;
  }
  if (found) {
    *row_out = row;
  }
  return true;
}

bool permissions_artificial_table_backend_t::check_database_field(
    const ql::datum_t &value, const key_t &key, const cluster_semilattice_metadata_t &cluster_metadata,
    admin_err_t *error_out) {
  bool matches;
  if (identifier_format_ == admin_identifier_format_t::NAME) {
    name_string_t name;
    if (!datum_to_name(value, "database name", &name, error_out)) {
      return false;
    }
    name_string_t current;
    matches = database_id_to_datum(key.database_id, identifier_format_, cluster_metadata, nullptr, &current) &&
              current == name;
  } else {
    uuid_u id;
    if (!datum_to_uuid(value, &id, error_out)) {
      return false;
    }
    matches = id == key.database_id;
  }
  if (!matches) {
    set_error(error_out, "The key `database` does not match the primary key.");
  }
  return matches;
}

bool permissions_artificial_table_backend_t::check_table_field(const ql::datum_t &value, const key_t &key,
                                                               admin_err_t *error_out) {
  bool matches;
  if (identifier_format_ == admin_identifier_format_t::NAME) {
    name_string_t name;
    if (!datum_to_name(value, "table name", &name, error_out)) {
      return false;
    }
    uuid_u id;
    try {
      table_meta_client_->find(key.database_id, name, &id);
      matches = id == key.table_id;
    } catch (const no_such_table_exc_t &) {
      matches = false;
    }
  } else {
    uuid_u id;
    if (!datum_to_uuid(value, &id, error_out)) {
      return false;
    }
    matches = id == key.table_id;
  }
  if (!matches) {
    set_error(error_out, "The key `table` does not match the primary key.");
  }
  return matches;
}

bool permissions_artificial_table_backend_t::write_row(ql::datum_t primary_key, bool pkey_was_autogenerated,
                                                       ql::datum_t *new_value_inout, const signal_t *,
                                                       admin_err_t *error_out) {
  on_thread_t thread_switcher(home_thread());
  if (pkey_was_autogenerated) {
    set_error(error_out, "You must specify a primary key.");
    return false;
  }
  const cluster_semilattice_metadata_t cluster_metadata = cluster_semilattice_view_->get();
  key_t key;
  if (!parse_primary_key(primary_key, cluster_metadata, &key, error_out)) {
    return false;
  }
  auth_semilattice_metadata_t auth_metadata = auth_semilattice_view_->get();
  auto it = auth_metadata.users.find(key.username);
  if (it == auth_metadata.users.end() || !it->second.get_ref().has_value()) {
    set_error(error_out, "No user named `" + key.username.to_string() + "`.");
    return false;
  }
  if (key.username.is_admin()) {
    set_error(error_out, "The permissions of the user `" + key.username.to_string() + "` can't be modified.");
    return false;
  }
  user_t user = *it->second.get_ref();

  if (new_value_inout->has()) {
    std::set<std::string> keys = object_keys(*new_value_inout);
    keys.erase("id");
    if (key.scope >= 2 && keys.erase("database") != 0 &&
        !check_database_field(new_value_inout->get_field("database"), key, cluster_metadata, error_out)) {
      return false;
    }
    if (key.scope == 3 && keys.erase("table") != 0 &&
        !check_table_field(new_value_inout->get_field("table"), key, error_out)) {
      return false;
    }
    if (keys.erase("permissions") == 0) {
      set_error(error_out, "Expected a field `permissions`.");
      return false;
    }
    permissions_t &set = key.scope == 1   ? user.get_global_permissions()
                         : key.scope == 2 ? user.get_database_permissions(key.database_id)
                                          : user.get_table_permissions(key.table_id);
    try {
      set.merge(new_value_inout->get_field("permissions"));
      check_no_keys_left(keys);
    } catch (const admin_op_exc_t &e) {
      *error_out = e;
      return false;
    }
    if (set.is_indeterminate()) {
      new_value_inout->reset();
    }
  } else if (key.scope == 1) {
    user.set_global_permissions(boost::indeterminate, boost::indeterminate, boost::indeterminate, boost::indeterminate);
  } else if (key.scope == 2) {
    user.set_database_permissions(key.database_id, indeterminate_set);
  } else {
    user.set_table_permissions(key.table_id, indeterminate_set);
  }
  it->second.set(std::make_optional(std::move(user)));
  auth_semilattice_view_->join(auth_metadata);
  return true;
}

}  // namespace auth

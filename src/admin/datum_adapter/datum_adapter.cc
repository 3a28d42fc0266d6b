// The conversions between administrative values and datums, and the reader of written row objects.
#include "admin/datum_adapter/datum_adapter.hpp"

#include <optional>
#include <utility>

#include "auth/datum_fields.hpp"
#include "auth/metadata.hpp"
#include "base/errors.hpp"
#include "datum/pseudo_time.hpp"
#include "servers/server_config_client.hpp"
#include "table_manager/table_meta_client.hpp"
#include "table_manager/table_meta_client_exc.hpp"

namespace {

// Turns administrative values into datums and datums back into values. Conversions that look up a
// database, table or server return false when it cannot be named, and fill only the outputs whose
// pointers are not null. Those that read a datum return false with a message, built here by
// set_error or by the search for a database name. datum_object_reader_t takes a written row apart:
// init comes first, then get for each known field, and check_no_extra_keys last, since it reports
// the keys that no get has asked for.
void set_error(admin_err_t *error_out, std::string message) {
  *error_out = admin_err_t{std::move(message), query_state_t::FAILED};
}

// The live record of a database, or null when the map does not hold it or holds it deleted.
const database_semilattice_metadata_t *live_database(const cluster_semilattice_metadata_t &metadata, const uuid_u &id) {
  auto it = metadata.databases.databases.find(id);
  if (it == metadata.databases.databases.end() || it->second.is_deleted()) {
    return nullptr;
  }
  // Points into metadata, so the result must not be used after that record is changed away or the
  // metadata is gone.
  return &it->second.get_ref();
}

}  // namespace

ql::datum_t string_to_datum(const std::string &text) { return ql::datum_t(datum_string_t(text.c_str())); }

ql::datum_t name_to_datum(const name_string_t &name) { return ql::datum_t(datum_string_t(name.str())); }

ql::datum_t uuid_to_datum(const uuid_u &id) { return ql::datum_t(datum_string_t(uuid_to_str(id))); }

ql::datum_t server_id_to_uuid_datum(const server_id_t &id) { return ql::datum_t(datum_string_t(id.print())); }

ql::datum_t port_to_datum(uint16_t port) { return ql::datum_t(static_cast<double>(port)); }

// Microseconds become seconds in UTC: 1500000 gives 1.5 seconds after the epoch.
ql::datum_t microtime_to_datum(uint64_t microtime) {
  return pseudo::make_time(static_cast<double>(microtime) / 1000000.0, "+00:00");
}

ql::datum_t name_or_uuid_to_datum(const name_string_t &name, const uuid_u &id, admin_identifier_format_t format) {
  return format != admin_identifier_format_t::NAME ? uuid_to_datum(id) : name_to_datum(name);
}

// Writes the ID in the form server_id_t prints; server_id_to_datum goes through
// name_or_uuid_to_datum with the bare UUID instead.
ql::datum_t name_or_server_id_to_datum(const name_string_t &name, const server_id_t &id,
                                       admin_identifier_format_t format) {
  return format != admin_identifier_format_t::NAME ? server_id_to_uuid_datum(id) : name_to_datum(name);
}

bool database_id_to_datum(const uuid_u &id, admin_identifier_format_t format,
                          const cluster_semilattice_metadata_t &metadata, ql::datum_t *datum_out,
                          name_string_t *name_out) {
  auto it = metadata.databases.databases.find(id);
  // The caller must pass an ID that the map holds. A deleted database still has its entry and is
  // an ordinary false below, but an unknown ID fails the guarantee.
  guarantee(it != metadata.databases.databases.end());
  if (it->second.is_deleted()) {
    return false;
  }
  const name_string_t &name = it->second.get_ref().name.get_ref();
  if (datum_out != nullptr) {
    *datum_out = name_or_uuid_to_datum(name, id, format);
  }
  if (name_out != nullptr) {
    *name_out = name;
  }
  return true;
}

bool table_id_to_datum(const uuid_u &table_id, admin_identifier_format_t format,
                       const cluster_semilattice_metadata_t &metadata, table_meta_client_t *table_meta_client,
                       ql::datum_t *table_name_or_uuid_out, name_string_t *table_name_out,
                       ql::datum_t *db_name_or_uuid_out, name_string_t *db_name_out) {
  table_basic_config_t config;
  // A table that does not exist is reported by an exception, turned here into false before any
  // output has been written.
  try {
    table_meta_client->get_basic_config(table_id, &config);
  } catch (const no_such_table_exc_t &) {
    return false;
  }
  if (table_name_or_uuid_out != nullptr) {
    *table_name_or_uuid_out = name_or_uuid_to_datum(config.name, table_id, format);
  }
  if (table_name_out != nullptr) {
    *table_name_out = config.name;
  }
  // A table may name a database that is deleted or unknown. The call still succeeds: the name
  // becomes deleted_database_name, while the UUID format keeps giving the ID from the table's
  // config.
  const database_semilattice_metadata_t *database = live_database(metadata, config.database);
  const name_string_t db_name =
      database != nullptr ? database->name.get_ref() : name_string_t::guarantee_valid(deleted_database_name);
  if (db_name_or_uuid_out != nullptr) {
    *db_name_or_uuid_out = name_or_uuid_to_datum(db_name, config.database, format);
  }
  if (db_name_out != nullptr) {
    *db_name_out = db_name;
  }
  return true;
}

bool server_id_to_datum(const server_id_t &server_id, admin_identifier_format_t format,
                        server_config_client_t *server_config_client, ql::datum_t *datum_out, name_string_t *name_out) {
  // No name for this server means false, with both outputs left as they were.
  const std::optional<std::string> configured = server_config_client->get_server_name(server_id);
  if (!configured.has_value()) {
    return false;
  }
  // Names arrive from other servers unchecked; one that breaks the naming rule names no server here.
  name_string_t name;
  if (!name.assign_value(*configured)) {
    return false;
  }
  if (datum_out != nullptr) {
    *datum_out = name_or_uuid_to_datum(name, server_id.get_uuid(), format);
  }
  if (name_out != nullptr) {
    *name_out = name;
  }
  return true;
}

bool datum_to_string(const ql::datum_t &datum, std::string *value_out, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_STR) {
    set_error(error_out, "Expected a string; got " + auth::print_for_message(datum));
    return false;
  }
  *value_out = datum.as_str().to_std();
  return true;
}

bool datum_to_uuid(const ql::datum_t &datum, uuid_u *value_out, admin_err_t *error_out) {
  // The parser runs only when the datum is a string; a wrong type and malformed text end in the
  // same message.
  if (datum.get_type() != ql::datum_t::R_STR || !parse_uuid(datum.as_str().to_std(), value_out)) {
    set_error(error_out, "Expected a UUID; got " + auth::print_for_message(datum));
    return false;
  }
  return true;
}

bool datum_to_server_id(const ql::datum_t &datum, server_id_t *value_out, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_STR || !server_id_t::parse(datum.as_str().to_std(), value_out)) {
    set_error(error_out, "Expected a server ID; got " + auth::print_for_message(datum));
    return false;
  }
  return true;
}

// what is worded into both messages: "database name" with a number gives "Expected a database
// name; got" and then the number.
bool datum_to_name(const ql::datum_t &datum, const std::string &what, name_string_t *value_out,
                   admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_STR) {
    set_error(error_out, "Expected a " + what + "; got " + auth::print_for_message(datum));
    return false;
  }
  // Kept apart from the type test so that the message can quote the text and state which
  // characters a name may have.
  if (!value_out->assign_value(datum.as_str().to_std())) {
    set_error(error_out,
              auth::print_for_message(datum) + " is not a valid " + what + "; " + name_string_t::valid_char_msg);
    return false;
  }
  return true;
}

// Reads back the form that database_id_to_datum writes for the same format, so a row can be read
// and written again unchanged.
bool datum_to_database_id(const ql::datum_t &datum, admin_identifier_format_t format,
                          const cluster_semilattice_metadata_t &metadata, uuid_u *id_out, name_string_t *name_out,
                          admin_err_t *error_out) {
  if (format == admin_identifier_format_t::NAME) {
    name_string_t name;
    // The search runs only on text that has passed the naming rule, and whichever step fails first
    // leaves its message in error_out.
    if (!datum_to_name(datum, "database name", &name, error_out) ||
        !search_db_metadata_by_name(metadata.databases, name, id_out, error_out)) {
      return false;
    }
    if (name_out != nullptr) {
      *name_out = name;
    }
    return true;
  }
  if (!datum_to_uuid(datum, id_out, error_out)) {
    return false;
  }
  // A well-formed UUID is not enough: it must belong to a database that is not deleted. By now
  // id_out is already set, so callers may rely on it only when the result is true.
  const database_semilattice_metadata_t *database = live_database(metadata, *id_out);
  if (database == nullptr) {
    set_error(error_out, "There is no database with UUID `" + uuid_to_str(*id_out) + "`.");
    return false;
  }
  if (name_out != nullptr) {
    *name_out = database->name.get_ref();
  }
  return true;
}

bool datum_object_reader_t::init(const ql::datum_t &datum, admin_err_t *error_out) {
  if (datum.get_type() != ql::datum_t::R_OBJECT) {
    set_error(error_out, "Expected an object; got " + auth::print_for_message(datum));
    return false;
  }
  datum_ = datum;
  // Every key of the object starts as unseen, and a second init starts the count over for the new
  // object.
  unseen_keys_ = auth::object_keys(datum);
  return true;
}

bool datum_object_reader_t::get(const std::string &key, ql::datum_t *value_out, admin_err_t *error_out) {
  // Struck off whether or not the field turns out to be there; erasing an absent key does nothing.
  unseen_keys_.erase(key);
  // NOTHROW yields an empty datum for a missing field, which becomes an error message rather than
  // an exception.
  ql::datum_t value = datum_.get_field(key, ql::NOTHROW);
  if (!value.has()) {
    set_error(error_out, "Expected a field named `" + key + "`.");
    return false;
  }
  *value_out = std::move(value);
  return true;
}

// Leaves the key among the unseen ones. A caller that finds an optional field this way must still
// get it, or check_no_extra_keys will report it as unexpected.
bool datum_object_reader_t::has(const std::string &key) const { return datum_.get_field(key, ql::NOTHROW).has(); }

// Meaningful only after every known field has been fetched. For an object with the keys name, db
// and foo, of which get took name and db, the message is "Unexpected key(s): foo".
bool datum_object_reader_t::check_no_extra_keys(admin_err_t *error_out) const {
  if (unseen_keys_.empty()) {
    return true;
  }
  std::string message = "Unexpected key(s):";
  for (const std::string &key : unseen_keys_) {
    message += " " + key;
  }
  set_error(error_out, message);
  return false;
}

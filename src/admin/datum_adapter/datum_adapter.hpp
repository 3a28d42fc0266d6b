#pragma once
// The conversions between administrative values (names, ids, server ids, ports, times) and the datums that system
// tables show and accept, the rule by which a system table shows a database, table or server by name or by id, and
// datum_object_reader_t, which takes a written row apart field by field. Conversions from datums never throw for
// bad input: they return false with the message in an admin_err_t of query state FAILED.

#include <stdint.h>

#include <set>
#include <string>

#include "auth/admin_op_exc.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"
#include "rpc/connectivity/server_id.hpp"

class cluster_semilattice_metadata_t;
class server_config_client_t;
class table_meta_client_t;

// The placeholder shown for the database of a table whose database is gone.
inline constexpr const char *deleted_database_name = "__deleted_database__";

// To datums.

// The text up to its first NUL byte.
ql::datum_t string_to_datum(const std::string &text);
ql::datum_t name_to_datum(const name_string_t &name);
ql::datum_t uuid_to_datum(const uuid_u &id);
// The uuid text, after "proxy-" for a proxy.
ql::datum_t server_id_to_uuid_datum(const server_id_t &id);
ql::datum_t port_to_datum(uint16_t port);
// A TIME in "+00:00" of microseconds since 1970-01-01 UTC.
ql::datum_t microtime_to_datum(uint64_t microtime);

// The id's text in the UUID form, the name in the name form.
ql::datum_t name_or_uuid_to_datum(const name_string_t &name, const uuid_u &id, admin_identifier_format_t format);
ql::datum_t name_or_server_id_to_datum(const name_string_t &name, const server_id_t &id,
                                       admin_identifier_format_t format);

// Identifier lookups: false when the thing is gone; each out-parameter may be null, and is set only on success.

// The database must be in the map (its absence is a broken invariant); false when it is deleted.
bool database_id_to_datum(const uuid_u &id, admin_identifier_format_t format,
                          const cluster_semilattice_metadata_t &metadata, ql::datum_t *datum_out,
                          name_string_t *name_out);
// False, with nothing set, for a table the client does not know. A table whose database is gone shows the database
// as "__deleted_database__" in the name form and by its old id in the UUID form.
bool table_id_to_datum(const uuid_u &table_id, admin_identifier_format_t format,
                       const cluster_semilattice_metadata_t &metadata, table_meta_client_t *table_meta_client,
                       ql::datum_t *table_name_or_uuid_out, name_string_t *table_name_out,
                       ql::datum_t *db_name_or_uuid_out, name_string_t *db_name_out);
// False for a server without a known configuration, or one whose configured name breaks the naming rule. The UUID form is the plain uuid, without "proxy-". In a
// coroutine.
bool server_id_to_datum(const server_id_t &server_id, admin_identifier_format_t format,
                        server_config_client_t *server_config_client, ql::datum_t *datum_out,
                        name_string_t *name_out);

// From datums.

bool datum_to_string(const ql::datum_t &datum, std::string *value_out, admin_err_t *error_out);
bool datum_to_uuid(const ql::datum_t &datum, uuid_u *value_out, admin_err_t *error_out);
bool datum_to_server_id(const ql::datum_t &datum, server_id_t *value_out, admin_err_t *error_out);
// `what` names the kind of name in the messages, e.g. "database name".
bool datum_to_name(const ql::datum_t &datum, const std::string &what, name_string_t *value_out,
                   admin_err_t *error_out);
// A live database by name (name form) or by id (UUID form), with its id and, if asked, its current name.
bool datum_to_database_id(const ql::datum_t &datum, admin_identifier_format_t format,
                          const cluster_semilattice_metadata_t &metadata, uuid_u *id_out, name_string_t *name_out,
                          admin_err_t *error_out);

// Reads a row object written to a system table: init, then get for each required field and has for the optional
// ones, then check_no_extra_keys. One caller on one thread.
class datum_object_reader_t {
 public:
  datum_object_reader_t() = default;

  // False unless the datum is an object.
  bool init(const ql::datum_t &datum, admin_err_t *error_out);
  // Counts the field as read whether or not it exists; false when it does not.
  bool get(const std::string &key, ql::datum_t *value_out, admin_err_t *error_out);
  // Whether the object has the field; does not count it as read.
  bool has(const std::string &key) const;
  // False, naming every field not read in ascending order, when any is left.
  bool check_no_extra_keys(admin_err_t *error_out) const;

 private:
  ql::datum_t datum_;
  std::set<std::string> unseen_keys_;
};

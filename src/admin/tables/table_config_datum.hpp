#pragma once
// A table's configuration as a row of the table_config system table, and such a row written by an administrator
// read back into a configuration: its name, database, id, indexes, primary key, shards with their servers (by name
// or by id), write acknowledgements and durability. A new table's row may leave out what has a default, its
// placement included.

#include <string>

#include "auth/admin_op_exc.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"
#include "servers/config.hpp"
#include "table_config/table_metadata.hpp"

class cluster_semilattice_metadata_t;
class server_config_client_t;
class signal_t;
class table_meta_client_t;

// {"db", "durability", "id", "indexes", "name", "primary_key", "shards", "write_acks"}, the servers of the shards
// named from `server_names` in the name form.
ql::datum_t table_config_to_datum(const uuid_u &table_id, const table_config_t &config, const ql::datum_t &db,
                                  admin_identifier_format_t identifier_format, const server_name_map_t &server_names);

// Reads a written row. `existed_before` says whether the row replaces that of an existing table, whose current
// configuration is `old_config` (default-made for a new table): then every field is required and the indexes must
// stay as they are; a new table's primary key, write settings and placement have defaults. False with the first
// problem found (nested fields prefixed by "In `field`: "); a placement that cannot be generated throws
// admin_op_exc_t; interrupted_exc_t.
bool table_config_from_datum(const ql::datum_t &datum, bool existed_before,
                             const cluster_semilattice_metadata_t &metadata,
                             admin_identifier_format_t identifier_format,
                             const server_config_client_t *server_config_client,
                             const table_config_and_shards_t &old_config, table_meta_client_t *table_meta_client,
                             const signal_t *interruptor, uuid_u *id_out, table_config_t *config_out,
                             server_name_map_t *server_names_out, name_string_t *db_name_out, admin_err_t *error_out);

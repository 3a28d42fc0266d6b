#pragma once
// The "db" column of the table system tables: a table's database by name or by id, or "__deleted_database__" for
// a database that is gone or that this server does not know (yet).

#include "clustering/administration/metadata.hpp"
#include "containers/name_string.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/cluster_interface.hpp"
#include "qmo_protocol/datum.hpp"

// Both outputs may be null.
void database_column(const uuid_u &database, admin_identifier_format_t identifier_format,
                     const cluster_semilattice_metadata_t &metadata, ql::datum_t *db_out, name_string_t *name_out);

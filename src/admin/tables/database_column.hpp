#pragma once
// The "db" column of the table system tables: a table's database by name or by id, or "__deleted_database__" for
// a database that is gone or that this server does not know (yet).

#include "auth/metadata.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"

// Both outputs may be null.
void database_column(const uuid_u &database, admin_identifier_format_t identifier_format,
                     const cluster_semilattice_metadata_t &metadata, ql::datum_t *db_out, name_string_t *name_out);

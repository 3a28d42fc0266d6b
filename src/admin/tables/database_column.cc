// The database column of the table system tables.

#include "admin/tables/database_column.hpp"

#include "admin/datum_adapter/datum_adapter.hpp"

void database_column(const uuid_u &database, admin_identifier_format_t identifier_format,
                     const cluster_semilattice_metadata_t &metadata, ql::datum_t *db_out, name_string_t *name_out) {
  // A database id this server has not heard of yet counts as gone, like a deleted one.
  if (metadata.databases.databases.count(database) != 0 &&
      database_id_to_datum(database, identifier_format, metadata, db_out, name_out))
    return;
  if (db_out != nullptr)
    *db_out = ql::datum_t(deleted_database_name);
  if (name_out != nullptr)
    *name_out = name_string_t::guarantee_valid(deleted_database_name);
}

#pragma once
// The row of the table_status system table: for every shard the servers that hold it with their states and the
// primaries among them, the table's Raft leader, and four readiness flags, built from a table's computed status.

#include "admin/tables/table_readiness.hpp"
#include "base/containers/name_string.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "query/cluster_interface.hpp"

// {"db", "id", "name", "raft_leader", "shards", "status"}; "shards" is null when no server could be reached.
ql::datum_t table_status_to_datum(const uuid_u &table_id, const name_string_t &table_name, const ql::datum_t &db,
                                  const computed_table_status_t &status, admin_identifier_format_t identifier_format);

// The row of a table none of whose servers could be reached: no shards, no leader, no readiness.
ql::datum_t table_status_error_to_datum(const uuid_u &table_id, const name_string_t &table_name, const ql::datum_t &db,
                                        admin_identifier_format_t identifier_format);

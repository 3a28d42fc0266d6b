#pragma once
// The row of the _debug_table_status system table: a table's configuration and, for every server that hosts it,
// that server's view of the table's replicated state (contracts and current branches), its contract
// acknowledgements with their branch histories, and its metadata timestamp. Ids are shown as uuid strings, keys as
// strings of their bytes.

#include <map>

#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "region/hash_region.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "table_config/table_metadata.hpp"
#include "table_manager/table_metadata.hpp"

// {"config", "db", "id", "name", "shard_scheme", "table_server_status"}. A server whose answer lacks its Raft state
// or its timestamp shows null for what is missing.
ql::datum_t debug_table_status_to_datum(const uuid_u &table_id, const table_config_and_shards_t &config,
                                        const ql::datum_t &db,
                                        const std::map<server_id_t, table_status_response_t> &statuses);

// {"hash_max", "hash_min", "key_max", "key_min"}: the hashes as 16 hexadecimal digits, key_max null when unbounded.
ql::datum_t region_to_debug_datum(const region_t &region);

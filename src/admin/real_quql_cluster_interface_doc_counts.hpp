#pragma once
// The estimated number of documents of each shard of a table from its sampled key distribution.

#include <stdint.h>

#include <map>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "table_config/table_metadata.hpp"

// One count for each shard of the scheme, in shard order. Each sample counts the documents from its key up to the
// next sample's (the last one's up to the end of the table); its count is shared evenly, rounded toward zero,
// among the shards that range touches.
std::vector<int64_t> estimate_doc_counts(const table_shard_scheme_t &scheme,
                                         const std::map<store_key_t, int64_t> &distribution);

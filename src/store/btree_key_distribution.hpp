#pragma once
// The key-distribution read of a shard: the primary tree's key count spread evenly over a sample of its keys, for
// the sharding of a table and the progress estimates of index construction.

#include <stdint.h>

#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "query/read_responses.hpp"

// Counts, for left_key and for every key of the tree's top max_depth levels, the tree's keys divided by the number
// of sampled keys (at least 1; the whole count for left_key when no key was sampled). Releases the superblock.
void read_key_distribution(int max_depth, const store_key_t &left_key, superblock_t *superblock,
                           distribution_read_response_t *response);

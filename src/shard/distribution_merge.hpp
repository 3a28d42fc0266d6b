#pragma once
// The key distribution of a table rebuilt from the sampled key counts of its shards, and the thinning of a
// distribution down to a number of entries.

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "btree/nodes/keys.hpp"

struct read_response_t;
struct distribution_read_response_t;

// Folds each run of entries, from the first on, into its first entry until at most about result_limit remain: each
// kept entry absorbs the next size / result_limit entries. result_limit > 0.
void combine_distribution_entries(uint32_t result_limit, std::map<store_key_t, int64_t> *counts_by_key);

// One distribution of the answers to a distribution read. The hash shards of one key range sampled the same keys,
// so the shard with the most keys stands for them all, its counts scaled up by the range's total; a result_limit
// other than 0 thins the result down to about that many entries. count > 0.
distribution_read_response_t merge_distributions(const read_response_t *responses, size_t count, uint32_t result_limit);

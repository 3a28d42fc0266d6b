#pragma once
// The split points that cut a table's primary-key space into shards: evenly over the keys of uuid strings for a
// new table, and for a table that changes its shard count either between its current boundaries (fewer shards) or
// from a sample of its real key distribution (more shards). Every result is strictly increasing.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "table_config/table_metadata.hpp"

class namespace_interface_t;
class signal_t;
class table_meta_client_t;

// n shards split evenly over the keys of uuid strings; n >= 1.
void uniform_uuid_split_points(size_t num_shards, table_shard_scheme_t *split_points_out);

// The split points for `num_shards` shards of the table whose scheme is `old_split_points`: the old ones for the
// same count, interpolated between the old ones for fewer, from the key distribution read through `table` for more
// (the uniform uuid points when the table has too few distinct keys). Throws no_such_table_exc_t,
// failed_table_op_exc_t and interrupted_exc_t, only when it reads.
void choose_split_points(const uuid_u &table_id, namespace_interface_t *table, table_meta_client_t *table_meta_client,
                         size_t num_shards, const table_shard_scheme_t &old_split_points, const signal_t *interruptor,
                         table_shard_scheme_t *split_points_out);

// Boundaries for fewer (or as many) shards, each placed proportionally between the old boundaries.
void split_points_by_interpolation(size_t num_shards, const table_shard_scheme_t &old_split_points,
                                   table_shard_scheme_t *split_points_out);

// Boundaries that give each shard about the same number of documents; false (output untouched) when the
// distribution has fewer sample keys with documents than shards.
bool split_points_from_distribution(const std::map<store_key_t, int64_t> &counts, size_t num_shards,
                                    table_shard_scheme_t *split_points_out);

// The sampled document counts of the whole table (an outdated read may answer). Throws no_such_table_exc_t when
// the table is gone, failed_table_op_exc_t when no replica could answer, interrupted_exc_t.
void read_key_distribution(const uuid_u &table_id, namespace_interface_t *table, table_meta_client_t *table_meta_client,
                           const signal_t *interruptor, std::map<store_key_t, int64_t> *counts_out);

// A key between left and right, at `fraction` of the way from the first four bytes after their common prefix;
// never outside [left, right].
store_key_t interpolate_key(const store_key_t &left, const store_key_t &right, double fraction);

// The primary key of the uuid string whose first eight bytes are the position, big-endian, and the rest zero.
store_key_t uuid_position_key(uint64_t position);

// Raises each point that is not above its predecessor to the next key (lowering predecessors below the greatest
// key when a point cannot rise); the points must be ascending.
void make_split_points_distinct(std::vector<store_key_t> *split_points);

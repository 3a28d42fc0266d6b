#pragma once
// Range reads on one shard: the documents of a primary key range (or of a list of primary keys, each as many times
// as asked), and the documents of a regular secondary index whose index values lie in a range or in a set of
// values, in key order, reversed or unordered, through the read's transforms into its batch or its terminal.
//
// A query error ends the scan with the error as the response's result. When the query's interruptor cuts the scan
// short, the scan throws interrupted_exc_t once its traversal has ended: the rows or the count gathered so far are
// not an answer to the read, and the response's result is then left as it was.

#include <stdint.h>

#include <map>
#include <optional>
#include <vector>

#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "datum/datumspec.hpp"
#include "query/batchspec.hpp"
#include "query/env.hpp"
#include "query/read_responses.hpp"
#include "query/shard_enums.hpp"
#include "query/terminal_spec.hpp"
#include "query/transform_spec.hpp"
#include "region/hash_region.hpp"
#include "store/btree_rget.hpp"
#include "store/btree_sindex_description.hpp"

// With primary_keys, only those keys are read, each as many times as its count.
void primary_range_scan(btree_slice_t *slice, const region_t &shard, const key_range_t &range,
                        const std::optional<std::map<store_key_t, uint64_t>> &primary_keys, superblock_t *superblock,
                        ql::env_t *env, const ql::batchspec_t &batchspec,
                        const std::vector<ql::transform_spec_t> &transforms,
                        const std::optional<ql::terminal_spec_t> &terminal, sorting_t sorting,
                        rget_read_response_t *response, release_superblock_t release_superblock);

// index_range is the range of index keys to read; index_range_encloses tells that it is the key range of the
// datumspec's enclosing range, which a datumspec of one range or one value then takes for its own where it would
// compute it again. primary_range is the primary keys this shard answers for. The index must be a regular one.
void secondary_range_scan(btree_slice_t *slice, const region_t &shard, const ql::datumspec_t &datumspec,
                          const key_range_t &index_range, bool index_range_encloses, superblock_t *superblock,
                          ql::env_t *env, const ql::batchspec_t &batchspec,
                          const std::vector<ql::transform_spec_t> &transforms,
                          const std::optional<ql::terminal_spec_t> &terminal, const key_range_t &primary_range,
                          sorting_t sorting, require_sindex_val_t keep_sindex_values,
                          const sindex_description_t &sindex_info, rget_read_response_t *response,
                          release_superblock_t release_superblock);

namespace ql {

// A range once, with count 1; a set of values as one closed range per value with its count, in ascending value
// order (descending for a descending sorting). Stops at the first ABORT and answers it.
::continue_bool_t iterate_datumspec(
    const datumspec_t &datumspec, sorting_t sorting,
    const std::function<::continue_bool_t(const datum_range_t &range, uint64_t count, bool is_last)> &cb);

}  // namespace ql

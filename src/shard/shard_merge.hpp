#pragma once
// Turning the merged answer of one lazy table read into the next batch of rows: every region of the answer moves
// past what its shard returned, and the rows of all regions (those kept from earlier answers first) are merged in key
// order for ordered reads, or taken from each region in turn for unordered ones. What the merge cannot hand out in
// order yet stays in its region's cache; the first answer creates the bookkeeping.

#include <map>
#include <optional>
#include <vector>

#include "datum/quql_version.hpp"
#include "query/read_responses.hpp"
#include "shard/active_ranges.hpp"
#include "shard/readgen.hpp"

namespace ql {

// The bookkeeping is there and every region in it is read to its end and handed out.
bool shards_exhausted(const std::optional<active_ranges_t> &active_ranges);

// The rows the answer lets the reader hand out now. The answer's rows are taken apart. `resumed` is the read's
// hints: only the regions it names were read and move on; none for a read of every region of the ACTIVE groups.
std::vector<rget_item_t> merge_shard_results(sorting_t sorting, rget_read_response_t *response,
                                             const readgen_t &readgen,
                                             const std::optional<std::map<region_t, store_key_t>> &resumed,
                                             std::optional<active_ranges_t> *active_ranges_inout,
                                             std::optional<quql_version_t> *quql_version_inout);

}  // namespace ql

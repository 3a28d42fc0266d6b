#pragma once
// The B-tree key range that a range of secondary-index values covers, given the index keys of its two ends.

#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"

// From start (inclusive) to the key before which every index key of the range lies (exclusive). An end of the
// greatest truncated length stands for every key that begins with it; otherwise a closed end, which finishes with
// its terminating 0 byte, also covers every key that continues it.
key_range_t sindex_key_range_end(const store_key_t &start, const store_key_t &end, key_range_t::bound_t end_type);

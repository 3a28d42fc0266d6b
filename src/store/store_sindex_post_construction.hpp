#pragma once
// The construction of a new secondary index from the rows a shard already holds, in passes. Each pass registers a
// queue that collects the modification reports of writes to the keys still to build, indexes up to 512 rows in key
// order, then under the index-queue lock applies the queued reports of keys it has passed, stores the range still
// to build in the index's entry (in the same hard-durability transaction) and deregisters the queue. A reopened
// store resumes from the stored range. The construction loop itself, start_sindex_post_construction, is declared
// with the store.

#include <stdint.h>

#include <memory>

#include "btree/nodes/key_range.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/uuid.hpp"
#include "store/btree_store.hpp"

// Rows one pass indexes at most.
constexpr int64_t POST_CONSTRUCTION_ROWS_PER_PASS = 512;
// A pass also ends as soon as more reports than this wait in its queue.
constexpr uint64_t POST_CONSTRUCTION_MAX_QUEUED_REPORTS = 16;
// The serialized reports a pass's queue keeps in memory before it spills to its file.
constexpr int64_t POST_CONSTRUCTION_QUEUE_MEMORY = 8388608;

namespace qmo_protocol {

// One pass over the range still to build, whose queue is registered with the store for that range. Narrows the
// range; throws nothing: an interruption leaves the range as it was, with the queue deregistered.
void post_construct_and_drain_queue(auto_drainer_t::lock_t store_keepalive, const uuid_u &sindex_id,
                                    key_range_t *construction_range, int64_t max_pkeys_to_construct, store_t *store,
                                    std::unique_ptr<store_t::sindex_queue_t> mod_queue);

}  // namespace qmo_protocol

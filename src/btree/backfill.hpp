#pragma once
// The tree's side of a backfill: the scan of the backfillee's tree for what it changed since a reference timestamp
// (pre-items), the scan of the backfiller's tree that turns the backfillee's pre-items and its own changes into items
// with their values, and the update of the backfillee's deletion history after it applied an item. Each is a
// forward depth-first traversal of a key range that skips every subtree whose recency is not newer than the
// reference, unless the other side needs it.

#include <stdint.h>

#include "base/repli_timestamp.hpp"
#include "btree/backfill_types.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/nodes/value_sizer.hpp"
#include "btree/superblock.hpp"

class signal_t;

// How much one chunk of items may still take, shared by the item scans that fill the chunk. Every item is charged
// 528 bytes, every entry 280 bytes and the size of its value; a scan stops once the budget is exhausted, but the
// first item charged to a fresh budget keeps at least its first entry, so that every chunk makes progress.
class backfill_memory_budget_t {
 public:
  explicit backfill_memory_budget_t(int32_t bytes) : remaining_bytes(bytes), charged_any(false) {}

  int32_t remaining_bytes;
  bool charged_any;
};

// The right end just after a node bound: the key's successor, unbounded after the greatest key, and the bound at the
// empty key (nothing below it) for a null key.
key_range_t::right_bound_t right_bound_after(const btree_key_t *key_or_null);
// The keys of a node with these bounds: above the left key (every key when it is null), up to the right key.
key_range_t node_key_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl);

// Reports, in key order, what the tree changed in the range after the reference timestamp: single-key pre-items for
// leaves that still know every change since then, whole-leaf pre-items for leaves that forgot deletions, and empty
// ranges for the rest. CONTINUE when the whole range has been reported; ABORT when the consumer stopped.
continue_bool_t btree_send_backfill_pre(superblock_t *superblock, release_superblock_t release_superblock,
                                        const value_sizer_t *sizer, const key_range_t &range,
                                        repli_timestamp_t reference_timestamp,
                                        btree_backfill_pre_item_consumer_t *pre_item_consumer, signal_t *interruptor);

// Gives the item consumer, in key order, items covering every key range that the producer's pre-items name or that
// this tree changed after the reference timestamp, with their values, and empty ranges for the rest, within the
// memory budget. CONTINUE when the whole range has been given; ABORT when the consumer or the producer stopped or
// the budget ran out. Returns only once every delivery it queued was made; an interruption throws
// interrupted_exc_t and delivers nothing more.
continue_bool_t btree_produce_backfill_items(superblock_t *superblock, release_superblock_t release_superblock,
                                             const value_sizer_t *sizer, const key_range_t &range,
                                             repli_timestamp_t reference_timestamp,
                                             btree_backfill_pre_item_producer_t *pre_item_producer,
                                             btree_backfill_item_consumer_t *item_consumer,
                                             backfill_memory_budget_t *memory_budget, signal_t *interruptor);

// After the item was applied to this tree (write-locked superblock): the leaves of the item's range drop their
// deletion history older than the item's deletion cutoff, and every node there gets a recency not older than it.
void btree_update_deletion_cutoffs(superblock_t *superblock, release_superblock_t release_superblock,
                                   const value_sizer_t *sizer, const backfill_item_t &item, signal_t *interruptor);

#pragma once
// The visitor of the backfill item scan: walks the backfiller's tree, skips the subtrees that neither side changed
// since the reference timestamp, and at each leaf turns the backfillee's pre-items and the leaf's own recent changes
// into items, charged to the memory budget and queued on the loader.

#include <vector>

#include "base/repli_timestamp.hpp"
#include "btree/backfill.hpp"
#include "btree/backfill_item_loader.hpp"
#include "btree/backfill_types.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/nodes/value_sizer.hpp"
#include "core/concurrency/cond_var.hpp"

struct leaf_node_t;

class backfill_item_preparer_t : public depth_first_traversal_callback_t {
 public:
  backfill_item_preparer_t(const value_sizer_t *sizer, repli_timestamp_t reference_timestamp,
                           btree_backfill_pre_item_producer_t *pre_item_producer, cond_t *abort_cond,
                           backfill_item_loader_t *loader, backfill_memory_budget_t *memory_budget);

  continue_bool_t filter_by_recency(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                    repli_timestamp_t recency, signal_t *interruptor, bool *skip_out) override;
  continue_bool_t before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *left_excl_or_null,
                              const btree_key_t *right_incl, signal_t *interruptor, bool *skip_out) override;
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *interruptor) override;
  continue_bool_t visit_empty_tree(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                   signal_t *interruptor) override;

 private:
  // Moves the cursor forward through the producer; each pre-item given becomes an item without entries and with
  // deletion cutoff 0, whose range is the pre-item's within the span from the old to the new cursor.
  continue_bool_t take_pre_items(key_range_t::right_bound_t *cursor, const key_range_t::right_bound_t &limit,
                                 std::vector<backfill_item_t> *items_out);
  // The items of one chunk of a leaf, from the pre-items' items of the chunk.
  continue_bool_t prepare_chunk(const counted_t<counted_buf_lock_and_read_t> &buf, const key_range_t &chunk,
                                std::vector<backfill_item_t> &&pre_item_items, signal_t *interruptor);
  // Charges the item to the budget; ABORT, with the item cut to the entries that fit, when it ran out.
  continue_bool_t charge(backfill_item_t *item, const counted_t<counted_buf_lock_and_read_t> &buf);

  const value_sizer_t *sizer_;
  repli_timestamp_t reference_timestamp_;
  btree_backfill_pre_item_producer_t *pre_item_producer_;
  cond_t *abort_cond_;
  backfill_item_loader_t *loader_;
  backfill_memory_budget_t *memory_budget_;
};

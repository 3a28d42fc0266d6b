// The backfill traversals: the pre-item scan, the item scan and the deletion-cutoff update.

#include "btree/backfill.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "btree/backfill_item_loader.hpp"
#include "btree/backfill_item_preparer.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/nodes/leaf_node.hpp"
#include "core/concurrency/cond_var.hpp"

key_range_t::right_bound_t right_bound_after(const btree_key_t *key_or_null) {
  if (key_or_null == nullptr) {
    return key_range_t::right_bound_t(store_key_t());
  }
  store_key_t key(key_or_null);
  // A node's right key belongs to the node, while the bound built here excludes its key, hence the
  // step to the successor. Only the greatest key has none.
  if (!key.increment()) {
    return key_range_t::right_bound_t();
  }
  return key_range_t::right_bound_t(key);
}

key_range_t node_key_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl) {
  // Open on the left and closed on the right, so that two neighbouring nodes sharing a separator
  // key do not both claim it.
  return key_range_t(left_excl_or_null == nullptr ? key_range_t::none : key_range_t::open, left_excl_or_null,
                     key_range_t::closed, right_incl);
}

continue_bool_t btree_send_backfill_pre(superblock_t *superblock, release_superblock_t release_superblock,
                                        const value_sizer_t *sizer, const key_range_t &range,
                                        repli_timestamp_t reference_timestamp,
                                        btree_backfill_pre_item_consumer_t *pre_item_consumer, signal_t *interruptor) {
  // Turns the traversal into a left-to-right report. A skipped subtree, a leaf or an empty tree
  // each ends by reporting up to its own right bound, so the consumer can tell how far the scan
  // has come even where nothing changed.
  class callback_t : public depth_first_traversal_callback_t {
   public:
    callback_t(btree_backfill_pre_item_consumer_t *pre_item_consumer, repli_timestamp_t reference_timestamp,
               const value_sizer_t *sizer)
        : pre_item_consumer_(pre_item_consumer), reference_timestamp_(reference_timestamp), sizer_(sizer) {}

    continue_bool_t filter_by_recency(const btree_key_t *, const btree_key_t *right_incl, repli_timestamp_t recency,
                                      signal_t *, bool *skip_out) override {
      // The comparison is strict: with reference 10, a subtree of recency 10 is skipped and one of
      // recency 11 is entered. This relies on a node's recency being no older than the changes
      // beneath it.
      if (recency > reference_timestamp_) {
        *skip_out = false;
        return continue_bool_t::CONTINUE;
      }
      *skip_out = true;
      return pre_item_consumer_->accept_empty_range(right_bound_after(right_incl));
    }

    // Settles the leaf as a whole from the timestamps stored in it and has the traversal skip its
    // pairs, which is why visit_pair cannot be reached.
    continue_bool_t before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *left_excl_or_null,
                                const btree_key_t *right_incl, signal_t *, bool *skip_out) override {
      *skip_out = true;
      const leaf_node_t *node = static_cast<const leaf_node_t *>(buf->read->get_data_read());
      const repli_timestamp_t leaf_recency = buf->lock.get_recency();
      const repli_timestamp_t cutoff = leaf::deletion_cutpoint_timestamp(sizer_, node, leaf_recency);
      const key_range_t leaf_range = node_key_range(left_excl_or_null, right_incl);
      // With reference 10 the first change that matters has timestamp 11. A cutoff of 11 still
      // allows the key-by-key scan below; a cutoff of 12 means deletions at 11 may be gone, so the
      // whole leaf is named instead.
      if (cutoff.value > reference_timestamp_.value + 1) {
        // The leaf has forgotten deletions that may matter.
        backfill_pre_item_t pre_item;
        pre_item.range = leaf_range;
        return pre_item_consumer_->accept_pre_item(std::move(pre_item));
      }
      std::vector<store_key_t> changed_keys;
      // Entries come newest first, not in key order, so the scan can stop at the first one that is
      // too old. The keys are collected and sorted before the consumer, which is promised key
      // order, sees them.
      leaf::visit_entries(sizer_, node, leaf_recency,
                          [&](const btree_key_t *key, repli_timestamp_t tstamp, const void *) {
                            // A key outside the bounds is passed over without ending the visit,
                            // because a later entry in time order may lie inside them.
                            if (!leaf_range.contains_key(key->contents, key->size)) {
                              return continue_bool_t::CONTINUE;
                            }
                            if (tstamp > reference_timestamp_) {
                              changed_keys.push_back(store_key_t(key));
                              return continue_bool_t::CONTINUE;
                            }
                            // Every older entry is older still.
                            return continue_bool_t::ABORT;
                          });
      std::sort(changed_keys.begin(), changed_keys.end());
      for (const store_key_t &key : changed_keys) {
        backfill_pre_item_t pre_item;
        pre_item.range = key_range_t(key_range_t::closed, key, key_range_t::closed, key);
        if (pre_item_consumer_->accept_pre_item(std::move(pre_item)) == continue_bool_t::ABORT) {
          return continue_bool_t::ABORT;
        }
      }
      // Covers what follows the last changed key, or the whole leaf when no key changed. Gaps
      // between single-key pre-items are not reported separately.
      return pre_item_consumer_->accept_empty_range(right_bound_after(right_incl));
    }

    continue_bool_t visit_pair(scoped_key_value_t &&, signal_t *) override { unreachable(); }

    continue_bool_t visit_empty_tree(const btree_key_t *, const btree_key_t *right_incl, signal_t *) override {
      return pre_item_consumer_->accept_empty_range(right_bound_after(right_incl));
    }

   private:
    btree_backfill_pre_item_consumer_t *pre_item_consumer_;
    repli_timestamp_t reference_timestamp_;
    const value_sizer_t *sizer_;
  };

  callback_t callback(pre_item_consumer, reference_timestamp, sizer);
  return btree_depth_first_traversal(superblock, range, &callback, access_t::read, traversal_direction_t::forward,
                                     release_superblock, interruptor);
}

continue_bool_t btree_produce_backfill_items(superblock_t *superblock, release_superblock_t release_superblock,
                                             const value_sizer_t *sizer, const key_range_t &range,
                                             repli_timestamp_t reference_timestamp,
                                             btree_backfill_pre_item_producer_t *pre_item_producer,
                                             btree_backfill_item_consumer_t *item_consumer,
                                             backfill_memory_budget_t *memory_budget, signal_t *interruptor) {
  // The loader's coroutines use the abort condition until the loader is gone.
  cond_t abort_cond;
  backfill_item_loader_t loader(item_consumer, &abort_cond);
  // The preparer is handed the addresses of the loader and the condition, so it is declared last:
  // locals are destroyed in reverse order, and both outlast it.
  backfill_item_preparer_t preparer(sizer, reference_timestamp, pre_item_producer, &abort_cond, &loader, memory_budget);
  const continue_bool_t res = btree_depth_first_traversal(
      superblock, range, &preparer, access_t::read, traversal_direction_t::forward, release_superblock, interruptor);
  // The traversal may return while queued deliveries are still pending. They are waited for after
  // an ABORT too, since a scan stopped by the budget has still queued items that belong to the
  // chunk.
  loader.wait_for_deliveries(interruptor);
  // Read only after the wait, because the loader's coroutines use the condition until then. A
  // pulse overrules a traversal that itself ran to CONTINUE.
  return abort_cond.is_pulsed() ? continue_bool_t::ABORT : res;
}

namespace {

// Walks the range under write access after an item was applied, discarding old deletions in the
// leaves and raising recencies on the way down, so that later scans notice the shortened history.
class backfill_deletion_timestamp_updater_t : public depth_first_traversal_callback_t {
 public:
  backfill_deletion_timestamp_updater_t(const value_sizer_t *sizer, repli_timestamp_t deletion_cutoff)
      : sizer_(sizer), deletion_cutoff_(deletion_cutoff) {}

  continue_bool_t before_internal_node(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *,
                                       const btree_key_t *, signal_t *) override {
    // With cutoff 20, a node at 15 rises to 20 and one at 30 stays. Without the rise, a later
    // pre-item scan with reference 17 would skip the subtree at 15 as unchanged and never see that
    // its leaves have forgotten deletions. Taking the maximum keeps newer changes visible.
    buf->lock.set_recency(repli_timestamp_max(deletion_cutoff_, buf->lock.get_recency()));
    return continue_bool_t::CONTINUE;
  }

  continue_bool_t before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf, const btree_key_t *,
                              const btree_key_t *, signal_t *, bool *skip_out) override {
    *skip_out = true;
    {
      // The inner block ends the writer's lifetime before the recency is set through the same
      // lock.
      buf_writer_t writer(&buf->lock);
      leaf_node_t *node = static_cast<leaf_node_t *>(writer.get_data_write());
      // No key bounds are passed, so a leaf only partly inside the item's range is treated as a
      // whole. A later scan may then name that entire leaf instead of single keys.
      leaf::erase_deletions(sizer_, node, std::optional<repli_timestamp_t>(deletion_cutoff_));
    }
    // The leaf needs the same rise as its ancestors: the pre-item scan tests recency before it
    // looks at a leaf's cutoff.
    buf->lock.set_recency(repli_timestamp_max(deletion_cutoff_, buf->lock.get_recency()));
    return continue_bool_t::CONTINUE;
  }

  continue_bool_t visit_pair(scoped_key_value_t &&, signal_t *) override { unreachable(); }

 private:
  const value_sizer_t *sizer_;
  repli_timestamp_t deletion_cutoff_;
};

}  // namespace

void btree_update_deletion_cutoffs(superblock_t *superblock, release_superblock_t release_superblock,
                                   const value_sizer_t *sizer, const backfill_item_t &item, signal_t *interruptor) {
  backfill_deletion_timestamp_updater_t updater(sizer, item.deletion_cutoff);
  const continue_bool_t res =
      btree_depth_first_traversal(superblock, item.get_range(), &updater, access_t::write,
                                  traversal_direction_t::forward, release_superblock, interruptor);
  // Both of the updater's node callbacks return CONTINUE, so any other result would mean that part
  // of the range may have kept its old history and recencies.
  guarantee(res == continue_bool_t::CONTINUE);
}

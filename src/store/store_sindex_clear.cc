// Clearing a secondary index's entries in passes of 32, freeing the tree of a dropped index, and the index work a
// store resumes when it opens: the drops and constructions that its last run left unfinished.

#include "base/logger.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/nodes/internal_node.hpp"
#include "btree/operations.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datum.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_store.hpp"
#include "store/btree_value_sizer.hpp"

namespace {

// Also the change count each clearing transaction announces. One transaction per batch lets other
// writers in between.
constexpr size_t CLEAR_SINDEX_BATCH_SIZE = 32;

// Collects, in key order, the index keys whose row lies in the primary-key range, and stops after 32 entries.
class clear_sindex_traversal_cb_t : public depth_first_traversal_callback_t {
 public:
  explicit clear_sindex_traversal_cb_t(const key_range_t &pkey_range) : pkey_range_(pkey_range), num_visited_(0) {
    collected_keys_.reserve(CLEAR_SINDEX_BATCH_SIZE);
  }

  // Counts the entries visited, not those collected, so a pass is bounded even when few rows
  // match: 32 visited with 5 in range ends the pass with 5 keys.
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    const store_key_t key(keyvalue.key());
    // Testing for the whole key space first saves extracting the primary key from each index key
    // when a dropped index is cleared.
    if (pkey_range_ == key_range_t::universe() ||
        pkey_range_.contains_key(store_key_t(ql::datum_t::index_key_primary(key)))) {
      collected_keys_.push_back(key);
    }
    ++num_visited_;
    // Recorded for skipped entries too, because the next pass starts after this key and would
    // otherwise visit them again.
    last_visited_key_ = key;
    return num_visited_ >= CLEAR_SINDEX_BATCH_SIZE ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  const std::vector<store_key_t> &get_keys() const { return collected_keys_; }
  const store_key_t &get_last_visited_key() const { return last_visited_key_; }

 private:
  key_range_t pkey_range_;
  std::vector<store_key_t> collected_keys_;
  size_t num_visited_;
  store_key_t last_visited_key_;
};

}  // namespace

// Each pass opens its own transaction, collects up to 32 keys and then deletes them, so the tree
// does not change under the traversal. It returns quietly if the index is gone. Callers must
// expect interrupted_exc_t; the passes already made stay done, and clearing again from the start
// is harmless.
void store_t::clear_sindex_entries(const uuid_u &sindex_id, const value_sizer_t *sizer,
                                   const deletion_context_t *deletion_context, const key_range_t &pkey_range,
                                   const signal_t *interruptor) {
  key_range_t traversal_range = key_range_t::universe();
  for (;;) {
    // Yields before the transaction is opened, while this loop holds no locks.
    coro_t::yield();

    std::unique_ptr<txn_t> txn;
    buf_lock_t sindex_block;
    open_sindex_block_for_write(CLEAR_SINDEX_BATCH_SIZE, write_durability_t::soft, interruptor, &txn, &sindex_block);

    secondary_index_t sindex;
    // Looked up again in each pass, because the list was free to change since the last one.
    if (!lookup_secondary_index(&sindex_block, sindex_id, &sindex))
      return;
    sindex_superblock_t sindex_superblock(buf_lock_t(&sindex_block, sindex.superblock, access_t::write));
    // The index's own superblock is enough from here on, and other indexes become reachable again.
    sindex_block.reset_buf_lock();

    clear_sindex_traversal_cb_t traversal_cb(pkey_range);
    cond_t never_pulsed;
    // The superblock is kept because the deletions below go through it. The traversal gets a
    // signal that is never pulsed, so a pass that has begun is not cut short here.
    const continue_bool_t result =
        btree_depth_first_traversal(&sindex_superblock, traversal_range, &traversal_cb, access_t::read,
                                    traversal_direction_t::forward, release_superblock_t::KEEP, &never_pulsed);

    for (const store_key_t &key : traversal_cb.get_keys()) {
      promise_t<superblock_t *> pass_back;
      leaf_location_t location;
      btree_find_leaf_for_write(sizer, &sindex_superblock, key.btree_key(), repli_timestamp_t{0},
                                deletion_context->balancing_detacher(), &location, nullptr, &pass_back);
      if (location.value != nullptr) {
        // The deletion context decides what happens to what the value refers to. This must come
        // before the reset, which drops the value and turns the change applied below into a
        // removal of the key.
        deletion_context->in_tree_deleter()->delete_value(buf_parent_t(&location.leaf_lock), location.value.get());
        location.value.reset();
        null_key_modification_callback_t null_cb;
        btree_apply_change_at_leaf(sizer, &location, key.btree_key(), repli_timestamp_t{0},
                                   deletion_context->balancing_detacher(), &null_cb, delete_mode_t::regular);
      }
    }

    // CONTINUE means that the traversal ran out of entries. If exactly 32 were left, the 32nd
    // aborts it, and one more pass finds nothing and ends here.
    if (result == continue_bool_t::CONTINUE)
      return;
    // The left bound is open and there is no right bound: after a pass that ended at key k, the
    // next begins just past k.
    traversal_range = key_range_t(key_range_t::open, traversal_cb.get_last_visited_key(), key_range_t::none,
                                  store_key_t());
  }
}

// Expects the entries to have been cleared. The blocks and the list entry go in one transaction,
// which is not interrupted, so the list does not keep an entry whose tree is half freed.
void store_t::destroy_sindex_tree(const uuid_u &sindex_id) {
  cond_t never_pulsed;
  std::unique_ptr<txn_t> txn;
  buf_lock_t sindex_block;
  open_sindex_block_for_write(2, write_durability_t::soft, &never_pulsed, &txn, &sindex_block);

  secondary_index_t sindex;
  if (!lookup_secondary_index(&sindex_block, sindex_id, &sindex))
    return;

  {
    sindex_superblock_t sindex_superblock(buf_lock_t(&sindex_block, sindex.superblock, access_t::write));
    const block_id_t root_id = sindex_superblock.get_root_block_id();
    if (root_id != NULL_BLOCK_ID) {
      buf_lock_t root(sindex_superblock.expose_buf(), root_id, access_t::write);
      {
        buf_reader_t reader(&root);
        const auto *node = static_cast<const internal_node_t *>(reader.get_data_read());
        // Only the root is freed, which suffices for an emptied tree. An internal root that still
        // has pairs has children that stay behind; that is logged and the removal goes on.
        if (node->magic == internal_node_t::expected_magic && node->npairs != 0) {
          logWRN("The secondary index tree was not empty after clearing it. We are leaking some data blocks."
                 " Please report this issue at %s",
                 "the project's issue tracker");
        }
      }
      root.write_acq_signal()->wait_lazily_unordered();
      root.mark_block_deleted();
    }
    const block_id_t stat_id = sindex_superblock.get_stat_block_id();
    if (stat_id != NULL_BLOCK_ID) {
      buf_lock_t stat_block(sindex_superblock.expose_buf(), stat_id, access_t::write);
      stat_block.write_acq_signal()->wait_lazily_unordered();
      stat_block.mark_block_deleted();
    }
    const block_id_t own_sindex_block_id = sindex_superblock.get_sindex_block_id();
    if (own_sindex_block_id != NULL_BLOCK_ID) {
      buf_lock_t own_sindex_block(sindex_superblock.expose_buf(), own_sindex_block_id, access_t::write);
      own_sindex_block.write_acq_signal()->wait_lazily_unordered();
      own_sindex_block.mark_block_deleted();
    }
    // The superblock goes last, since the other blocks are reached through it.
    sindex_superblock.get()->write_acq_signal()->wait_lazily_unordered();
    sindex_superblock.get()->mark_block_deleted();
  }

  // The entry is looked for under its deleted name only, so the index must have been retired
  // before.
  const bool success = delete_secondary_index(&sindex_block, deleted_sindex_name(sindex_id));
  guarantee(success);
  const size_t num_erased = secondary_index_slices.erase(sindex_id);
  guarantee(num_erased == 1);
}

// Takes the entry as it was before the drop. A pending range that is not empty gives live as
// false, and the clearing then removes entries without touching what their values refer to.
void store_t::erase_dropped_sindex(const secondary_index_t &sindex, auto_drainer_t::lock_t store_keepalive) {
  // Entries of an index that was never complete may share blocks with rows the construction never reached.
  clear_and_destroy_sindex(sindex.id, sindex.pending_construction_range.is_empty(), store_keepalive);
}

void store_t::clear_and_destroy_sindex(const uuid_u &sindex_id, bool live, auto_drainer_t::lock_t store_keepalive) {
  const qmo_value_sizer_t sizer(cache->max_block_size());
  const qmo_live_deletion_context_t live_deletion_context;
  const qmo_noop_deletion_context_t noop_deletion_context;
  // The cast gives both arms a common type; the two context classes have none of their own.
  const deletion_context_t *deletion_context =
      live ? static_cast<const deletion_context_t *>(&live_deletion_context) : &noop_deletion_context;
  try {
    clear_sindex_entries(sindex_id, &sizer, deletion_context, key_range_t::universe(),
                         store_keepalive.get_drain_signal());
  } catch (const interrupted_exc_t &) {
    // The store is going away; the index stays under its deleted name and is finished at the next opening.
    return;
  }
  // Reached only when the clearing ran to its end.
  destroy_sindex_tree(sindex_id);
}

void store_t::resume_sindex_work() {
  secondary_index_map_t sindexes;
  {
    cond_t never_pulsed;
    std::unique_ptr<txn_t> txn;
    buf_lock_t sindex_block;
    open_sindex_block_for_write(1, write_durability_t::soft, &never_pulsed, &txn, &sindex_block);
    // Migrated before it is read, in the same write transaction, so the list below is in the
    // current form.
    migrate_sindex_block(&sindex_block);
    read_secondary_indexes(&sindex_block, &sindexes);
  }

  for (const auto &pair : sindexes) {
    const secondary_index_t &sindex = pair.second;
    auto_drainer_t::lock_t keepalive(&drainer);
    // Tested before the pending range: an index dropped during its construction has both, and must
    // be cleared, not built further.
    if (sindex.being_deleted) {
      const uuid_u id = sindex.id;
      coro_t::spawn_sometime([this, id, keepalive]() { clear_and_destroy_sindex(id, false, keepalive); });
    } else if (!sindex.pending_construction_range.is_empty()) {
      const uuid_u id = sindex.id;
      // The id and the range are copied because the list is local to this method, while the
      // coroutines run on after it.
      const key_range_t range = sindex.pending_construction_range;
      coro_t::spawn_sometime(
          [this, id, range, keepalive]() { start_sindex_post_construction(id, range, this, keepalive); });
    }
  }
}

// Applying one row change to every secondary index of a shard.

#include "qmo_protocol/btree_index_update.hpp"

#include "arch/runtime/coroutines.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/operations.hpp"
#include "concurrency/interruptor.hpp"
#include "concurrency/promise.hpp"
#include "errors.hpp"
#include "qmo_protocol/btree_row_values.hpp"
#include "qmo_protocol/sindex_description.hpp"
#include "qmo_protocol/btree_value_sizer.hpp"
#include "qmo_protocol/changefeed/server.hpp"
#include "qmo_protocol/error.hpp"

namespace {

// Index entries carry no recency of their own.
const repli_timestamp_t INDEX_TIMESTAMP{0};

// Removes the entry of each key, where there is one.
void remove_index_entries(const store_t::sindex_access_t *sindex, const std::vector<store_key_t> &keys,
                          const deletion_context_t *deletion_context) {
  superblock_t *superblock = sindex->superblock.get();
  const qmo_value_sizer_t sizer(sindex->btree->cache->max_block_size());
  for (const store_key_t &key : keys) {
    // Each search takes the superblock and hands it back through this promise, so one superblock
    // serves all the keys in turn.
    promise_t<superblock_t *> pass_back;
    {
      leaf_location_t location;
      btree_find_leaf_for_write(&sizer, superblock, key.btree_key(), INDEX_TIMESTAMP,
                                deletion_context->balancing_detacher(), &location, nullptr, &pass_back);
      // A key without an entry is passed over, so a key listed twice does no harm: the second
      // search finds nothing.
      if (location.value != nullptr) {
        remove_row_value(&location, key.btree_key(), INDEX_TIMESTAMP, deletion_context, delete_mode_t::regular,
                         nullptr);
      }
    }
    // The location's scope has closed before this wait, and the next key needs the very same
    // superblock.
    guarantee(pass_back.wait() == superblock);
  }
}

// Gathers the index keys whose primary part is the row's key.
class entries_of_row_t : public depth_first_traversal_callback_t {
 public:
  explicit entries_of_row_t(const store_key_t &primary_key) : primary_key_(primary_key.as_string()) {}
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    const store_key_t key(keyvalue.key());
    // An index key carries more than the primary key, so only its primary part is compared.
    if (ql::datum_t::index_key_primary(key) == primary_key_)
      keys.push_back(key);
    // Goes on after a match, because one row can have several entries in an index.
    return continue_bool_t::CONTINUE;
  }
  std::vector<store_key_t> keys;

 private:
  std::string primary_key_;
};

// The old document's keys could not be computed: its entries are found by their primary part instead.
void remove_index_entries_of_row(const store_t::sindex_access_t *sindex, const store_key_t &primary_key,
                                 const deletion_context_t *deletion_context) {
  entries_of_row_t finder(primary_key);
  // Never pulsed, so this walk can't be cut short. It runs after an interruption and still has to
  // find every entry.
  cond_t never;
  // The walk only gathers keys and the removal follows it, so the tree doesn't change underneath
  // the traversal. KEEP leaves the superblock for that removal.
  btree_depth_first_traversal(sindex->superblock.get(), key_range_t::universe(), &finder, access_t::read,
                              traversal_direction_t::forward, release_superblock_t::KEEP, &never);
  remove_index_entries(sindex, finder.keys, deletion_context);
}

// Every entry of the row gets the same value reference: a row with three index keys gets three
// entries that share one stored value.
void write_index_entries(const store_t::sindex_access_t *sindex, const index_keys_t &keys,
                         const std::vector<char> &value_ref, const deletion_context_t *deletion_context) {
  superblock_t *superblock = sindex->superblock.get();
  const qmo_value_sizer_t sizer(sindex->btree->cache->max_block_size());
  for (const auto &entry : keys) {
    promise_t<superblock_t *> pass_back;
    {
      leaf_location_t location;
      btree_find_leaf_for_write(&sizer, superblock, entry.first.btree_key(), INDEX_TIMESTAMP,
                                deletion_context->balancing_detacher(), &location, nullptr, &pass_back);
      write_index_value(&location, entry.first.btree_key(), INDEX_TIMESTAMP, value_ref, deletion_context);
    }
    guarantee(pass_back.wait() == superblock);
  }
}

std::vector<store_key_t> keys_only(const index_keys_t &keys) {
  std::vector<store_key_t> out;
  for (const auto &entry : keys) out.push_back(entry.first);
  return out;
}

// Runs the hook over the limit managers ordered by this index, of the change server of the row's region.
void visit_index_limits(const store_t::changefeed_server_ref_t *cserver, const store_t::sindex_access_t *sindex,
                        const std::function<void(rwlock_in_line_t *, ql::changefeed::limit_manager_t *)> &hook) {
  // Without a change server there are no limit managers to tell, and the hook doesn't run.
  if (cserver == nullptr || cserver->first == nullptr)
    return;
  cserver->first->visit_limit_managers(sindex->name.name, sindex->sindex.id, nullptr,
                                       ql::changefeed::server_t::hook(hook, false), cserver->second);
}

}  // namespace

// Takes the old document out of one index, puts the new one in, then lets the limit managers
// commit. The two halves fail separately: a document whose index function fails has no entries,
// and the other half still runs. An interruption is recorded for update_all_indexes to throw, not
// thrown from here.
void update_one_index(const store_t::sindex_access_t *sindex, const deletion_context_t *deletion_context,
                      const qmo_modification_report_t *report, size_t *updates_left, auto_drainer_t::lock_t,
                      cond_t *keys_available_cond, cfeed_index_keys_t *cfeed_old_keys_out,
                      cfeed_index_keys_t *cfeed_new_keys_out, const signal_t *interruptor,
                      std::optional<index_update_interrupted_exc_t> *interruption_out,
                      const store_t::changefeed_server_ref_t *cserver) {
  guarantee(report->primary_key.size() != 0);
  // The lists must start empty, because a failure clears the whole list.
  guarantee(cfeed_old_keys_out == nullptr || cfeed_old_keys_out->empty());
  guarantee(cfeed_new_keys_out == nullptr || cfeed_new_keys_out->empty());

  const sindex_description_t &description = sindex->description;

  bool counted = false;
  // Called from two places, but the flag lets each index count once. With three indexes the count
  // goes 3, 2, 1, 0, and the one that reaches 0 pulses the condition.
  auto count_keys_known = [&]() {
    if (counted)
      return;
    counted = true;
    guarantee(*updates_left > 0);
    if (--*updates_left == 0 && keys_available_cond != nullptr)
      keys_available_cond->pulse();
  };
  auto drop_cfeed_keys = [](cfeed_index_keys_t *keys) {
    if (keys != nullptr)
      keys->clear();
  };
  // The exception is shared by all indexes of the change: the first one interrupted creates it,
  // later ones add to it.
  auto note_interrupted = [&]() -> index_update_interrupted_exc_t & {
    if (!interruption_out->has_value())
      interruption_out->emplace();
    return **interruption_out;
  };

  // The limit managers need the changefeed keys even where the caller does not.
  const bool limits = cserver != nullptr && cserver->first != nullptr;
  cfeed_index_keys_t own_old_keys;
  cfeed_index_keys_t own_new_keys;
  // After this the lists are non-null whenever a change server exists, which the hooks below rely
  // on when they dereference them.
  if (limits && cfeed_old_keys_out == nullptr)
    cfeed_old_keys_out = &own_old_keys;
  if (limits && cfeed_new_keys_out == nullptr)
    cfeed_new_keys_out = &own_new_keys;

  const row_change_info_t &info = report->info;
  // An index being deleted skips both halves but is still counted further down, so nobody waits
  // for it in vain.
  if (info.deleted.first.has() && !sindex->sindex.being_deleted) {
    guarantee(!info.deleted.second.empty());
    try {
      index_keys_t keys;
      compute_index_keys(report->primary_key, info.deleted.first, description, interruptor, &keys,
                         cfeed_old_keys_out);
      visit_index_limits(cserver, sindex, [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
        for (const auto &entry : *cfeed_old_keys_out) lm->del(spot, store_key_t(entry.second), ql::is_primary_t::NO);
      });
      // Old entries go before new ones are written. If the old keys are a and b and the new ones b
      // and c, then a and b are removed and b and c written; the other way round, b would be lost.
      remove_index_entries(sindex, keys_only(keys), deletion_context);
    } catch (const ql::base_exc_t &) {
      // The function failed for the old document as it did when the document was written: it has no entries.
      drop_cfeed_keys(cfeed_old_keys_out);
    } catch (const interrupted_exc_t &) {
      // Entries may exist that the function would have named; none may outlive the blocks they point at.
      drop_cfeed_keys(cfeed_old_keys_out);
      remove_index_entries_of_row(sindex, report->primary_key, deletion_context);
      note_interrupted();
    }
  }

  if (info.added.first.has() && !sindex->sindex.being_deleted) {
    guarantee(!info.added.second.empty());
    try {
      index_keys_t keys;
      compute_index_keys(report->primary_key, info.added.first, description, interruptor, &keys,
                         cfeed_new_keys_out);
      // Counted as soon as the keys are known, so whoever waits for them needn't wait for the tree
      // writes.
      count_keys_known();
      visit_index_limits(cserver, sindex, [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
        for (const auto &entry : *cfeed_new_keys_out) {
          lm->add(spot, store_key_t(entry.second), ql::is_primary_t::NO, entry.first, info.added.first);
        }
      });
      write_index_entries(sindex, keys, info.added.second, deletion_context);
    } catch (const ql::base_exc_t &) {
      // A failing function doesn't fail the write; the row is just absent from this index, and no
      // changefeed key may claim otherwise.
      drop_cfeed_keys(cfeed_new_keys_out);
    } catch (const interrupted_exc_t &) {
      drop_cfeed_keys(cfeed_new_keys_out);
      // The old entries are gone and no new ones were written, so the index is named as lacking
      // the row.
      note_interrupted().indexes_without_row.push_back(sindex->name.name);
    }
  }
  // Covers deletions, failures, interruptions and indexes being deleted; it does nothing if the
  // new keys were already counted.
  count_keys_known();
  const ql::changefeed::sindex_ref_t ref{sindex->btree, sindex->superblock.get(), &description};
  // Comes after both halves, so a limit manager settles the removal and the addition of one change
  // together.
  visit_index_limits(cserver, sindex,
                     [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) { lm->commit(spot, ref); });
}

// Starts one coroutine per index, waits for them all, then deletes the old value and last of all
// reports an interruption.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes, const qmo_modification_report_t *report,
                        txn_t *txn, const deletion_context_t *deletion_context, cond_t *keys_available_cond,
                        index_vals_t *cfeed_old_keys_out, index_vals_t *cfeed_new_keys_out,
                        const signal_t *interruptor, const store_t::changefeed_server_ref_t *cserver) {
  // This context, the counter and the interruption are declared outside the drainer's block
  // because the coroutines use them until the drainer has finished waiting.
  const qmo_noop_deletion_context_t noop_deletion_context;
  size_t updates_left = 0;
  std::optional<index_update_interrupted_exc_t> interruption;
  {
    // Destroyed first, waiting for every index's coroutine.
    auto_drainer_t drainer;
    for (const auto &sindex : sindexes) {
      // An index whose pending range still contains this key is left alone and not counted.
      if (sindex->sindex.pending_construction_range.contains_key(report->primary_key))
        continue;
      // Counted here and not inside the coroutine, so that an early finisher can't bring the count
      // to zero while other indexes are still to be started.
      ++updates_left;
      // Only an index with nothing pending works with the caller's deletion context; a partly
      // pending one gets the context that does nothing.
      const deletion_context_t *context = sindex->sindex.pending_construction_range.is_empty()
                                              ? deletion_context
                                              : &noop_deletion_context;
      cfeed_index_keys_t *old_keys = cfeed_old_keys_out != nullptr ? &(*cfeed_old_keys_out)[sindex->name.name]
                                                                   : nullptr;
      cfeed_index_keys_t *new_keys = cfeed_new_keys_out != nullptr ? &(*cfeed_new_keys_out)[sindex->name.name]
                                                                   : nullptr;
      // The lock travels with the coroutine and keeps the drainer waiting until that index is
      // done.
      coro_t::spawn_sometime([sindex = sindex.get(), context, report, &updates_left, lock = drainer.lock(),
                              keys_available_cond, old_keys, new_keys, interruptor, &interruption, cserver]() {
        update_one_index(sindex, context, report, &updates_left, lock, keys_available_cond, old_keys, new_keys,
                         interruptor, &interruption, cserver);
      });
    }
    // With no indexes, or all of them skipped, no coroutine would ever pulse the condition.
    if (updates_left == 0 && keys_available_cond != nullptr)
      keys_available_cond->pulse();
  }

  // Waits until every coroutine has ended, since index entries refer to the old value until they
  // are removed.
  if (report->info.deleted.first.has()) {
    guarantee(!report->info.deleted.second.empty());
    deletion_context->post_deleter()->delete_value(buf_parent_t(txn), report->info.deleted.second.data());
  }
  // Thrown last, so an interruption neither stops the other indexes nor leaves the old value
  // undeleted.
  if (interruption.has_value())
    throw *interruption;
}

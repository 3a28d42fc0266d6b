// Applying one row change to every secondary index of a shard: the keys first, then the trees.

#include "store/btree_index_update.hpp"

#include "runtime/coroutines.hpp"
#include "btree/operations.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/promise.hpp"
#include "base/errors.hpp"
#include "store/btree_row_values.hpp"
#include "query/sindex_description.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/changefeed/server.hpp"
#include "datum/error.hpp"

namespace {

// Index entries carry no recency of their own.
const repli_timestamp_t INDEX_TIMESTAMP{0};

// Removes the entry of each key, where there is one.
void remove_index_entries(const store_t::sindex_access_t *sindex, const index_keys_t &keys,
                          const deletion_context_t *deletion_context) {
  // The superblock stays with the sindex access. Each descent borrows it and hands it back through
  // pass_back, so the keys are handled one after another.
  superblock_t *superblock = sindex->superblock.get();
  const qmo_value_sizer_t sizer(sindex->btree->cache->max_block_size());
  for (const auto &entry : keys) {
    const store_key_t &key = entry.first;
    promise_t<superblock_t *> pass_back;
    {
      // The inner block drops the hold on the leaf before the wait below, so a leaf is not kept
      // while the next key, which may live in the same one, is looked up.
      leaf_location_t location;
      btree_find_leaf_for_write(&sizer, superblock, key.btree_key(), INDEX_TIMESTAMP,
                                deletion_context->balancing_detacher(), &location, nullptr, &pass_back);
      // A key without an entry is passed over, so a key that occurs twice in the list is removed
      // once and then ignored.
      if (location.value != nullptr) {
        remove_row_value(&location, key.btree_key(), INDEX_TIMESTAMP, deletion_context, delete_mode_t::regular,
                         nullptr);
      }
    }
    guarantee(pass_back.wait() == superblock);
  }
}

// Stores the same value_ref under each key. A multi index over an array of three elements gets
// three entries, all referring to the one row value, which is why the old value may be freed only
// after every index is done with it.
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

// Runs the hook over the limit managers ordered by this index, of the change server of the row's region. A limit
// manager's transforms run with the manager's own interruptor, which is pulsed only once the manager is being
// destroyed: that feed is ending and misses the change, while the index is written all the same.
void visit_index_limits(const store_t::changefeed_server_ref_t *cserver, const store_t::sindex_access_t *sindex,
                        const std::function<void(rwlock_in_line_t *, ql::changefeed::limit_manager_t *)> &hook) {
  // Callers that serve no changefeeds pass null, and the visit is then skipped.
  if (cserver == nullptr || cserver->first == nullptr)
    return;
  // Caught around each single manager, so one ending feed neither stops the visit to the others
  // nor unwinds the index update that called the hook.
  const auto each_manager = [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
    try {
      hook(spot, lm);
    } catch (const interrupted_exc_t &) {
    }
  };
  cserver->first->visit_limit_managers(sindex->name.name, sindex->sindex.id, nullptr,
                                       ql::changefeed::server_t::hook(each_manager, false), cserver->second);
}

// The keys of one side of a change; none when the side is missing or the function fails for its document (as it
// did when the document was written). An interruption propagates.
void compute_side_keys(const store_key_t &primary_key, const ql::datum_t &doc, const sindex_description_t &description,
                       bool with_changefeed_keys, const signal_t *interruptor, index_keys_t *keys_out,
                       cfeed_index_keys_t *cfeed_keys_out) {
  if (!doc.has())
    return;
  try {
    compute_index_keys(primary_key, doc, description, interruptor, keys_out,
                       with_changefeed_keys ? cfeed_keys_out : nullptr);
  } catch (const ql::base_exc_t &) {
    // The failure may come midway: if the third element of a multi index fails, the keys of the
    // first two are already in the vectors. Clearing both gives a side all of its keys or none.
    keys_out->clear();
    cfeed_keys_out->clear();
  }
}

}  // namespace

// Runs the index functions for both documents, one coroutine per index, and touches no tree, so an
// interruption can still abandon the work here. The result also records the primary key, which
// sides exist and the number of indexes, which update_all_indexes compares with the change it is
// given.
change_index_keys_t compute_change_index_keys(const store_t::sindex_access_vector_t &sindexes,
                                              const store_key_t &primary_key, const ql::datum_t &old_doc,
                                              const ql::datum_t &new_doc, bool with_changefeed_keys,
                                              const signal_t *interruptor) {
  guarantee(primary_key.size() != 0);
  change_index_keys_t out;
  out.primary_key = primary_key;
  out.old_doc = old_doc.has();
  out.new_doc = new_doc.has();
  out.with_changefeed_keys = with_changefeed_keys;
  // Sized once, up front: the coroutines keep pointers to the elements, and growing the vector
  // later would move them.
  out.indexes.resize(sindexes.size());
  bool interrupted = false;
  {
    // Destroyed first, waiting for every index's coroutine.
    auto_drainer_t drainer;
    for (size_t i = 0; i < sindexes.size(); ++i) {
      const store_t::sindex_access_t *sindex = sindexes[i].get();
      index_change_keys_t *keys = &out.indexes[i];
      // The flag records the decision for the later step too: update_all_indexes passes over the
      // same indexes without looking at the range again for this key.
      if (sindex->sindex.pending_construction_range.contains_key(primary_key)) {
        keys->skipped = true;
        continue;
      }
      // Such an index keeps empty key lists but is not marked skipped, so update_one_index still
      // runs for it and counts it down.
      if (sindex->sindex.being_deleted || (!out.old_doc && !out.new_doc))
        continue;
      // The captured references to the arguments and to the local flag stay valid because the
      // drainer's lock holds this function back until the coroutine ends.
      coro_t::spawn_sometime([sindex, keys, &primary_key, &old_doc, &new_doc, with_changefeed_keys, interruptor,
                              &interrupted, lock = drainer.lock()]() {
        try {
          compute_side_keys(primary_key, old_doc, sindex->description, with_changefeed_keys, interruptor,
                            &keys->old_keys, &keys->old_cfeed_keys);
          compute_side_keys(primary_key, new_doc, sindex->description, with_changefeed_keys, interruptor,
                            &keys->new_keys, &keys->new_cfeed_keys);
        } catch (const interrupted_exc_t &) {
          // The exception can't cross from this coroutine to the caller, so the flag carries it.
          // The other indexes still come to their own end.
          interrupted = true;
        }
      });
    }
  }
  // Thrown only after the drainer is gone, when no coroutine writes to out any more.
  if (interrupted)
    throw interrupted_exc_t();
  return out;
}

// Applies one index's share of a change: old entries out, the countdown, new entries in, then the
// commit of the limit managers. The keys come ready-made, so no index function runs here.
void update_one_index(const store_t::sindex_access_t *sindex, const deletion_context_t *deletion_context,
                      const qmo_modification_report_t *report, const index_change_keys_t *keys,
                      size_t *updates_left, auto_drainer_t::lock_t, cond_t *keys_available_cond,
                      cfeed_index_keys_t *cfeed_old_keys_out, cfeed_index_keys_t *cfeed_new_keys_out,
                      const store_t::changefeed_server_ref_t *cserver) {
  guarantee(report->primary_key.size() != 0);
  // A skipped index has empty lists because nothing was computed, which must not be taken for a
  // row without entries.
  guarantee(!keys->skipped);
  guarantee(cfeed_old_keys_out == nullptr || cfeed_old_keys_out->empty());
  guarantee(cfeed_new_keys_out == nullptr || cfeed_new_keys_out->empty());

  const row_change_info_t &info = report->info;
  if (info.deleted.first.has() && !sindex->sindex.being_deleted) {
    guarantee(!info.deleted.second.empty());
    if (cfeed_old_keys_out != nullptr)
      *cfeed_old_keys_out = keys->old_cfeed_keys;
    // Limit managers go by the changefeed keys, not the tree keys. A geometry covering four cells
    // has four tree keys but one changefeed key, the smallest, so it is one removal here and four
    // below.
    visit_index_limits(cserver, sindex, [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
      for (const auto &entry : keys->old_cfeed_keys) lm->del(spot, store_key_t(entry.second), ql::is_primary_t::NO);
    });
    // Has to come before the new entries are written. When a row changes but its indexed value
    // stays the same, the old and new keys are equal, and a later removal would take out the fresh
    // entry.
    remove_index_entries(sindex, keys->old_keys, deletion_context);
  }

  guarantee(*updates_left > 0);
  // The last index to get here pulses: with three indexes the count goes 2, 1, 0. The pulse
  // vouches for the old keys of every counted index, not for the new ones, which are filled in
  // below.
  if (--*updates_left == 0 && keys_available_cond != nullptr)
    keys_available_cond->pulse();

  if (info.added.first.has() && !sindex->sindex.being_deleted) {
    guarantee(!info.added.second.empty());
    if (cfeed_new_keys_out != nullptr)
      *cfeed_new_keys_out = keys->new_cfeed_keys;
    visit_index_limits(cserver, sindex, [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
      for (const auto &entry : keys->new_cfeed_keys) {
        lm->add(spot, store_key_t(entry.second), ql::is_primary_t::NO, entry.first, info.added.first);
      }
    });
    write_index_entries(sindex, keys->new_keys, info.added.second, deletion_context);
  }
  // The managers receive the index's tree and superblock, so the commit follows the writes: what
  // they read through ref already includes this change. It also comes after both del and add,
  // which lets a manager settle the two together.
  const ql::changefeed::sindex_ref_t ref{sindex->btree, sindex->superblock.get(), &sindex->description};
  visit_index_limits(cserver, sindex,
                     [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) { lm->commit(spot, ref); });
}

// Applies precomputed keys to the trees, one coroutine per index, waits for them all, and only
// then disposes of the old row value. It takes no interruptor, so once begun it covers every index
// that isn't skipped.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes, const qmo_modification_report_t *report,
                        const change_index_keys_t &keys, txn_t *txn, const deletion_context_t *deletion_context,
                        cond_t *keys_available_cond, index_vals_t *cfeed_old_keys_out,
                        index_vals_t *cfeed_new_keys_out, const store_t::changefeed_server_ref_t *cserver) {
  // The keys must be those of this very change over this very list.
  guarantee(keys.primary_key == report->primary_key);
  guarantee(keys.old_doc == report->info.deleted.first.has() && keys.new_doc == report->info.added.first.has());
  guarantee(keys.indexes.size() == sindexes.size());
  // Keys computed without the changefeed part have empty changefeed lists, which a feed would read
  // as a row absent from the index.
  guarantee(keys.with_changefeed_keys ||
            (cfeed_old_keys_out == nullptr && cfeed_new_keys_out == nullptr && cserver == nullptr));
  const qmo_noop_deletion_context_t noop_deletion_context;
  size_t updates_left = 0;
  {
    // Destroyed first, waiting for every index's coroutine.
    auto_drainer_t drainer;
    for (size_t i = 0; i < sindexes.size(); ++i) {
      const store_t::sindex_access_t *sindex = sindexes[i].get();
      if (keys.indexes[i].skipped)
        continue;
      // Every index must be counted before the first coroutine counts down. If the first ran at
      // once, it would go from 1 to 0 and pulse while the others were still to come.
      ++updates_left;
      // An index with a pending range gets the context that leaves blobs alone, even though this
      // key lies outside that range.
      const deletion_context_t *context = sindex->sindex.pending_construction_range.is_empty()
                                              ? deletion_context
                                              : &noop_deletion_context;
      cfeed_index_keys_t *old_keys = cfeed_old_keys_out != nullptr ? &(*cfeed_old_keys_out)[sindex->name.name]
                                                                   : nullptr;
      cfeed_index_keys_t *new_keys = cfeed_new_keys_out != nullptr ? &(*cfeed_new_keys_out)[sindex->name.name]
                                                                   : nullptr;
      coro_t::spawn_sometime([sindex, context, report, index_keys = &keys.indexes[i], &updates_left,
                              lock = drainer.lock(), keys_available_cond, old_keys, new_keys, cserver]() {
        update_one_index(sindex, context, report, index_keys, &updates_left, lock, keys_available_cond, old_keys,
                         new_keys, cserver);
      });
    }
    // With no indexes, or with all of them skipped, no coroutine would pulse, and whoever waits
    // for the keys would wait forever.
    if (updates_left == 0 && keys_available_cond != nullptr)
      keys_available_cond->pulse();
  }

  // Index entries hold copies of the old reference, so the value is disposed of only after the
  // block above has waited for their removal. The parent is the transaction rather than a leaf, as
  // the row has already left its leaf.
  if (report->info.deleted.first.has()) {
    guarantee(!report->info.deleted.second.empty());
    deletion_context->post_deleter()->delete_value(buf_parent_t(txn), report->info.deleted.second.data());
  }
}

// The form for changes that no changefeed follows: it asks for no changefeed keys and passes no
// outputs, as the other overload's check demands. An interruption can surface only while the keys
// are computed, before any index tree is touched.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes, const qmo_modification_report_t *report,
                        txn_t *txn, const deletion_context_t *deletion_context, const signal_t *interruptor) {
  const change_index_keys_t keys = compute_change_index_keys(
      sindexes, report->primary_key, report->info.deleted.first, report->info.added.first, false, interruptor);
  update_all_indexes(sindexes, report, keys, txn, deletion_context, nullptr, nullptr, nullptr);
}

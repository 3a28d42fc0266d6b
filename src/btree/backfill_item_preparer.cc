// The visitor of the backfill item scan.

#include "btree/backfill_item_preparer.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/errors.hpp"
#include "btree/nodes/leaf_node.hpp"

namespace {

// Walks the tree in key order and moves the pre-item producer's cursor along with it, so that each
// stretch of keys is either skipped, or cut into chunks that end where the producer's cursor
// stops. For each chunk the leaf's deletion cutoff decides between sending only what changed and
// sending everything. Until the loader copies the real bytes, a live entry's value is just its
// address in the leaf, which charging relies on to measure it. ABORT ends the scan when pre-items
// are missing, the budget is spent or the consumer has aborted.
backfill_item_t::entry_t make_entry(const btree_key_t *key, repli_timestamp_t tstamp, const void *value_or_null) {
  backfill_item_t::entry_t entry;
  entry.key = store_key_t(key);
  entry.recency = tstamp;
  if (value_or_null != nullptr) {
    entry.value = backfill_item_loader_t::encode_value_address(value_or_null);
  }
  return entry;
}

bool entry_key_less(const backfill_item_t::entry_t &a, const backfill_item_t::entry_t &b) { return a.key < b.key; }

}  // namespace

backfill_item_preparer_t::backfill_item_preparer_t(const value_sizer_t *sizer, repli_timestamp_t reference_timestamp,
                                                   btree_backfill_pre_item_producer_t *pre_item_producer,
                                                   cond_t *abort_cond, backfill_item_loader_t *loader,
                                                   backfill_memory_budget_t *memory_budget)
    : sizer_(sizer),
      reference_timestamp_(reference_timestamp),
      pre_item_producer_(pre_item_producer),
      abort_cond_(abort_cond),
      loader_(loader),
      memory_budget_(memory_budget) {}

continue_bool_t backfill_item_preparer_t::filter_by_recency(const btree_key_t *left_excl_or_null,
                                                            const btree_key_t *right_incl, repli_timestamp_t recency,
                                                            signal_t *interruptor, bool *skip_out) {
  *skip_out = false;
  // A recency equal to the reference counts as unchanged: with reference 50, a subtree of recency
  // 50 may be skipped and one of 51 may not. The producer is asked only in the first case, because
  // a true answer also moves its cursor past the range.
  if (!(recency > reference_timestamp_)) {
    // Nothing below changed here; the subtree is left unread unless the backfillee changed something in it.
    if (pre_item_producer_->skip_empty_range(node_key_range(left_excl_or_null, right_incl))) {
      *skip_out = true;
      // The consumer still has to learn that the skipped keys are covered, in order with the items
      // queued before.
      loader_->queue_empty_range(right_bound_after(right_incl), interruptor);
    }
  }
  return abort_cond_->is_pulsed() ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
}

// Handles the whole leaf itself and therefore always sets skip_out. The producer may stop short of
// the leaf's end, so the leaf is worked off in chunks: if the keys run from c to m and the
// producer stops at g, the first chunk ends at g and the next starts there.
continue_bool_t backfill_item_preparer_t::before_leaf(const counted_t<counted_buf_lock_and_read_t> &buf,
                                                      const btree_key_t *left_excl_or_null,
                                                      const btree_key_t *right_incl, signal_t *interruptor,
                                                      bool *skip_out) {
  *skip_out = true;
  key_range_t::right_bound_t cursor = right_bound_after(left_excl_or_null);
  const key_range_t::right_bound_t limit = right_bound_after(right_incl);
  while (cursor != limit) {
    key_range_t chunk;
    chunk.left = cursor.key();
    std::vector<backfill_item_t> pre_item_items;
    if (take_pre_items(&cursor, limit, &pre_item_items) == continue_bool_t::ABORT) {
      return continue_bool_t::ABORT;
    }
    // Valid only now that the producer has moved the cursor; the left end had to be read before
    // that call.
    chunk.right = cursor;
    // The budget's ABORT comes back as the result, while the consumer's arrives through the
    // condition, pulsed by a delivery coroutine at some later time.
    if (prepare_chunk(buf, chunk, std::move(pre_item_items), interruptor) == continue_bool_t::ABORT ||
        abort_cond_->is_pulsed()) {
      return continue_bool_t::ABORT;
    }
  }
  return continue_bool_t::CONTINUE;
}

// Never reached, because before_leaf has every leaf skipped.
continue_bool_t backfill_item_preparer_t::visit_pair(scoped_key_value_t &&, signal_t *) { unreachable(); }

continue_bool_t backfill_item_preparer_t::visit_empty_tree(const btree_key_t *left_excl_or_null,
                                                           const btree_key_t *right_incl, signal_t *interruptor) {
  key_range_t::right_bound_t cursor = right_bound_after(left_excl_or_null);
  const key_range_t::right_bound_t limit = right_bound_after(right_incl);
  while (cursor != limit) {
    std::vector<backfill_item_t> items;
    if (take_pre_items(&cursor, limit, &items) == continue_bool_t::ABORT) {
      return continue_bool_t::ABORT;
    }
    // With no leaf there are no entries: such an item says that nothing exists in the pre-item's
    // range. It needs no leaf handle, and it is not charged to the budget.
    for (backfill_item_t &item : items) {
      loader_->queue_item(std::move(item), counted_t<counted_buf_lock_and_read_t>(), interruptor);
    }
    loader_->queue_empty_range(cursor, interruptor);
  }
  // The loop need not look at the condition, as the loader hands nothing over once it is pulsed.
  return abort_cond_->is_pulsed() ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
}

continue_bool_t backfill_item_preparer_t::take_pre_items(key_range_t::right_bound_t *cursor,
                                                         const key_range_t::right_bound_t &limit,
                                                         std::vector<backfill_item_t> *items_out) {
  key_range_t span;
  span.left = cursor->key();
  const continue_bool_t res =
      pre_item_producer_->take_pre_items(cursor, limit, [&](const backfill_pre_item_t &pre_item) {
        backfill_item_t item;
        item.range = pre_item.range;
        item.deletion_cutoff = repli_timestamp_t{0};
        items_out->push_back(std::move(item));
      });
  // The items collected so far are left unclipped here; both callers drop them on ABORT.
  if (res == continue_bool_t::ABORT) {
    return continue_bool_t::ABORT;
  }
  // A pre-item that reaches past the span is given again for the next span.
  span.right = *cursor;
  // Clipping waits until the call is over, because the span's right end is the new cursor. A
  // pre-item from b to t in a span from d to m becomes d to m, and the part from m on comes with
  // the next span.
  for (backfill_item_t &item : *items_out) {
    item.range = item.range.intersection(span);
  }
  return continue_bool_t::CONTINUE;
}

continue_bool_t backfill_item_preparer_t::prepare_chunk(const counted_t<counted_buf_lock_and_read_t> &buf,
                                                        const key_range_t &chunk,
                                                        std::vector<backfill_item_t> &&pre_item_items,
                                                        signal_t *interruptor) {
  const leaf_node_t *node = static_cast<const leaf_node_t *>(buf->read->get_data_read());
  const repli_timestamp_t leaf_recency = buf->lock.get_recency();
  const repli_timestamp_t cutoff = leaf::deletion_cutpoint_timestamp(sizer_, node, leaf_recency);

  // With reference 50, a cutoff of 40 means that no deletion after 50 has been forgotten, so
  // changes alone are enough. A cutoff of 60 leaves deletions between 50 and 60 unknown and leads
  // to the whole chunk below.
  if (cutoff <= reference_timestamp_) {
    // The leaf knows every change after the reference: the pre-items' ranges get their whole content, and every
    // other key changed since then an item of its own.
    for (backfill_item_t &item : pre_item_items) {
      item.range = item.range.intersection(chunk);
      item.deletion_cutoff = cutoff;
    }
    std::vector<backfill_item_t> single_key_items;
    leaf::visit_entries(sizer_, node, leaf_recency,
                        [&](const btree_key_t *key, repli_timestamp_t tstamp, const void *value_or_null) {
                          // The leaf may be split into several chunks, and each visit passes over
                          // all of its entries, so keys of other chunks are left out here.
                          if (!chunk.contains_key(key->contents, key->size)) {
                            return continue_bool_t::CONTINUE;
                          }
                          const bool changed = tstamp > reference_timestamp_;
                          // Stopping early is possible only without pre-items, since their ranges
                          // need the unchanged keys too. This ABORT ends just the visit of the
                          // leaf, not the scan.
                          if (!changed && pre_item_items.empty()) {
                            // Every older entry is older still.
                            return continue_bool_t::ABORT;
                          }
                          // A key inside a pre-item's range goes there, changed or not, and the
                          // return keeps it from also getting an item of its own. Items of a chunk
                          // therefore do not overlap.
                          for (backfill_item_t &item : pre_item_items) {
                            if (item.range.contains_key(key->contents, key->size)) {
                              item.pairs.push_back(make_entry(key, tstamp, value_or_null));
                              return continue_bool_t::CONTINUE;
                            }
                          }
                          if (changed) {
                            backfill_item_t item;
                            item.range = key_range_t(key_range_t::closed, key, key_range_t::closed, key);
                            // Cutoff 0 is right for a single key: the entry, be it a value or a
                            // deletion, tells all there is to know about the range.
                            item.deletion_cutoff = repli_timestamp_t{0};
                            item.pairs.push_back(make_entry(key, tstamp, value_or_null));
                            single_key_items.push_back(std::move(item));
                          }
                          return continue_bool_t::CONTINUE;
                        });

    auto left_key_less = [](const backfill_item_t &a, const backfill_item_t &b) { return a.range.left < b.range.left; };
    // The visit runs from the newest entry to the oldest, so both these items and the entries
    // inside the pre-items' items must be put in key order. The latter items are already in key
    // order themselves.
    std::sort(single_key_items.begin(), single_key_items.end(), left_key_less);
    for (backfill_item_t &item : pre_item_items) {
      std::sort(item.pairs.begin(), item.pairs.end(), entry_key_less);
    }
    std::vector<backfill_item_t> items;
    items.reserve(pre_item_items.size() + single_key_items.size());
    // The merge needs both inputs sorted by left end. A pre-item from c to h and changed keys b
    // and k come out as b, c to h, k.
    std::merge(std::make_move_iterator(pre_item_items.begin()), std::make_move_iterator(pre_item_items.end()),
               std::make_move_iterator(single_key_items.begin()), std::make_move_iterator(single_key_items.end()),
               std::back_inserter(items), left_key_less);

    for (backfill_item_t &item : items) {
      // Must come before queue_item, which moves the item away. An item that was cut but still
      // covers some keys is queued before the scan stops.
      const continue_bool_t charged = charge(&item, buf);
      if (!item.range.is_empty()) {
        loader_->queue_item(std::move(item), buf, interruptor);
      }
      if (charged == continue_bool_t::ABORT) {
        return continue_bool_t::ABORT;
      }
    }
    // Covers the unchanged keys after the last item. It is not reached when the budget ran out, as
    // the keys beyond the cut have not been sent.
    loader_->queue_empty_range(chunk.right, interruptor);
    return continue_bool_t::CONTINUE;
  }

  // The leaf has forgotten deletions that may matter: the whole chunk goes out as it is.
  backfill_item_t item;
  // The pre-items' items are not used here, because the chunk contains their ranges. No empty
  // range follows either, since this item itself reaches the chunk's right end.
  item.range = chunk;
  item.deletion_cutoff = cutoff;
  leaf::visit_entries(sizer_, node, leaf_recency,
                      [&](const btree_key_t *key, repli_timestamp_t tstamp, const void *value_or_null) {
                        if (chunk.contains_key(key->contents, key->size)) {
                          item.pairs.push_back(make_entry(key, tstamp, value_or_null));
                        }
                        return continue_bool_t::CONTINUE;
                      });
  std::sort(item.pairs.begin(), item.pairs.end(), entry_key_less);
  const continue_bool_t charged = charge(&item, buf);
  if (!item.range.is_empty()) {
    loader_->queue_item(std::move(item), buf, interruptor);
  }
  return charged;
}

// Relies on the entries being in ascending key order, since running out turns into a cut at one
// key. The budget may go below zero, but the first entry of a scan is always let through, so that
// a scan with a tiny budget still makes progress.
continue_bool_t backfill_item_preparer_t::charge(backfill_item_t *item,
                                                 const counted_t<counted_buf_lock_and_read_t> &buf) {
  memory_budget_->remaining_bytes -= static_cast<int32_t>(backfill_item_t::item_mem_size);
  if (memory_budget_->charged_any && memory_budget_->remaining_bytes < 0) {
    // Not even the fixed part fits: the item becomes empty, and the caller sees that and does not
    // queue it.
    item->restrict_to(key_range_t());
    return continue_bool_t::ABORT;
  }
  for (size_t i = 0; i < item->pairs.size(); ++i) {
    const backfill_item_t::entry_t &entry = item->pairs[i];
    int32_t size = static_cast<int32_t>(backfill_item_t::entry_mem_size);
    if (entry.value.has_value()) {
      // The size is asked for without copying the value, so the total equals what get_mem_size
      // gives once the values are loaded.
      size += loader_->item_consumer()->measure_value(buf_parent_t(&buf->lock),
                                                      backfill_item_loader_t::decode_value_address(*entry.value));
    }
    memory_budget_->remaining_bytes -= size;
    // Uses the flag as it was before this entry. With 500 bytes left and nothing charged, the item
    // brings the budget to -28 and a first entry with a 100-byte value to -408, yet it stays; the
    // second entry is cut off.
    const bool exhausted = memory_budget_->charged_any && memory_budget_->remaining_bytes < 0;
    memory_budget_->charged_any = true;
    if (exhausted) {
      // Only the keys below this entry's stay in the item.
      const store_key_t cut = entry.key;
      item->restrict_to(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, cut));
      return continue_bool_t::ABORT;
    }
  }
  guarantee(!item->get_range().is_empty());
  // Matters for an item without entries, which also counts as progress.
  memory_budget_->charged_any = true;
  return continue_bool_t::CONTINUE;
}

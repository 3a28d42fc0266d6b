// Backfill out of a store: the pre-items of the store's changes since each start point, and the items the other
// side lacks, each key range walked in passes of at most 100 consumer calls, every pass on a snapshot of its own.
// The adapters below sit between the store-level backfill interfaces and the tree's traversals: they count the
// calls of a pass, track how far the pass has come, hand the metainfo along with every item and copy row values out
// of the leaves as flat bytes.

#include "store/store_send_backfill.hpp"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "btree/backfill.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/wait_any.hpp"
#include "store/blob_wrapper.hpp"
#include "store/btree_store.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/store_backfill_exc.hpp"
#include "store/store_metainfo.hpp"

namespace {

// Consumer calls of one pass, after which the pass's snapshot is given up and a new pass starts.
constexpr int32_t CALLS_PER_PASS = 100;

key_range_t::right_bound_t left_bound_of(const key_range_t &range) { return key_range_t::right_bound_t(range.left); }

// The range from the threshold to the pair's right end.
key_range_t pass_range(const key_range_t::right_bound_t &threshold, const key_range_t &pair_range) {
  key_range_t range;
  range.left = threshold.key();
  range.right = pair_range.right;
  return range;
}

class limiting_btree_backfill_pre_item_consumer_t : public btree_backfill_pre_item_consumer_t {
 public:
  limiting_btree_backfill_pre_item_consumer_t(store_view_t::backfill_pre_item_consumer_t *inner,
                                              key_range_t::right_bound_t *threshold)
      : aborted(false), inner_(inner), remaining_(CALLS_PER_PASS), threshold_(threshold) {}

  continue_bool_t accept_pre_item(backfill_pre_item_t &&pre_item) override {
    --remaining_;
    *threshold_ = pre_item.range.right;
    aborted = inner_->accept_pre_item(pre_item) == continue_bool_t::ABORT;
    return aborted || remaining_ == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  continue_bool_t accept_empty_range(const key_range_t::right_bound_t &new_threshold) override {
    --remaining_;
    *threshold_ = new_threshold;
    aborted = inner_->accept_empty_range(new_threshold) == continue_bool_t::ABORT;
    return aborted || remaining_ == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  // The store-level consumer asked to stop.
  bool aborted;

 private:
  store_view_t::backfill_pre_item_consumer_t *inner_;
  int32_t remaining_;
  key_range_t::right_bound_t *threshold_;
};

class limiting_btree_backfill_item_consumer_t : public btree_backfill_item_consumer_t {
 public:
  limiting_btree_backfill_item_consumer_t(store_view_t::backfill_item_consumer_t *inner,
                                          key_range_t::right_bound_t *threshold,
                                          const region_map_t<binary_blob_t> *metainfo, block_size_t block_size)
      : remaining(CALLS_PER_PASS), inner_(inner), threshold_(threshold), metainfo_(metainfo), block_size_(block_size) {}

  continue_bool_t accept_item(backfill_item_t &&item) override {
    --remaining;
    *threshold_ = item.range.right;
    inner_->accept_item(*metainfo_, std::move(item));
    return remaining == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  continue_bool_t accept_empty_range(const key_range_t::right_bound_t &new_threshold) override {
    --remaining;
    *threshold_ = new_threshold;
    inner_->accept_empty_range(*metainfo_, new_threshold);
    return remaining == 0 ? continue_bool_t::ABORT : continue_bool_t::CONTINUE;
  }

  // The row's stored datum serialization, which the receiver decodes.
  void load_value(buf_parent_t leaf, const void *value_in_leaf, const signal_t *,
                  std::vector<char> *value_out) override {
    guarantee(!leaf.empty());
    blob_wrapper_t blob(block_size_, static_cast<char *>(const_cast<void *>(value_in_leaf)), QMO_BLOB_MAXREFLEN);
    buffer_group_t buffers;
    blob_acquisition_t acquisition;
    blob.expose_all(leaf, access_t::read, &buffers, &acquisition);
    value_out->resize(buffers.get_size());
    size_t copied = 0;
    for (size_t i = 0; i < buffers.num_buffers(); ++i) {
      const buffer_group_t::buffer_t buffer = buffers.get_buffer(i);
      memcpy(value_out->data() + copied, buffer.data, buffer.size);
      copied += buffer.size;
    }
    guarantee(copied == value_out->size());
  }

  int measure_value(buf_parent_t, const void *value_in_leaf) override {
    blob_wrapper_t blob(block_size_, static_cast<char *>(const_cast<void *>(value_in_leaf)), QMO_BLOB_MAXREFLEN);
    return static_cast<int>(blob.value_size());
  }

  int32_t remaining;

 private:
  store_view_t::backfill_item_consumer_t *inner_;
  key_range_t::right_bound_t *threshold_;
  const region_map_t<binary_blob_t> *metainfo_;
  block_size_t block_size_;
};

// The caller's pre-items as the item traversal reads them. A pre-item that does not reach into the span the cursor
// moved over, or that is empty, cannot have come from a sound producer: the traversal is stopped and the call
// refuses the input once the traversal has returned.
class pre_item_adapter_t : public btree_backfill_pre_item_producer_t {
 public:
  explicit pre_item_adapter_t(store_view_t::backfill_pre_item_producer_t *inner)
      : aborted(false), refused(false), inner_(inner) {}

  continue_bool_t take_pre_items(key_range_t::right_bound_t *cursor_inout, const key_range_t::right_bound_t &limit,
                                 const std::function<void(const backfill_pre_item_t &)> &callback) override {
    guarantee(!aborted && !refused);
    const key_range_t::right_bound_t start = *cursor_inout;
    std::vector<backfill_pre_item_t> pre_items;
    const continue_bool_t res = inner_->take_pre_items(
        cursor_inout, limit, [&](const backfill_pre_item_t &pre_item) { pre_items.push_back(pre_item); });
    if (res == continue_bool_t::ABORT) {
      aborted = true;
      return continue_bool_t::ABORT;
    }
    if (!sound(start, *cursor_inout, limit, pre_items)) {
      refused = true;
      *cursor_inout = start;
      return continue_bool_t::ABORT;
    }
    for (const backfill_pre_item_t &pre_item : pre_items) callback(pre_item);
    return continue_bool_t::CONTINUE;
  }

  bool skip_empty_range(const key_range_t &range) override {
    guarantee(!aborted && !refused);
    return inner_->skip_if_empty(range);
  }

  // The producer has no pre-items far enough yet.
  bool aborted;
  // The producer handed over what no sound producer does.
  bool refused;

 private:
  // The cursor moved forward within the limit, and every pre-item is non-empty, reaches into the span it moved
  // over and starts no earlier than the one before it.
  static bool sound(const key_range_t::right_bound_t &start, const key_range_t::right_bound_t &cursor,
                    const key_range_t::right_bound_t &limit, const std::vector<backfill_pre_item_t> &pre_items) {
    if (cursor < start || cursor > limit)
      return false;
    for (size_t i = 0; i < pre_items.size(); ++i) {
      const key_range_t &range = pre_items[i].range;
      if (range.is_empty() || !(range.right > start) || !(left_bound_of(range) < cursor) ||
          (i > 0 && range.left < pre_items[i - 1].range.left))
        return false;
    }
    return true;
  }

  store_view_t::backfill_pre_item_producer_t *inner_;
};

// The snapshotted superblock of one pass of the item scan, and the versions of the region as that snapshot's tree
// holds them. The versions live in memory beside the superblock, and every writer updates them as soon as it holds
// the superblock for write. Once the pass's read lock is a snapshot, the writers queued behind it go on, and they
// may run before the pass does (a backfill runs at the lowest priority): so the versions are read as soon as read
// access is granted and before the lock becomes a snapshot, when no writer can have changed them since.
region_map_t<binary_blob_t> acquire_pass_superblock(cache_connection_t *conn, alt::cache_account_t *account,
                                                    store_metainfo_map_t *metainfo, const region_t &region,
                                                    std::unique_ptr<real_superblock_t> *superblock_out,
                                                    std::unique_ptr<txn_t> *txn_out) {
  txn_out->reset(new txn_t(conn, read_access));
  (*txn_out)->set_account(account);
  acquire_superblock(txn_out->get(), access_t::read, superblock_out);
  region_map_t<binary_blob_t> versions = metainfo->get(superblock_out->get(), region);
  (*superblock_out)->get()->snapshot_children();
  return versions;
}

bool is_exceeded(const backfill_memory_budget_t *budget) { return budget->charged_any && budget->remaining_bytes < 0; }

}  // namespace

backfill_work_list_t make_backfill_work_list(const region_t &store_region,
                                             const region_map_t<state_timestamp_t> &start_point) {
  backfill_work_list_t work;
  bool homogeneous = true;
  start_point.visit([&](const region_t &region, const state_timestamp_t &timestamp) {
    if (region.beg != store_region.beg || region.end != store_region.end) {
      homogeneous = false;
      return;
    }
    work.emplace_back(region.inner, timestamp.to_repli_timestamp());
  });
  if (!homogeneous)
    throw backfill_data_exc_t("The backfill's start point does not cover the store's hash range.");
  std::sort(work.begin(), work.end(), [](const auto &a, const auto &b) { return a.first.left < b.first.left; });
  for (size_t i = 1; i < work.size(); ++i) {
    if (work[i - 1].first.overlaps(work[i].first))
      throw backfill_data_exc_t("The key ranges of the backfill's start point overlap.");
  }
  return work;
}

continue_bool_t store_t::produce_backfill_pre_items(const region_map_t<state_timestamp_t> &start_point,
                                                    backfill_pre_item_consumer_t *pre_item_consumer,
                                                    const signal_t *interruptor) {
  const backfill_work_list_t work = make_backfill_work_list(get_region(), start_point);
  for (const auto &pair : work) {
    key_range_t::right_bound_t threshold = left_bound_of(pair.first);
    while (threshold != pair.first.right) {
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      acquire_superblock_for_backfill(general_cache_conn.get(), btree->backfill_account.get(), &superblock, &txn);
      const qmo_value_sizer_t sizer(cache->max_block_size());
      limiting_btree_backfill_pre_item_consumer_t limiter(pre_item_consumer, &threshold);
      wait_any_t pass_interruptor(interruptor);
      const continue_bool_t res =
          btree_send_backfill_pre(superblock.get(), release_superblock_t::RELEASE, &sizer,
                                  pass_range(threshold, pair.first), pair.second, &limiter, &pass_interruptor);
      guarantee(threshold <= pair.first.right);
      if (limiter.aborted) {
        guarantee(res == continue_bool_t::ABORT);
        return continue_bool_t::ABORT;
      }
      if (res == continue_bool_t::CONTINUE)
        guarantee(threshold == pair.first.right);
    }
  }
  return continue_bool_t::CONTINUE;
}

continue_bool_t store_t::produce_backfill_items(const region_map_t<state_timestamp_t> &start_point,
                                                backfill_pre_item_producer_t *pre_item_producer,
                                                backfill_item_consumer_t *item_consumer,
                                                backfill_memory_budget_t *memory_budget, const signal_t *interruptor) {
  const backfill_work_list_t work = make_backfill_work_list(get_region(), start_point);
  for (const auto &pair : work) {
    key_range_t::right_bound_t threshold = left_bound_of(pair.first);
    while (threshold != pair.first.right) {
      std::unique_ptr<txn_t> txn;
      std::unique_ptr<real_superblock_t> superblock;
      const region_map_t<binary_blob_t> metainfo_copy =
          acquire_pass_superblock(general_cache_conn.get(), btree->backfill_account.get(), metainfo.get(),
                                  region_t(pair.first), &superblock, &txn);
      const qmo_value_sizer_t sizer(cache->max_block_size());
      pre_item_producer->rewind_to(threshold);
      pre_item_adapter_t pre_item_adapter(pre_item_producer);
      limiting_btree_backfill_item_consumer_t limiter(item_consumer, &threshold, &metainfo_copy,
                                                      cache->max_block_size());
      wait_any_t pass_interruptor(interruptor);
      const continue_bool_t res = btree_produce_backfill_items(
          superblock.get(), release_superblock_t::RELEASE, &sizer, pass_range(threshold, pair.first), pair.second,
          &pre_item_adapter, &limiter, memory_budget, &pass_interruptor);
      if (pre_item_adapter.refused) {
        throw backfill_data_exc_t(
            "A backfill pre-item is empty, out of order or outside the span it was handed over for.");
      }
      if (res == continue_bool_t::ABORT && is_exceeded(memory_budget))
        return continue_bool_t::ABORT;
      if (pre_item_adapter.aborted) {
        guarantee(res == continue_bool_t::ABORT);
        return continue_bool_t::ABORT;
      }
      guarantee((limiter.remaining == 0) == (res == continue_bool_t::ABORT));
      guarantee(threshold == pair.first.right || res == continue_bool_t::ABORT);
    }
  }
  return continue_bool_t::CONTINUE;
}

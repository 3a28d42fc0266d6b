// The queues of the indexes under construction and the index superblocks that writers hold: every writer of index
// trees takes the queue lock in the order in which it got the secondary-index block, updates the built indexes and
// pushes each report to the queues whose range holds the report's key.

#include <algorithm>

#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/signal.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk_queue/disk_backed_queue_wrapper.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_index_update.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_store.hpp"

// Pushes one access object with a write-locked superblock for each index in the block, or just for
// the requested ids. The result is true only when every requested id was found: asked for two ids
// of which the block lists one, found is 1 against a size of 2 and the call returns false, with
// the one found index still in the output.
bool store_t::open_sindex_superblocks_for_write(const std::optional<std::set<uuid_u>> &sindexes_to_acquire,
                                                buf_lock_t *sindex_block, sindex_access_vector_t *sindex_sbs_out) {
  secondary_index_map_t sindexes;
  read_secondary_indexes(sindex_block, &sindexes);
  size_t found = 0;
  for (const auto &pair : sindexes) {
    if (sindexes_to_acquire.has_value() && sindexes_to_acquire->count(pair.second.id) == 0)
      continue;
    ++found;
    // The superblock is acquired through the index block, so the caller must still hold that block
    // here and may release it only after this call.
    buf_lock_t superblock_lock(sindex_block, pair.second.superblock, access_t::write);
    auto slice_it = secondary_index_slices.find(pair.second.id);
    guarantee(slice_it != secondary_index_slices.end());
    sindex_sbs_out->push_back(std::make_unique<sindex_access_t>(
        slice_it->second.get(), pair.first, pair.second, sindex_descriptions.get(pair.second.definition),
        std::make_unique<sindex_superblock_t>(std::move(superblock_lock))));
  }
  return !sindexes_to_acquire.has_value() || found == sindexes_to_acquire->size();
}

bool store_t::open_sindex_superblocks_for_write(buf_lock_t *sindex_block, sindex_access_vector_t *sindex_sbs_out) {
  return open_sindex_superblocks_for_write(std::nullopt, sindex_block, sindex_sbs_out);
}

// Takes a place in line for the queue lock only once write access to the index block has been
// granted, so places follow the order of that block. On return the lock may still be pending; the
// methods that take the acquisition wait for it.
void store_t::enter_sindex_queue_lock(buf_lock_t *sindex_block, rwlock_in_line_t *acq_out) {
  guarantee(!sindex_block->empty());
  guarantee(sindex_block->access() == access_t::write);
  sindex_block->write_acq_signal()->wait_lazily_unordered();
  *acq_out = rwlock_in_line_t(&sindex_queue_lock, access_t::write);
}

void store_t::add_sindex_queue(sindex_queue_t *disk_backed_queue, const key_range_t &construction_range,
                               rwlock_in_line_t *acq) {
  guarantee(acq->access() == access_t::write);
  acq->write_signal()->wait_lazily_unordered();
  // The pointer is a queue's identity: if it were registered twice, one removal would leave the
  // other entry behind.
  for (const sindex_queue_entry_t &q : sindex_queues) {
    guarantee(q.queue != disk_backed_queue);
  }
  sindex_queues.push_back(sindex_queue_entry_t{construction_range, disk_backed_queue});
}

void store_t::remove_sindex_queue(sindex_queue_t *disk_backed_queue, rwlock_in_line_t *acq) {
  guarantee(acq->access() == access_t::write);
  acq->write_signal()->wait_lazily_unordered();
  auto it = std::find_if(sindex_queues.begin(), sindex_queues.end(),
                         [&](const sindex_queue_entry_t &q) { return q.queue == disk_backed_queue; });
  if (it == sindex_queues.end())
    unreachable();
  sindex_queues.erase(it);
}

// Takes its own place in the queue lock without going through the index block, which is accepted
// only while the store drains.
void store_t::remove_sindex_queue_while_draining(sindex_queue_t *disk_backed_queue) {
  guarantee(drainer.is_draining());
  rwlock_in_line_t acq(&sindex_queue_lock, access_t::write);
  remove_sindex_queue(disk_backed_queue, &acq);
}

void store_t::push_to_sindex_queues(const qmo_modification_report_t &mod_report, rwlock_in_line_t *acq) {
  guarantee(acq->access() == access_t::write);
  acq->write_signal()->wait_lazily_unordered();
  for (const sindex_queue_entry_t &q : sindex_queues) {
    if (q.range.contains_key(mod_report.primary_key))
      q.queue->push(mod_report);
  }
}

void store_t::push_to_sindex_queues(const std::vector<qmo_modification_report_t> &mod_reports,
                                    rwlock_in_line_t *acq) {
  // The reports share one acquisition, so each queue receives them in vector order.
  for (const qmo_modification_report_t &mod_report : mod_reports) {
    push_to_sindex_queues(mod_report, acq);
  }
}

void store_t::apply_reports_to_sindexes(txn_t *txn, buf_lock_t *sindex_block,
                                        const std::vector<qmo_modification_report_t> &mod_reports,
                                        bool release_sindex_block) {
  // The place in line is taken while the index block is still held; releasing the block first
  // would let a later writer get ahead. It is kept until the reports are pushed.
  rwlock_in_line_t acq;
  enter_sindex_queue_lock(sindex_block, &acq);
  {
    // This scope drops the index superblocks before the pushes, which may have to wait for the
    // queue lock.
    sindex_access_vector_t sindexes;
    open_sindex_superblocks_for_write(sindex_block, &sindexes);
    if (release_sindex_block)
      sindex_block->reset_buf_lock();
    const qmo_live_deletion_context_t deletion_context;
    cond_t never_pulsed;
    for (const qmo_modification_report_t &mod_report : mod_reports) {
      update_all_indexes(sindexes, &mod_report, txn, &deletion_context, &never_pulsed);
    }
  }
  push_to_sindex_queues(mod_reports, &acq);
}

// The construction loop of a new secondary index and its passes: queue registration, the chunk of rows, and the
// drain of the queued reports together with the stored range still to build.

#include "store/store_sindex_post_construction.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/serializer_file_path.hpp"
#include "base/time.hpp"
#include "btree/sindex_block.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/queue/passive_producer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/wait_any.hpp"
#include "disk_queue/disk_backed_queue_wrapper.hpp"
#include "query/key_distribution_progress.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_index_update.hpp"
#include "store/btree_key_distribution.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_post_construct.hpp"
#include "store/btree_value_sizer.hpp"

namespace {

// The whole construction runs below ordinary work.
constexpr int POST_CONSTRUCTION_PRIORITY = -2;

// The store's key distribution as its distribution reads give it, thinned to the result limit.
class store_key_distribution_t : public key_distribution_reader_t {
 public:
  explicit store_key_distribution_t(store_t *store) : store_(store) {}

  std::map<store_key_t, uint64_t> read_key_distribution(int max_depth, size_t result_limit,
                                                        signal_t *interruptor) override {
    read_token_t token;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    store_->open_superblock_for_read(&token, &txn, &superblock, interruptor, true);
    distribution_read_response_t response;
    ::read_key_distribution(max_depth, store_key_t::min(), superblock.get(), &response);
    const size_t step = result_limit == 0 ? 1 : (response.counts_by_key.size() + result_limit - 1) / result_limit;
    std::map<store_key_t, uint64_t> counts;
    size_t i = 0;
    auto kept = counts.end();
    for (const auto &[key, count] : response.counts_by_key) {
      if (i++ % step == 0)
        kept = counts.emplace(key, 0).first;
      kept->second += static_cast<uint64_t>(std::max<int64_t>(count, 0));
    }
    return counts;
  }

 private:
  store_t *store_;
};

// Pulses a condition when the queue's availability changes, for as long as it is installed.
class on_availability_t : public availability_callback_t {
 public:
  explicit on_availability_t(store_t::sindex_queue_t *queue) : queue_(queue) {
    queue_->availability()->set_callback(this);
  }
  ~on_availability_t() override { queue_->availability()->unset_callback(); }
  on_availability_t(const on_availability_t &) = delete;
  on_availability_t &operator=(const on_availability_t &) = delete;

  void on_source_availability_changed() override { changed_.pulse_if_not_already_pulsed(); }
  const signal_t *changed() const { return &changed_; }

 private:
  store_t::sindex_queue_t *queue_;
  cond_t changed_;
};

// The write transaction of a pass's end: a write token's turn, the superblock and, below it, the secondary-index
// block for write (the superblock is released once the block is held).
struct sindex_block_write_t {
  sindex_block_write_t(store_t *store, int expected_change_count, write_durability_t durability,
                       const signal_t *interruptor) {
    store->open_sindex_block_for_write(expected_change_count, durability, interruptor, &txn, &sindex_block);
  }

  std::unique_ptr<txn_t> txn;
  buf_lock_t sindex_block;
};

// Holds the index-queue lock for write.
void enter_sindex_queue_lock_for_write(store_t *store, buf_lock_t *sindex_block, rwlock_in_line_t *acq) {
  store->enter_sindex_queue_lock(sindex_block, acq);
  guarantee(acq->access() == access_t::write);
  acq->write_signal()->wait_lazily_unordered();
}

// Takes the queued reports oldest first, waiting while the next ones are still coming back from the queue's file,
// and applies those of keys the pass has already built.
void drain_queue(store_t::sindex_queue_t *queue, const key_range_t &construction_range,
                 const store_t::sindex_access_vector_t &sindexes, txn_t *txn, const signal_t *interruptor) {
  const qmo_noop_deletion_context_t deletion_context;
  while (queue->size() > 0) {
    if (interruptor->is_pulsed())
      throw interrupted_exc_t();
    while (!queue->availability()->get()) {
      on_availability_t on_availability(queue);
      wait_interruptible(on_availability.changed(), interruptor);
    }
    const qmo_modification_report_t report = queue->pop();
    // A later pass reads rows of the range still to build as they then are.
    if (construction_range.contains_key(report.primary_key))
      continue;
    // An interruption here leaves the report unapplied and the stored range as it was (the store is closing): the
    // next opening clears that range of the index and builds it again.
    update_all_indexes(sindexes, &report, txn, &deletion_context, interruptor);
  }
}

// Deregisters an interrupted pass's queue: at once when the store is shutting down, else under the index-queue
// lock in a transaction of its own.
void deregister_interrupted_queue(store_t *store, store_t::sindex_queue_t *queue) {
  if (store->drainer.is_draining()) {
    store->remove_sindex_queue_while_draining(queue);
    return;
  }
  cond_t non_interruptor;
  sindex_block_write_t write(store, 2, write_durability_t::hard, &non_interruptor);
  rwlock_in_line_t acq;
  enter_sindex_queue_lock_for_write(store, &write.sindex_block, &acq);
  store->remove_sindex_queue(queue, &acq);
}

}  // namespace

namespace qmo_protocol {

void post_construct_and_drain_queue(auto_drainer_t::lock_t store_keepalive, const uuid_u &sindex_id,
                                    key_range_t *construction_range, int64_t max_pkeys_to_construct, store_t *store,
                                    std::unique_ptr<store_t::sindex_queue_t> mod_queue) {
  const signal_t *interruptor = store_keepalive.get_drain_signal();
  store_t::sindex_queue_t *queue = mod_queue.get();
  try {
    const std::set<uuid_u> sindexes_to_build{sindex_id};
    construct_index_range(
        store, sindexes_to_build, construction_range,
        [&](int64_t rows) {
          return rows >= max_pkeys_to_construct || queue->size() > POST_CONSTRUCTION_MAX_QUEUED_REPORTS;
        },
        interruptor);

    sindex_block_write_t write(store, static_cast<int>(queue->size() + 2), write_durability_t::hard, interruptor);
    store_t::sindex_access_vector_t sindexes;
    if (!store->open_sindex_superblocks_for_write(sindexes_to_build, &write.sindex_block, &sindexes))
      throw interrupted_exc_t();
    for (std::unique_ptr<store_t::sindex_access_t> &access : sindexes)
      access->sindex.pending_construction_range = *construction_range;

    rwlock_in_line_t acq;
    enter_sindex_queue_lock_for_write(store, &write.sindex_block, &acq);
    // No write can push into the queue any more: its content is final.
    drain_queue(queue, *construction_range, sindexes, write.txn.get(), interruptor);
    store->set_sindex_remaining_range(sindex_id, &write.sindex_block, *construction_range);
    store->remove_sindex_queue(queue, &acq);
  } catch (const interrupted_exc_t &) {
    deregister_interrupted_queue(store, queue);
  }
}

}  // namespace qmo_protocol

void start_sindex_post_construction(const uuid_u &sindex_id, const key_range_t &construction_range, store_t *store,
                                    auto_drainer_t::lock_t store_keepalive) {
  with_priority_t priority(POST_CONSTRUCTION_PRIORITY);
  // Backfills into the store wait until the construction has ended; the place itself is never waited for.
  rwlock_in_line_t postcon_place(&store->postcon_lock, access_t::write);
  wait_any_t interruptor(store_keepalive.get_drain_signal());

  double progress = 0;
  bool progress_recorded = false;
  try {
    store_key_distribution_t distribution_reader(store);
    const distribution_progress_t distribution(&distribution_reader, &interruptor);
    progress = distribution.estimate_progress(construction_range.left);
    const bool inserted =
        store->sindex_progress.emplace(sindex_id, std::make_pair(current_microtime(), &progress)).second;
    guarantee(inserted, "value to be inserted already exists. don't do that.");
    progress_recorded = true;

    const qmo_value_sizer_t sizer(store->get_cache()->max_block_size());
    const qmo_noop_deletion_context_t deletion_context;
    store->clear_sindex_entries(sindex_id, &sizer, &deletion_context, construction_range, &interruptor);

    const std::string queue_file_name = "post_construction_" + uuid_to_str(generate_uuid());
    key_range_t remaining = construction_range;
    while (!remaining.is_empty()) {
      sindex_block_write_t write(store, 1, write_durability_t::soft, &interruptor);
      auto queue = std::make_unique<store_t::sindex_queue_t>(
          store->get_io_backender(), serializer_file_path_t(store->get_base_path(), queue_file_name),
          store->get_perfmon_collection(), POST_CONSTRUCTION_QUEUE_MEMORY);
      secondary_index_t sindex;
      if (!lookup_secondary_index(&write.sindex_block, sindex_id, &sindex) || sindex.being_deleted)
        break;
      {
        rwlock_in_line_t acq;
        enter_sindex_queue_lock_for_write(store, &write.sindex_block, &acq);
        store->add_sindex_queue(queue.get(), remaining, &acq);
      }
      write.sindex_block.reset_buf_lock();
      write.txn.reset();

      qmo_protocol::post_construct_and_drain_queue(store_keepalive, sindex_id, &remaining,
                                                   POST_CONSTRUCTION_ROWS_PER_PASS, store, std::move(queue));
      progress = distribution.estimate_progress(remaining.left);
    }
  } catch (const interrupted_exc_t &) {
    // The store is shutting down; the stored range resumes the construction when it is opened again.
  }
  if (progress_recorded)
    store->sindex_progress.erase(sindex_id);
}

// The LBA index of a log-structured store and the garbage collection of its shards.

#include "serializer/log/lba/lba_list.hpp"

#include <string.h>

#include <limits>
#include <set>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "disk/file.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/lba/disk_structure.hpp"
#include "serializer/log/stats.hpp"

namespace {

// The I/O priority of garbage collection.
constexpr int32_t GC_IO_PRIORITY = 8;
// Ids walked between two syncs of a collection.
constexpr uint64_t GC_STEP_IDS = 8192;
// A shard's full extents must take at least this many bytes before it is collected.
constexpr uint64_t GC_MIN_LISTED_BYTES = 0x40000;
// Ids of one shard that fall between consecutive ids of the shard.
constexpr uint64_t SHARD_STRIDE = LBA_SHARD_FACTOR;

// Block 13 belongs to shard 1, since 13 % 4 is 1. gc steps through a shard's ids with the same
// factor, so both must agree on which shard holds an id.
int shard_of(block_id_t block) { return static_cast<int>(block % LBA_SHARD_FACTOR); }

// Counts down shard syncs and tells the list's caller after the last one; deletes itself then.
class outstanding_sync_t : public lba_disk_structure_t::sync_callback_t {
 public:
  outstanding_sync_t(int shards, lba_list_t::sync_callback_t *cb) : remaining_(shards + 1), cb_(cb) {}
  void on_lba_disk_structure_sync() override {
    // cb_ is copied out because the members are gone after the delete. The callback runs last,
    // when nothing of this object is in use any more.
    if (--remaining_ == 0) {
      lba_list_t::sync_callback_t *cb = cb_;
      delete this;
      cb->on_lba_sync();
    }
  }

 private:
  // One more than the shards still syncing, until every sync has been started.
  int remaining_;
  lba_list_t::sync_callback_t *const cb_;
};

// A shard sync that a coroutine waits for.
class shard_sync_cond_t : public lba_disk_structure_t::sync_callback_t {
 public:
  // Waiters keep this object on their own stack, so they must not leave its scope before the pulse
  // has come.
  void on_lba_disk_structure_sync() override { done.pulse(); }
  cond_t done;
};

}  // namespace

lba_list_t::lba_list_t(extent_manager_t *em, const write_metablock_fun_t &write_metablock_fun)
    : write_metablock_fun_(write_metablock_fun),
      em_(em),
      state_(state_unstarted),
      file_(nullptr),
      inline_lba_entries_count_(0) {
  for (bool &active : gc_active_) active = false;
  memset(inline_lba_entries_, 0, sizeof(inline_lba_entries_));
}

lba_list_t::~lba_list_t() {
  // The coroutines of load and gc hold a bare pointer to this list, so it must not go away while
  // one of them may still run.
  guarantee(state_ == state_unstarted || state_ == state_shut_down, "the LBA index destroyed while in use");
}

// Describes an empty index: no shard has an extent and the inline area holds no entries. Absent
// extents are marked with -1, because the 0 left by memset would read as a position in the file.
void lba_list_t::fill_initial_metablock(lba_metablock_mixin_t *mb) {
  memset(mb, 0, sizeof(*mb));
  for (lba_shard_record_t &shard : mb->shards) {
    shard.current_extent_offset = -1;
    shard.current_extent_entry_count = 0;
    shard.superblock_offset = -1;
    shard.superblock_entry_count = 0;
  }
  mb->inline_lba_entries_count = 0;
}

// Returns true without calling cb when no shard has extents to read. Otherwise it returns false
// and a coroutine calls cb after the load.
bool lba_list_t::start_existing(file_t *file, lba_metablock_mixin_t *last_metablock, ready_callback_t *cb) {
  guarantee(state_ == state_unstarted);
  file_ = file;
  gc_io_account_.reset(new file_account_t(file, GC_IO_PRIORITY, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS));
  state_ = state_loading;

  // The count comes from disk and bounds the replay loop, so one that is too large would make
  // apply_inline_entries read past the array.
  guarantee(last_metablock->inline_lba_entries_count <=
            (static_cast<int32_t>(((4 * 1024LL) - 512) / sizeof(lba_entry_t))));
  // A negative count would pass the check above, replay nothing, and later make set_block_info
  // write in front of the array.
  guarantee(last_metablock->inline_lba_entries_count >= 0, "negative inline LBA entry count %d",
            static_cast<int>(last_metablock->inline_lba_entries_count));
  inline_lba_entries_count_ = last_metablock->inline_lba_entries_count;
  memcpy(inline_lba_entries_, last_metablock->inline_lba_entries, sizeof(inline_lba_entries_));

  bool needs_reads = false;
  for (const lba_shard_record_t &record : last_metablock->shards) {
    needs_reads = needs_reads || lba_disk_structure_t::record_has_extents(&record);
  }
  if (!needs_reads) {
    for (std::unique_ptr<lba_disk_structure_t> &ds : disk_structures_) ds.reset(new lba_disk_structure_t(em_, file_));
    apply_inline_entries();
    state_ = state_ready;
    return true;
  }

  // The metablock may be gone once this returns.
  std::shared_ptr<lba_shard_record_t[]> records(new lba_shard_record_t[LBA_SHARD_FACTOR]);
  memcpy(records.get(), last_metablock->shards, sizeof(last_metablock->shards));
  // The lambda shares ownership of the copied records, which keeps them alive until load has
  // returned.
  coro_t::spawn_sometime([this, records, cb]() { load(records.get(), cb); });
  return false;
}

void lba_list_t::load(const lba_shard_record_t *records, ready_callback_t *cb) {
  pmap(LBA_SHARD_FACTOR,
       [&](int64_t i) { disk_structures_[i].reset(new lba_disk_structure_t(em_, file_, &records[i])); });
  // The shards can be replayed side by side into one index, because an id's entries are all in one
  // shard and their order matters only within it.
  pmap(LBA_SHARD_FACTOR, [&](int64_t i) { disk_structures_[i]->read_entries_into(&in_memory_index_); });
  // Inline entries are replayed last: they had not yet been moved to a shard when the metablock
  // was written, so they must win over what the extents say.
  apply_inline_entries();
  state_ = state_ready;
  cb->on_lba_ready();
}

void lba_list_t::apply_inline_entries() {
  // Goes from oldest to newest, so for an id that occurs twice the later entry stays.
  for (int32_t i = 0; i < inline_lba_entries_count_; ++i) lba_replay_entry(&in_memory_index_, &inline_lba_entries_[i]);
}

int64_t lba_list_t::get_block_offset(block_id_t block) { return in_memory_index_.get_block_offset(block); }

repli_timestamp_t lba_list_t::get_block_recency(block_id_t block) { return in_memory_index_.get_block_recency(block); }

uint32_t lba_list_t::get_ser_block_size(block_id_t block) { return in_memory_index_.get_ser_block_size(block); }

block_id_t lba_list_t::end_block_id() { return in_memory_index_.end_block_id(); }

block_id_t lba_list_t::end_aux_block_id() { return in_memory_index_.end_aux_block_id(); }

// Updates memory first, so lookups see the change at once, and then logs it. With a full inline
// area the call moves all the entries to their shards and leaves just the new one inline.
void lba_list_t::set_block_info(block_id_t block, repli_timestamp_t recency, int64_t offset, uint32_t ser_block_size,
                                file_account_t *io_account, extent_transaction_t *txn) {
  guarantee(ser_block_size <= std::numeric_limits<uint16_t>::max());
  in_memory_index_.set_block_info(block, recency, offset, ser_block_size);
  if (inline_lba_entries_count_ == LBA_INLINE_ENTRIES) {
    // Array order is the order of the writes. Keeping it means that two entries for one id reach
    // their shard with the newer one last.
    for (const lba_entry_t &e : inline_lba_entries_) {
      disk_structures_[shard_of(e.block_id)]->add_entry(e, io_account, txn);
    }
    inline_lba_entries_count_ = 0;
  }
  inline_lba_entries_[inline_lba_entries_count_] = lba_entry_t::make(block, recency, offset, ser_block_size);
  ++inline_lba_entries_count_;
}

// Covers only entries already appended to shards. Those still in the inline area become durable
// with the metablock that fill_metablock prepares.
void lba_list_t::write_outstanding(file_account_t *io_account, sync_callback_t *cb) {
  outstanding_sync_t *waiter = new outstanding_sync_t(LBA_SHARD_FACTOR, cb);
  for (std::unique_ptr<lba_disk_structure_t> &ds : disk_structures_) ds->sync(io_account, waiter);
  // Gives up the extra count. With four shards the counter starts at 5, so shards that finish
  // inside the loop cannot bring it to zero and delete the waiter while the loop still uses it.
  waiter->on_lba_disk_structure_sync();
}

void lba_list_t::fill_metablock(lba_metablock_mixin_t *mb) {
  memset(mb, 0, sizeof(*mb));
  for (int i = 0; i < LBA_SHARD_FACTOR; ++i) disk_structures_[i]->fill_record(&mb->shards[i]);
  mb->inline_lba_entries_count = inline_lba_entries_count_;
  // Copies just the entries in use. Slots beyond the count may still hold entries that have moved
  // to shards, and they stay zero in the metablock.
  memcpy(mb->inline_lba_entries, inline_lba_entries_, sizeof(lba_entry_t) * inline_lba_entries_count_);
}

bool lba_list_t::should_gc(int shard) const {
  if (gc_active_[shard] || state_ != state_ready)
    return false;
  const lba_disk_structure_t *ds = disk_structures_[shard].get();
  if (!ds->has_superblock_extent())
    return false;
  const uint64_t listed = ds->listed_extent_count();
  // Also turns away a shard with no listed extents, so the capacity below is not zero when it is
  // used as a divisor.
  if (listed * em_->extent_size < GC_MIN_LISTED_BYTES)
    return false;
  const uint64_t capacity = (em_->extent_size / sizeof(lba_entry_t) - 1) * listed;
  // Counts ids below the two range ends, deleted ones included, so it tends to overstate the live
  // entries and delay a collection. With 100000 normal and 20000 aux ids a shard has 25000 + 5000
  // = 30000. Against a capacity of 65532 that is about 0.46 and the shard is collected; against
  // 49149 it is about 0.61 and it is left alone.
  const uint64_t ids = (in_memory_index_.end_aux_block_id() - FIRST_AUX_BLOCK_ID) / LBA_SHARD_FACTOR +
                       in_memory_index_.end_block_id() / LBA_SHARD_FACTOR;
  return static_cast<double>(ids) / static_cast<double>(capacity) <= 0.5;
}

void lba_list_t::consider_gc() {
  for (int i = 0; i < LBA_SHARD_FACTOR; ++i) {
    if (!should_gc(i))
      continue;
    // Set here and not in the coroutine, which starts later: a second call in between would
    // otherwise start another collection of the same shard.
    gc_active_[i] = true;
    // Taken before the spawn, so that shutdown also waits for a collection that has not begun to
    // run.
    auto_drainer_t::lock_t lock(&drainer_);
    coro_t::spawn_sometime([this, i, lock = std::move(lock)]() mutable {
      with_priority_t priority(min_message_priority);
      gc(i, std::move(lock));
    });
  }
}

bool lba_list_t::is_any_gc_active() const {
  for (bool active : gc_active_) {
    if (active)
      return true;
  }
  return false;
}

bool lba_list_t::gc_step_boundary(int shard, std::vector<std::unique_ptr<extent_transaction_t>> *txns) {
  // The transaction is ended but not committed. It stays in txns until gc has a metablock on disk
  // that no longer needs the extents released under it.
  em_->end_transaction(txns->back().get());
  shard_sync_cond_t synced;
  disk_structures_[shard]->sync(gc_io_account_.get(), &synced);
  synced.done.wait_lazily_unordered();
  txns->emplace_back(new extent_transaction_t());
  // Begun even when the collection is about to stop, because gc expects an open transaction at the
  // back of txns on both outcomes.
  em_->begin_transaction(txns->back().get());
  return state_ != state_gc_shutting_down;
}

bool lba_list_t::gc_walk(int shard, block_id_t first, bool aux, uint64_t *walked,
                         std::vector<std::unique_ptr<extent_transaction_t>> *txns) {
  // Index writes go on while the walk waits, so the end is read afresh at every step.
  auto end = [&]() { return aux ? in_memory_index_.end_aux_block_id() : in_memory_index_.end_block_id(); };
  block_id_t id = first;
  while (id < end()) {
    const block_id_t next_used = in_memory_index_.next_possibly_used(id);
    if (next_used != id) {
      // Every id up to the next allocated page has no image: count them as walked without visiting them. Where
      // that passes step boundaries, one step boundary does what all of them would.
      const block_id_t range_end = end();
      const bool to_end = next_used == NULL_BLOCK_ID || next_used >= range_end;
      const block_id_t target = to_end ? range_end : next_used;
      // Rounds up to whole strides so that the walk stays on this shard's ids. From id 5 to target
      // 16384 it gives (16379 + 3) / 4 = 4095, and 5 + 4095 * 4 = 16385 is the shard's first id
      // past the target.
      const uint64_t skipped = (target - id + SHARD_STRIDE - 1) / SHARD_STRIDE;
      const uint64_t before = *walked;
      *walked += skipped;
      // Compares step numbers, since a jump can pass a multiple without landing on it: from 8000
      // to 12095 the quotient goes from 0 to 1.
      if (*walked / GC_STEP_IDS != before / GC_STEP_IDS && !gc_step_boundary(shard, txns))
        return false;
      // Ids added while the boundary waited need no copy: their entries are appended after gc
      // chose the extents to drop.
      if (to_end)
        return true;
      id += skipped * SHARD_STRIDE;
      continue;
    }
    const int64_t offset = in_memory_index_.get_block_offset(id);
    // A deleted id gets no entry. If its deletion is dropped with the old extents, so are the
    // older entries that it overrode.
    if (offset >= 0) {
      const lba_entry_t entry = lba_entry_t::make(id, in_memory_index_.get_block_recency(id), offset,
                                                  in_memory_index_.get_ser_block_size(id));
      disk_structures_[shard]->add_entry(entry, gc_io_account_.get(), txns->back().get());
    }
    ++*walked;
    if (*walked % GC_STEP_IDS == 0 && !gc_step_boundary(shard, txns))
      return false;
    // Tests the distance instead of adding first, so id cannot wrap near the top of its type. With
    // an end of 100, id 96 stops here and id 95 goes on to 99.
    if (end() - id <= SHARD_STRIDE)
      break;
    id += SHARD_STRIDE;
  }
  return true;
}

void lba_list_t::gc(int shard, auto_drainer_t::lock_t lock) {
  ++em_->stats->pm_serializer_lba_gcs.get();

  std::vector<std::unique_ptr<extent_transaction_t>> txns;
  txns.emplace_back(new extent_transaction_t());
  em_->begin_transaction(txns.back().get());

  lba_disk_structure_t *ds = disk_structures_[shard].get();
  // A copy taken before anything is appended. Extents that fill up during the walk hold fresh
  // entries and must not be dropped with these.
  const std::set<lba_disk_extent_t *> old_extents = ds->listed_extents();

  const uint64_t end_id = in_memory_index_.end_block_id();
  const uint64_t aux_end_id = in_memory_index_.end_aux_block_id();
  guarantee(aux_end_id >= end_id);

  uint64_t walked = 0;
  const bool completed = gc_walk(shard, static_cast<block_id_t>(shard), false, &walked, &txns) &&
                         gc_walk(shard, FIRST_AUX_BLOCK_ID + static_cast<block_id_t>(shard), true, &walked, &txns);
  // After an interrupted walk the old extents stay listed, as some of their entries have not been
  // copied. The copies already made only repeat current values.
  if (completed)
    ds->remove_listed_extents(old_extents, gc_io_account_.get(), txns.back().get());

  shard_sync_cond_t synced;
  ds->sync(gc_io_account_.get(), &synced);
  em_->end_transaction(txns.back().get());
  // Returns when the metablock is on disk, having waited for the shard sync first. Until then
  // synced must stay in scope.
  write_metablock_fun_(&synced.done);
  // The metablock no longer refers to the released extents: only now may they be reused.
  for (std::unique_ptr<extent_transaction_t> &txn : txns) em_->commit_transaction(txn.get());

  // Cleared before the lock is released, because finish_shutdown runs after the drain and requires
  // that no shard is marked active.
  gc_active_[shard] = false;
  lock.reset();
}

void lba_list_t::shutdown() {
  const state_t state = state_;
  guarantee(state == state_ready);
  guarantee(coro_t::self() != nullptr);
  // Must come before the drain: it keeps consider_gc from starting collections and makes running
  // ones stop at their next step boundary.
  state_ = state_gc_shutting_down;
  drainer_.drain();
}

void lba_list_t::finish_shutdown() {
  const state_t state = state_;
  guarantee(state == state_gc_shutting_down);
  guarantee(!is_any_gc_active());
  for (std::unique_ptr<lba_disk_structure_t> &ds : disk_structures_) {
    ds->shutdown();
    ds.reset();
  }
  // The account was made on the file, so it is dropped here, before the serializer closes that
  // file.
  gc_io_account_.reset();
  state_ = state_shut_down;
}

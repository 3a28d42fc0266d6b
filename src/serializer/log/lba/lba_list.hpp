#pragma once
// The LBA index of a log-structured store: where the current image of every block id lies in the file, its size
// and its recency. The whole map is kept in memory; it is made durable as a log of entries in the metablock's
// inline area and in LBA extents, cut into four shards by the low two bits of the block id, and rebuilt from that
// log at start-up. Each shard's log is compacted by garbage collection once its extents hold mostly stale entries.

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/repli_timestamp.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/signal.hpp"
#include "serializer/log/lba/disk_format.hpp"
#include "serializer/log/lba/in_memory_index.hpp"
#include "serializer_types/types.hpp"

class extent_manager_t;
class extent_transaction_t;
class file_account_t;
class file_t;
class lba_disk_structure_t;

class lba_list_t {
 public:
  // Waits until safe_to_write is pulsed, writes a metablock in order and returns once it is on disk.
  typedef std::function<void(const signal_t *safe_to_write)> write_metablock_fun_t;

  struct ready_callback_t {
    virtual void on_lba_ready() = 0;
    virtual ~ready_callback_t() {}
  };
  struct sync_callback_t {
    virtual void on_lba_sync() = 0;
    virtual ~sync_callback_t() {}
  };

  lba_list_t(extent_manager_t *em, const write_metablock_fun_t &write_metablock_fun);
  // Unstarted, or after finish_shutdown.
  ~lba_list_t();
  lba_list_t(const lba_list_t &) = delete;
  lba_list_t &operator=(const lba_list_t &) = delete;

  static void fill_initial_metablock(lba_metablock_mixin_t *mb);

  // Loads the index from the LBA member of the newest metablock. True when that finished at once; otherwise the
  // callback hears later.
  bool start_existing(file_t *file, lba_metablock_mixin_t *last_metablock, ready_callback_t *cb);

  // Negative when the block has no image.
  int64_t get_block_offset(block_id_t block);
  // Invalid for aux ids and for ids without an entry.
  repli_timestamp_t get_block_recency(block_id_t block);
  // 0 when the block has no image.
  uint32_t get_ser_block_size(block_id_t block);
  block_id_t end_block_id();
  block_id_t end_aux_block_id();
  // For walks over every id with an entry: the first id at or after `block`, in its range, that may have one, or
  // NULL_BLOCK_ID when none does; every id skipped over has none.
  block_id_t next_possibly_used(block_id_t block) const { return in_memory_index_.next_possibly_used(block); }

  // Never waits. The entry goes to the inline area; when that is full, its entries first go to their shards.
  void set_block_info(block_id_t block, repli_timestamp_t recency, int64_t offset, uint32_t ser_block_size,
                      file_account_t *io_account, extent_transaction_t *txn);
  // Makes every appended entry durable; the callback hears when it is (at once when nothing is pending).
  void write_outstanding(file_account_t *io_account, sync_callback_t *cb);
  void fill_metablock(lba_metablock_mixin_t *mb);

  // Starts the garbage collection of every shard that needs one.
  void consider_gc();
  bool is_any_gc_active() const;

  // In a coroutine: no collection starts any more; waits until the running ones have stopped.
  void shutdown();
  // Lets go of the shards' extents without giving them back (the file keeps them for the next start).
  void finish_shutdown();

 private:
  enum state_t {
    state_unstarted = 0,
    state_loading = 1,
    state_ready = 2,
    state_gc_shutting_down = 3,
    state_shut_down = 4,
  };

  // In a coroutine: reads the shards, replays them and the inline entries, then tells the callback.
  void load(const lba_shard_record_t *records, ready_callback_t *cb);
  void apply_inline_entries();

  bool should_gc(int shard) const;
  // The coroutine that collects one shard.
  void gc(int shard, auto_drainer_t::lock_t lock);
  // Walks the shard's ids in [first, end of their range) for gc; false when the walk stopped for shutdown.
  bool gc_walk(int shard, block_id_t first, bool aux, uint64_t *walked,
               std::vector<std::unique_ptr<extent_transaction_t>> *txns);
  // Ends the current transaction, syncs the shard and waits, and begins the next transaction; false when the
  // collection must stop for shutdown.
  bool gc_step_boundary(int shard, std::vector<std::unique_ptr<extent_transaction_t>> *txns);

  bool gc_active_[LBA_SHARD_FACTOR];
  const write_metablock_fun_t write_metablock_fun_;
  extent_manager_t *const em_;
  state_t state_;
  file_t *file_;
  std::unique_ptr<file_account_t> gc_io_account_;
  in_memory_index_t in_memory_index_;
  lba_entry_t inline_lba_entries_[LBA_INLINE_ENTRIES];
  int32_t inline_lba_entries_count_;
  std::unique_ptr<lba_disk_structure_t> disk_structures_[LBA_SHARD_FACTOR];
  // Every collection holds a lock on it.
  auto_drainer_t drainer_;
};

#pragma once
// data_block_manager_t: the data extents of one data file. It places the blocks the log serializer writes into the
// active extent (one gathered write per extent touched; batches that follow one another while the disk is busy share
// one), reads them back (reading neighbours ahead for the caches), keeps for every data extent which of its blocks the
// index or a block token still references, moves extents through their life (active, young, old, being collected,
// freed) and runs the garbage collection that copies the live blocks out of the old extents with the most garbage so
// that those extents can be given back.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "disk/file.hpp"
#include "serializer/block_token.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer/log/block_write_combiner.hpp"
#include "serializer/log/data_block_manager_entries.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/gc_priority_queue.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/serializer.hpp"

class cond_t;
class data_block_manager_t;
class log_serializer_t;
class log_serializer_stats_t;

namespace data_block_manager {
// Told when a shutdown that had to wait for the garbage collectors has finished.
struct shutdown_callback_t {
  virtual void on_shutdown_done() = 0;
  virtual ~shutdown_callback_t() {}
};
}  // namespace data_block_manager

// One block placed in a data extent. It is live while either flag is set.
struct block_info_t {
  uint32_t relative_offset;
  uint32_t block_size;
  bool token_referenced;
  bool index_referenced;
};

class gc_entry_t;

struct gc_entry_less_t {
  bool operator()(const gc_entry_t *x, const gc_entry_t *y) const;
};

typedef gc_priority_queue_t<gc_entry_t, gc_entry_less_t> gc_pq_t;

// The bookkeeping of one data extent.
class gc_entry_t : public intrusive_list_node_t<gc_entry_t> {
 public:
  enum state_t : int32_t {
    state_reconstructing = 0,
    state_active = 1,
    state_young = 2,
    state_old = 3,
    state_in_gc = 4
  };

  // A new active extent from the extent manager.
  explicit gc_entry_t(data_block_manager_t *_parent);
  // The extent at this offset, found in use while the file is opened.
  gc_entry_t(data_block_manager_t *_parent, int64_t extent_offset);
  // Takes the entry out of the manager's table; the extent reference must have been given back or emptied.
  ~gc_entry_t();
  gc_entry_t(const gc_entry_t &) = delete;
  gc_entry_t &operator=(const gc_entry_t &) = delete;

  bool block_is_garbage(unsigned int _block_index) const;
  bool block_is_index_referenced(unsigned int _block_index) const;
  // The index of the placed block at exactly this absolute offset.
  unsigned int find_block(int64_t offset) const;
  // Records (or re-marks) a block the index points at.
  void mark_index_live_at(int64_t offset, uint32_t _block_size);
  void mark_token_live_at(unsigned int _block_index);
  void mark_index_garbage_at(unsigned int _block_index);
  void mark_token_garbage_at(unsigned int _block_index);
  // Places a block after the last one; false when it does not fit. *offset_out is the absolute offset.
  bool try_append_block(block_size_t _block_size, int64_t *offset_out);
  // The relative offset of every block, then the end of the last one (just 0 without blocks).
  std::vector<uint32_t> block_boundaries() const;
  // Sums of the aligned sizes of the index-referenced and the token-referenced blocks.
  uint32_t index_referenced_bytes() const;
  uint32_t token_referenced_bytes() const;
  // One "[offset..+size) TI" line per block.
  std::string block_dump() const;

  uint64_t extent_id() const { return extent_id_; }

  data_block_manager_t *const parent;
  extent_ref_t extent_ref;
  // Microseconds since 1970 when the entry was made.
  const int64_t timestamp;
  // The position in the manager's gc_pq while the entry is old.
  gc_pq_t::entry_t *pq_entry;
  // A block was placed here by this process: its data is not read ahead.
  bool written_since_open;
  state_t state;
  // Ascending by relative offset.
  std::vector<block_info_t> block_infos;
  // The extent size less the aligned sizes of the live blocks.
  uint32_t garbage_bytes;
  uint32_t live_blocks;

 private:
  // Applies a change of a block's flags to live_blocks and garbage_bytes.
  void set_flags(unsigned int block_index, bool token_referenced, bool index_referenced);
  // The index of the first block at or after the relative offset (the number of blocks when there is none).
  size_t first_block_from(uint32_t relative_offset) const;
  // Adds the entries of first_block_of_chunk_ up to the chunk of the block at `block_index`.
  void cover_chunks_up_to(size_t block_index) const;

  // For each 4 KB of the extent up to the one the last block starts in, the index of the first block starting there
  // or later: a lookup by offset reads one entry and at most the few blocks of one chunk, where a binary search over
  // all the blocks missed the processor's cache at almost every step. Not kept while the blocks found on disk are
  // inserted out of order; rebuilt at the first lookup after an insertion.
  static constexpr int chunk_shift = 12;
  mutable std::vector<uint32_t> first_block_of_chunk_;
  mutable bool chunks_valid_ = true;

  const uint64_t extent_id_;
};

class data_block_manager_t {
 public:
  data_block_manager_t(const log_serializer_on_disk_static_config_t *static_config, extent_manager_t *em,
                       log_serializer_t *serializer, log_serializer_stats_t *stats);
  ~data_block_manager_t();
  data_block_manager_t(const data_block_manager_t &) = delete;
  data_block_manager_t &operator=(const data_block_manager_t &) = delete;

  static void fill_initial_metablock(data_block_manager_metablock_mixin_t *mb);
  void fill_metablock(data_block_manager_metablock_mixin_t *mb);

  // Opening an existing file: mark_live for every block the index points at, between these two.
  void begin_reconstruction();
  void mark_live(int64_t offset, uint32_t ser_block_size);
  void end_reconstruction();
  void start_existing(file_t *file, data_block_manager_metablock_mixin_t *last_metablock);

  // In a coroutine: waits for the read.
  buf_ptr_t read_block(int64_t offset, uint32_t ser_block_size, file_account_t *io_account);
  // One token per write, in order; cb hears once, when every write is on disk.
  std::vector<block_token_t> many_writes(const std::vector<buf_write_info_t> &writes, file_account_t *io_account,
                                         linux_iocallback_t *cb);

  // The index stopped pointing at the block; its extent is held in the transaction until the index write is durable.
  void mark_index_garbage(int64_t offset, extent_transaction_t *txn);
  // Hands the extents that were active, and left it holding nothing, to the transaction of an index write: the
  // metablock on disk may still name one as the active extent until that write's metablock is durable.
  void give_up_retired_extents(extent_transaction_t *txn);
  // The first token for the offset was registered / the last one went (or all were moved away).
  void mark_token_live(int64_t offset);
  void mark_token_garbage(int64_t offset);

  bool should_start_gc();
  void start_gc();
  // Workers stop after their current extent.
  void disable_gc();
  // True when the shutdown finished at once; otherwise cb hears when the last worker has stopped.
  bool shutdown(data_block_manager::shutdown_callback_t *cb);

  bool is_gc_active() const;
  double garbage_ratio() const;

 private:
  friend class gc_entry_t;

  enum state_t : int32_t { state_unstarted = 0, state_ready = 1, state_shutting_down = 2, state_shut_down = 3 };

  struct gc_state_t;
  struct gc_write_t;
  struct gc_batch_t;
  struct extent_write_t;

  // The gathered writes into one extent that are not on disk yet, and the collector that waits until they are.
  struct writes_in_flight_t {
    uint32_t count = 0;
    cond_t *landed = nullptr;
  };

  gc_entry_t *entry_of(int64_t offset) const;
  void handle_emptied_extent(gc_entry_t *entry);
  // The tokens of the placed blocks, one group per extent in placement order.
  std::vector<std::vector<block_token_t>> allocate_offsets(const std::vector<buf_write_info_t> &writes);
  void make_active_extent();
  void add_old_totals(int64_t total_delta, int64_t garbage_delta);

  bool should_read_ahead(int64_t offset);
  void read_ahead_read(int64_t offset, uint32_t ser_block_size, buf_ptr_t *dest, file_account_t *io_account);

  void write_landed(uint64_t extent_id);
  // Until no write into the extent is on its way to the disk (held back in block_writes or in flight).
  void wait_for_writes_into(uint64_t extent_id);

  void make_old(gc_entry_t *entry);
  void retire_young_extents();
  file_account_t *choose_gc_io_account();
  void run_gc(gc_state_t *gc_state);
  void gc_one_extent(gc_state_t *gc_state);
  void rewrite_live_blocks(std::vector<gc_write_t> &&gc_writes, gc_state_t *gc_state,
                           scoped_device_block_aligned_ptr_t<char> *read_buffer,
                           new_semaphore_in_line_t *semaphore_place);
  void write_gc_index();
  void actually_shutdown();

  // The names of these members appear in the texts of the checks that guard them.
  log_serializer_stats_t *const stats;
  data_block_manager::shutdown_callback_t *shutdown_callback;
  state_t state;
  bool gc_enabled;
  const log_serializer_on_disk_static_config_t *const static_config;
  extent_manager_t *const extent_manager;
  log_serializer_t *const serializer;
  file_t *file;
  std::unique_ptr<file_account_t> gc_account_low;
  std::unique_ptr<file_account_t> gc_account_high;
  // Every gathered block write goes through it.
  std::unique_ptr<block_write_combiner_t> block_writes;
  // Per extent id, only for extents with writes on their way to the disk.
  std::map<uint64_t, writes_in_flight_t> writes_in_flight;
  extent_entry_table_t<gc_entry_t> entries;
  intrusive_list_t<gc_entry_t> reconstructed_extents;
  gc_entry_t *active_extent;
  // Extents that stopped being active with nothing live in them, until an index write takes them.
  std::vector<extent_ref_t> retired_empty_extents;
  intrusive_list_t<gc_entry_t> young_extents;
  gc_pq_t gc_pq;
  intrusive_list_t<gc_state_t> gc_states;
  std::vector<gc_batch_t> gc_batches;
  new_semaphore_t gc_semaphore;
  int64_t old_total_block_bytes;
  int64_t old_garbage_block_bytes;
  // Last, so that a run still in flight is drained before the state it uses goes.
  pump_coro_t gc_index_writer;
};

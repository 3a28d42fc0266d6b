#pragma once
// One shard of the LBA log on disk: its full extents listed in a superblock, the extent still being appended to,
// and the superblock extent that takes a new superblock whenever the list changes. Loading reads a shard back from
// its record in the metablock and replays its entries into the in-memory index.

#include <stddef.h>
#include <stdint.h>

#include <set>

#include "base/containers/intrusive_list.hpp"
#include "serializer/log/lba/disk_format.hpp"
#include "serializer/log/lba/extent.hpp"

class file_account_t;
class file_t;
class in_memory_index_t;

// Writes one entry read from disk into the index; filler entries are skipped.
void lba_replay_entry(in_memory_index_t *index, const lba_entry_t *e);

// One LBA extent of a shard: the 32-byte header, then its entries.
class lba_disk_extent_t : public intrusive_list_node_t<lba_disk_extent_t> {
 public:
  // A new extent, with its header appended.
  lba_disk_extent_t(extent_manager_t *em, file_t *file, file_account_t *io_account);
  // The existing extent at `extent_offset` holding `count` entries (checked by the caller).
  lba_disk_extent_t(extent_manager_t *em, file_t *file, int64_t extent_offset, int32_t count);
  lba_disk_extent_t(const lba_disk_extent_t &) = delete;
  lba_disk_extent_t &operator=(const lba_disk_extent_t &) = delete;

  bool full() const { return data_->amount_filled() == em_->extent_size; }
  void add_entry(const lba_entry_t &entry, file_account_t *io_account);
  // Appends filler entries until the filled bytes are a multiple of 512.
  void pad(file_account_t *io_account);

  int64_t offset() const { return data_->offset(); }
  int32_t count() const { return count_; }
  extent_t *data() const { return data_; }

  // The extent goes into the transaction, or is let go without being given back; either way this object is
  // deleted.
  void destroy(extent_transaction_t *txn);
  void shutdown();

 private:
  ~lba_disk_extent_t() {}

  extent_manager_t *const em_;
  extent_t *data_;
  int32_t count_;
};

class lba_disk_structure_t {
 public:
  struct sync_callback_t {
    virtual void on_lba_disk_structure_sync() = 0;
    virtual ~sync_callback_t() {}
  };

  // A shard without extents.
  lba_disk_structure_t(extent_manager_t *em, file_t *file);
  // The shard that `record` describes, every offset and count checked against the file first. In a coroutine
  // when the record names a superblock, which is read and checked.
  lba_disk_structure_t(extent_manager_t *em, file_t *file, const lba_shard_record_t *record);
  // The extents must have been let go (shutdown).
  ~lba_disk_structure_t();
  lba_disk_structure_t(const lba_disk_structure_t &) = delete;
  lba_disk_structure_t &operator=(const lba_disk_structure_t &) = delete;

  // Whether loading the record needs any read.
  static bool record_has_extents(const lba_shard_record_t *record);

  void add_entry(const lba_entry_t &entry, file_account_t *io_account, extent_transaction_t *txn);
  // Pads the current extent to a multiple of 512 bytes with filler entries; the callback hears once the current
  // extent, the superblock extent and every listed extent are on disk (at once when nothing is in flight).
  void sync(file_account_t *io_account, sync_callback_t *cb);
  void fill_record(lba_shard_record_t *record) const;

  // In a coroutine: replays every entry of the listed extents (in list order), then of the current extent, into
  // the index; later entries win.
  void read_entries_into(in_memory_index_t *index);

  bool has_superblock_extent() const { return superblock_extent_ != nullptr; }
  uint32_t listed_extent_count() const { return listed_extents_.size(); }
  std::set<lba_disk_extent_t *> listed_extents() const;
  // Takes the given listed extents out of the list, releases them into the transaction, and writes a superblock
  // listing those that remain.
  void remove_listed_extents(const std::set<lba_disk_extent_t *> &extents, file_account_t *io_account,
                             extent_transaction_t *txn);

  // Lets go of every extent without giving any back: the file keeps them for the next start.
  void shutdown();

 private:
  void write_superblock(file_account_t *io_account, extent_transaction_t *txn);
  // Checks an extent offset and entry count read from disk.
  void check_extent(int64_t extent_offset, int64_t count, const char *what) const;

  extent_manager_t *const em_;
  file_t *const file_;
  extent_t *superblock_extent_;
  int64_t superblock_offset_;
  intrusive_list_t<lba_disk_extent_t> listed_extents_;
  lba_disk_extent_t *current_extent_;
};

#pragma once
// The extent manager of a data file: which extents of the file are in use, how many references each has, handing
// out free extents (lowest id first, else a new one at the end of the file), taking them back and cutting free
// extents off the end of the file. Transactions hold back the release of extents until an index write is durable.

#include <stdint.h>

#include <memory>
#include <vector>

#include "serializer/log/metablock.hpp"
#include "serializer/log/static_config.hpp"

class file_t;
class log_serializer_stats_t;
class extent_manager_t;
struct extent_pool_t;

// A move-only reference to one extent in use, named by the byte offset of its first byte. It must be given back to
// the extent manager (or into a transaction) before it is destroyed.
class extent_ref_t {
 public:
  extent_ref_t() : extent_offset_(-1) {}
  extent_ref_t(extent_ref_t &&movee) noexcept;
  // The target must be empty.
  extent_ref_t &operator=(extent_ref_t &&movee) noexcept;
  extent_ref_t(const extent_ref_t &) = delete;
  extent_ref_t &operator=(const extent_ref_t &) = delete;
  ~extent_ref_t();

  int64_t offset() const;
  bool has() const { return extent_offset_ != -1; }

  // Takes the offset out, leaving the reference empty, without telling the extent manager: for an owner that drops
  // its references at shutdown.
  int64_t release();

 private:
  friend struct extent_pool_t;
  explicit extent_ref_t(int64_t offset) : extent_offset_(offset) {}

  int64_t extent_offset_;
};

// References whose release waits until the index write that freed them is on disk. Used once: begun, ended,
// committed.
class extent_transaction_t {
 public:
  enum state_t : int32_t { uninitialized = 0, begun = 1, ended = 2, committed = 3 };

  extent_transaction_t() : state_(uninitialized) {}
  extent_transaction_t(const extent_transaction_t &) = delete;
  extent_transaction_t &operator=(const extent_transaction_t &) = delete;

  // The transaction must be begun; it owns the reference from now on.
  void push_extent(extent_ref_t &&ref);

 private:
  friend class extent_manager_t;
  void begin();
  void end();
  std::vector<extent_ref_t> commit();

  state_t state_;
  std::vector<extent_ref_t> refs;
};

class extent_manager_t {
 public:
  extent_manager_t(file_t *file, const log_serializer_on_disk_static_config_t *static_config,
                   log_serializer_stats_t *stats);
  ~extent_manager_t();
  extent_manager_t(const extent_manager_t &) = delete;
  extent_manager_t &operator=(const extent_manager_t &) = delete;

  // The store's statistics; the other managers reach them through this too.
  log_serializer_stats_t *const stats;
  const uint64_t extent_size;

  // Claims the extent at the offset while an existing file is opened.
  extent_ref_t reserve_extent(int64_t extent_offset);
  // The lowest free extent inside the file, else a new one at its end.
  extent_ref_t allocate_extent();
  extent_ref_t copy_reference(const extent_ref_t &extent_ref);
  void release_extent(extent_ref_t &&extent_ref);
  void release_into_transaction(extent_ref_t &&extent_ref, extent_transaction_t *txn);

  void begin_transaction(extent_transaction_t *out);
  void end_transaction(extent_transaction_t *t);
  // Releases every reference the transaction holds.
  void commit_transaction(extent_transaction_t *t);

  // The number of free extents inside the file.
  uint32_t free_count() const;

  static void fill_initial_metablock(extent_manager_metablock_mixin_t *mb);
  void fill_metablock(extent_manager_metablock_mixin_t *mb);

  // Ends the opening of an existing file: every extent nothing claimed becomes free.
  void start_existing(const extent_manager_metablock_mixin_t *last_metablock);
  void shut_down();

 private:
  // Gives back one reference without touching the in-use statistic.
  void release_reference(extent_ref_t &&extent_ref);

  std::unique_ptr<extent_pool_t> pool;
};

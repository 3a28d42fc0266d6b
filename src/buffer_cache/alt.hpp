#pragma once
// The block API over one page cache: caches, ordered connections, transactions with a durability choice, block
// locks taken below a parent (the transaction or the parent block's lock), copy-on-write snapshots of whole
// subtrees, and the reader and writer objects through which a block's bytes are reached.

#include <stdint.h>

#include <map>
#include <memory>

#include "base/containers/intrusive_list.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/repli_timestamp.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/cache_types.hpp"
#include "runtime/threading.hpp"
#include "serializer_types/types.hpp"

class alt_cache_stats_t;
class buf_lock_t;
class cache_balancer_t;
class perfmon_collection_t;
class serializer_t;
class signal_t;
class snapshot_node_t;

namespace alt {
class page_txn_t;
}  // namespace alt

class cache_t : public home_thread_mixin_t {
 public:
  cache_t(serializer_t *serializer, cache_balancer_t *balancer, perfmon_collection_t *perfmon_collection);
  // No snapshot may be left.
  ~cache_t();
  cache_t(const cache_t &) = delete;
  cache_t &operator=(const cache_t &) = delete;

  std::unique_ptr<alt::cache_account_t> create_cache_account(int priority);

  block_size_t max_block_size() const;

  alt::page_cache_t *page_cache() { return &page_cache_; }

 private:
  friend class buf_lock_t;
  friend class txn_t;

  alt::throttler_t throttler_;
  alt::page_cache_t page_cache_;
  std::unique_ptr<alt_cache_stats_t> stats_;
  // The snapshot nodes alive, each listed on the current page of its block.
  int64_t snapshot_node_count_ = 0;
};

// Write transactions made through one connection are flushed in the order they were made.
class cache_connection_t {
 public:
  explicit cache_connection_t(cache_t *cache);
  ~cache_connection_t();
  cache_connection_t(const cache_connection_t &) = delete;
  cache_connection_t &operator=(const cache_connection_t &) = delete;

  cache_t *cache() const { return cache_; }

  // The last page transaction started through this connection, or null; the page transaction sets and clears it.
  alt::page_txn_t *newest_txn;

 private:
  cache_t *cache_;
};

// A read transaction whose locks are granted at once or not at all, for a read that runs inside an at_once_t
// stretch: a lock on a block that a reader could not read at once throws would_wait_exc_t, and a lock holds nothing
// on its block, as nothing else runs on the cache's thread until the read ends.
struct read_at_once_t {};
constexpr read_at_once_t read_at_once{};

// Made for every lookup and every change, often on the heap.
class txn_t : public recycled_allocation_t<txn_t> {
 public:
  // A read transaction: never waits for admission, never linked into the connection.
  txn_t(cache_connection_t *connection, read_access_t);
  // Inside an at_once_t stretch only.
  txn_t(cache_connection_t *connection, read_at_once_t);
  // A write transaction: waits for admission, then starts its page transaction after the connection's newest one.
  txn_t(cache_connection_t *connection, write_durability_t durability, int64_t expected_change_count);
  // Commits: a hard transaction returns only once its changes are durable, a soft one at once; a read transaction
  // just ends.
  ~txn_t();
  txn_t(const txn_t &) = delete;
  txn_t &operator=(const txn_t &) = delete;

  void set_account(alt::cache_account_t *account) { account_ = account; }
  alt::cache_account_t *account() const { return account_; }

  cache_t *cache() const { return cache_; }
  access_t access() const { return access_; }
  alt::page_txn_t *page_txn() { return page_txn_.get(); }
  bool at_once() const { return at_once_; }

 private:
  cache_t *cache_;
  alt::cache_account_t *account_;
  access_t access_;
  write_durability_t durability_;
  bool at_once_ = false;
  std::unique_ptr<alt::page_txn_t> page_txn_;
};

// Where a lock hangs: the top of a transaction or a non-empty parent lock.
class buf_parent_t {
 public:
  buf_parent_t() : txn_(nullptr), lock_(nullptr) {}
  explicit buf_parent_t(buf_lock_t *lock);
  explicit buf_parent_t(txn_t *txn);

  bool empty() const { return txn_ == nullptr; }
  txn_t *txn() const;
  buf_lock_t *lock_or_null() const { return lock_; }

 private:
  txn_t *txn_;
  buf_lock_t *lock_;
};

class buf_lock_t {
 public:
  buf_lock_t();
  // An existing block below the parent.
  buf_lock_t(buf_parent_t parent, block_id_t block_id, access_t access);
  buf_lock_t(buf_lock_t *parent, block_id_t block_id, access_t access);
  // A new block of the given type below the parent, write access; the page cache chooses the id.
  buf_lock_t(buf_parent_t parent, alt_create_t, block_type_t block_type = block_type_t::normal);
  buf_lock_t(buf_lock_t *parent, alt_create_t, block_type_t block_type = block_type_t::normal);
  // A new block of a chosen (free) id, write access.
  buf_lock_t(txn_t *txn, block_id_t block_id, alt_create_t);
  buf_lock_t(buf_parent_t parent, block_id_t block_id, alt_create_t);

  buf_lock_t(buf_lock_t &&movee);
  buf_lock_t &operator=(buf_lock_t &&movee);
  void swap(buf_lock_t &other);
  buf_lock_t(const buf_lock_t &) = delete;
  buf_lock_t &operator=(const buf_lock_t &) = delete;

  ~buf_lock_t();

  // The bytes of an existing block below the parent, and their usable size, when reading them would not wait: the
  // version the parent's snapshot sees, or else the current one; else null, with nothing changed. No lock is taken,
  // so the bytes are to be read at once: they stay valid until the caller next uses this cache or waits, as nothing
  // else runs on the cache's thread before that.
  static const void *bytes_at_once(buf_parent_t parent, block_id_t block_id, uint32_t *block_size_out);
  // Asks for the memory that bytes_at_once of the block will read some steps ahead: far, where the lookup starts;
  // near, after a far one, the page and the first `bytes` bytes. Reads nothing else and changes nothing.
  static void prefetch_at_once(buf_parent_t parent, block_id_t block_id, bool near, size_t bytes);

  void reset_buf_lock();
  bool empty() const { return txn_ == nullptr; }

  txn_t *txn() const;
  cache_t *cache() const;
  block_id_t block_id() const;
  access_t access() const;

  // Pulsed when read (write) access to the block is granted in queue order.
  signal_t *read_acq_signal();
  signal_t *write_acq_signal();

  repli_timestamp_t get_recency();
  // Normal blocks only; never earlier than the current recency.
  void set_recency(repli_timestamp_t superceding_recency);

  void mark_block_deleted();

  // Called on a write lock before it stops pointing at the child, so that older snapshots keep the child they knew.
  void detach_child(block_id_t child_id);

  // Makes this read lock a snapshot: it and everything acquired below it see the versions of this moment.
  void snapshot_children();
  // Whether snapshot_children made this lock read a snapshot.
  bool is_snapshotted() const { return snapshot_node_ != nullptr; }

  alt::page_t *get_held_page_for_read();
  alt::page_t *get_held_page_for_write();

 private:
  friend class buf_reader_t;
  friend class buf_writer_t;

  // Checks that access may hang below the parent and waits for the parent's matching access.
  static void wait_for_parent(buf_parent_t parent, access_t access);
  // Below a snapshotted parent: the node of the version of the child that the parent's snapshot sees.
  void acquire_below_snapshot(buf_lock_t *parent, block_id_t child_id);
  // Records, in every snapshot node of this block older than this lock's version and not knowing the child yet,
  // the child's current version (or, for a new child, that it did not exist).
  void create_child_snapshot_nodes(block_id_t child_id);
  void create_empty_child_snapshot_nodes(block_id_t child_id);
  // The node of the current version of the block whose current page this is, shared with an existing node of that
  // version.
  static snapshot_node_t *get_or_create_snapshot_node(cache_t *cache, alt::current_page_t *page);
  static void release_snapshot_node(cache_t *cache, snapshot_node_t *node);
  void release();

  // For readers and writers.
  void add_access_ref();
  void remove_access_ref() { --access_ref_count_; }

  alt::current_page_acq_t *current_page_acq() const;

  // The current version of the block when a reader could read it at once, else null.
  static alt::page_t *current_version_at_once(txn_t *txn, block_id_t block_id);
  // In a transaction read at once: the page read and its block, with no acquisition.
  void take_at_once(block_id_t block_id);

  txn_t *txn_;
  std::unique_ptr<alt::current_page_acq_t> current_page_acq_;
  snapshot_node_t *snapshot_node_;
  alt::page_t *at_once_page_ = nullptr;
  block_id_t at_once_block_id_ = NULL_BLOCK_ID;
  int32_t access_ref_count_;
};

class buf_reader_t {
 public:
  explicit buf_reader_t(buf_lock_t *lock);
  ~buf_reader_t();
  buf_reader_t(const buf_reader_t &) = delete;
  buf_reader_t &operator=(const buf_reader_t &) = delete;

  // The block's bytes and their usable size.
  const void *get_data_read(uint32_t *block_size_out);
  // The same; the block must be of full size.
  const void *get_data_read();

 private:
  buf_lock_t *lock_;
  alt::page_acq_t page_acq_;
};

class buf_writer_t {
 public:
  explicit buf_writer_t(buf_lock_t *lock);
  ~buf_writer_t();
  buf_writer_t(const buf_writer_t &) = delete;
  buf_writer_t &operator=(const buf_writer_t &) = delete;

  // Makes the block exactly `block_size` usable bytes long and returns them for writing.
  void *get_data_write(uint32_t block_size);
  // The same at the cache's maximum block size.
  void *get_data_write();

 private:
  buf_lock_t *lock_;
  alt::page_acq_t page_acq_;
};

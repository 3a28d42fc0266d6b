#pragma once
// Pages: one in-memory version of one block. A page holds the block's bytes once they are loaded and the token of
// an identical on-disk image when there is one; it loads itself in a coroutine started by its constructor, and
// whoever needs the bytes queues a page_acq_t on it and waits for the buffer. Counted page pointers keep older
// versions alive for snapshots and flushes; writing through a shared pointer copies the page first.

#include <stdint.h>

#include "base/containers/backindex_bag.hpp"
#include "base/containers/half_intrusive_list.hpp"
#include "base/repli_timestamp.hpp"
#include "core/concurrency/cond_var.hpp"
#include "serializer/block_token.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer_types/types.hpp"

namespace alt {

class page_cache_t;
class cache_account_t;
class page_loader_t;
class deferred_page_loader_t;
class page_acq_t;

class page_t {
 public:
  // Deferred: reads only the block's index entry now; the bytes are read when a waiter comes.
  page_t(block_id_t block_id, page_cache_t *page_cache);
  // Loads the block by id.
  page_t(block_id_t block_id, page_cache_t *page_cache, cache_account_t *account);
  // A copy of copyee's bytes, without its token.
  page_t(page_t *copyee, page_cache_t *page_cache, cache_account_t *account);
  // A block the store read ahead.
  page_t(block_id_t block_id, buf_ptr_t buf, const block_token_t &token, page_cache_t *page_cache);
  // A new block, in memory only.
  page_t(block_id_t block_id, buf_ptr_t buf, page_cache_t *page_cache);
  // The page must be out of the evicter and have no waiters; a running load is told to leave it alone.
  ~page_t();
  page_t(const page_t &) = delete;
  page_t &operator=(const page_t &) = delete;

  block_id_t block_id() const { return block_id_; }

  void add_waiter(page_acq_t *acq, cache_account_t *account);
  void remove_waiter(page_acq_t *acq);

  // Stamps the access time; the block's data, behind the 8-byte block header.
  void *get_page_buf(page_cache_t *page_cache);

  // The bytes now have this on-disk image (a flush wrote them).
  void set_block_token(block_token_t token, page_cache_t *page_cache);
  // Frees the buffer; the token stays.
  void evict_self();

  // The size with which the evicter counts the page.
  uint32_t estimated_memory_usage(page_cache_t *page_cache) const;

  bool is_loading_now() const { return loader_ != nullptr && loader_is_loading_now(); }
  bool has_waiters() const { return !waiters_.empty(); }
  bool has_buf() const { return buf_.has(); }
  // Where the block's bytes are, or null while it has none.
  const void *bytes_address() const { return buf_.has() ? buf_.ser_buffer() : nullptr; }
  bool is_disk_backed() const { return block_token_.has(); }
  const block_token_t &block_token() const { return block_token_; }
  uint64_t access_time() const { return access_time_; }
  uint32_t snapshot_refcount() const { return snapshot_refcount_; }

  // Both require a buffer.
  ser_buffer_t *get_loaded_ser_buffer();
  block_size_t get_loaded_block_size() const;

  static backindex_bag_index_t *eviction_index_of(page_t *page) { return &page->eviction_index_; }

 private:
  friend class page_acq_t;
  friend class page_ptr_t;
  friend class deferred_page_loader_t;

  // The loading coroutines.
  static void deferred_load_with_block_id(page_t *page, block_id_t block_id, page_cache_t *page_cache);
  static void catch_up_deferred_load(page_t *page, deferred_page_loader_t *deferred_loader, page_cache_t *page_cache,
                                     cache_account_t *account);
  static void load_with_block_id(page_t *page, block_id_t block_id, page_cache_t *page_cache, cache_account_t *account);
  static void load_from_copyee(page_t *page, page_t *copyee, page_cache_t *page_cache, cache_account_t *account);
  static void load_using_block_token(page_t *page, page_cache_t *page_cache, cache_account_t *account);
  static void finish_load_with_block_id(page_t *page, page_cache_t *page_cache, block_token_t block_token,
                                        buf_ptr_t buf);

  void notify_waiters_or_make_evictable(page_cache_t *page_cache);
  // Whether the loader (there must be one) stands for a load that is running.
  bool loader_is_loading_now() const;

  void add_snapshotter() { ++snapshot_refcount_; }
  // Returns the count left.
  uint32_t remove_snapshotter();

  block_id_t block_id_;
  // Non-null while a load is pending or running; lives in the loading coroutine's frame.
  page_loader_t *loader_;
  buf_ptr_t buf_;
  block_token_t block_token_;
  uint64_t access_time_;
  uint32_t snapshot_refcount_;
  // Newest first.
  half_intrusive_list_t<page_acq_t> waiters_;
  backindex_bag_index_t eviction_index_;
};

// One waiter on one page.
class page_acq_t : public half_intrusive_list_node_t<page_acq_t> {
 public:
  page_acq_t();
  // Leaves the page, when initialised.
  ~page_acq_t();
  page_acq_t(const page_acq_t &) = delete;
  page_acq_t &operator=(const page_acq_t &) = delete;

  // Queues on the page, which may start its load with the account.
  void init(page_t *page, page_cache_t *page_cache, cache_account_t *account);

  bool has() const { return page_ != nullptr; }
  // Pulsed when the page has a buffer.
  signal_t *buf_ready_signal() { return &buf_ready_signal_; }

  // These wait for the buffer.
  const void *get_buf_read();
  block_size_t get_buf_size();
  // Drops the page's token and resizes its buffer (kept bytes, zero growth).
  void *get_buf_write(block_size_t block_size);

 private:
  friend class page_t;

  page_t *page_;
  page_cache_t *page_cache_;
  cond_t buf_ready_signal_;
};

// A counted reference to a page; the last one removes the page from the evicter and destroys it.
class page_ptr_t {
 public:
  page_ptr_t() : page_(nullptr) {}
  // Must be reset (that needs the cache) before destruction.
  ~page_ptr_t();
  page_ptr_t(page_ptr_t &&movee) noexcept;
  page_ptr_t &operator=(page_ptr_t &&movee) noexcept;
  page_ptr_t(const page_ptr_t &) = delete;
  page_ptr_t &operator=(const page_ptr_t &) = delete;

  // Must be empty.
  void init(page_t *page);

  page_t *get_page_for_read() const { return page_; }
  // The held page when no one else holds it, else a new copy of it that this pointer holds from now on.
  page_t *get_page_for_write(page_cache_t *page_cache, cache_account_t *account);

  void reset(page_cache_t *page_cache);
  bool has() const { return page_ != nullptr; }

 private:
  page_t *page_;
};

// A version of a block kept with the recency it was written with.
class timestamped_page_ptr_t {
 public:
  timestamped_page_ptr_t();
  // Must be reset before destruction.
  ~timestamped_page_ptr_t();
  timestamped_page_ptr_t(timestamped_page_ptr_t &&movee) noexcept;
  timestamped_page_ptr_t &operator=(timestamped_page_ptr_t &&movee) noexcept;
  timestamped_page_ptr_t(const timestamped_page_ptr_t &) = delete;
  timestamped_page_ptr_t &operator=(const timestamped_page_ptr_t &) = delete;

  // The page may be null.
  void init(repli_timestamp_t timestamp, page_t *page);

  bool has() const { return page_ptr_.has(); }
  repli_timestamp_t get_timestamp() const { return timestamp_; }
  page_t *get_page_for_read() const { return page_ptr_.get_page_for_read(); }

  void reset(page_cache_t *page_cache);

 private:
  repli_timestamp_t timestamp_;
  page_ptr_t page_ptr_;
};

}  // namespace alt

#pragma once
// Page transactions: what one cache transaction changed or touched, and which other transactions must reach the
// disk before it. The page cache flushes a committed page transaction together with the committed transactions it
// depends on (page_txn.cc holds the page cache's flush members).

#include <stdint.h>

#include <utility>
#include <vector>

#include "base/containers/backindex_bag.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/containers/segmented_vector.hpp"
#include "base/repli_timestamp.hpp"
#include "base/time.hpp"
#include "buffer_cache/page.hpp"
#include "buffer_cache/page_cache.hpp"
#include "buffer_cache/throttler.hpp"
#include "core/cache_types.hpp"
#include "core/concurrency/cond_var.hpp"
#include "serializer_types/types.hpp"

class cache_connection_t;

namespace alt {

// A version of a block that a transaction changed, kept until it is written: the block's recency when the
// version was taken and the page holding it (no page for a deleted block).
struct dirtied_page_t {
  dirtied_page_t() : block_version(0), block_id(NULL_BLOCK_ID) {}
  dirtied_page_t(block_version_t _block_version, block_id_t _block_id, timestamped_page_ptr_t &&_ptr)
      : block_version(_block_version), block_id(_block_id), ptr(std::move(_ptr)) {}
  dirtied_page_t(dirtied_page_t &&movee) = default;
  dirtied_page_t &operator=(dirtied_page_t &&movee) = default;

  block_version_t block_version;
  block_id_t block_id;
  timestamped_page_ptr_t ptr;
};

// A block whose recency alone a transaction set.
struct touched_page_t {
  touched_page_t() : block_version(0), block_id(NULL_BLOCK_ID), tstamp(repli_timestamp_t::invalid) {}
  touched_page_t(block_version_t _block_version, block_id_t _block_id, repli_timestamp_t _tstamp)
      : block_version(_block_version), block_id(_block_id), tstamp(_tstamp) {}

  block_version_t block_version;
  block_id_t block_id;
  repli_timestamp_t tstamp;
};

// Every transaction, reads too, makes one on the heap.
class page_txn_t : public recycled_allocation_t<page_txn_t> {
 public:
  // With a connection, this becomes the connection's newest transaction and follows the one that was newest.
  page_txn_t(page_cache_t *page_cache, throttler_acq_t throttler_acq, cache_connection_t *cache_conn);
  // A read transaction's: an empty ticket and no connection.
  explicit page_txn_t(page_cache_t *page_cache);
  // Only once its flush has completed, with no edges, no kept pages and an empty bag.
  ~page_txn_t();
  page_txn_t(const page_txn_t &) = delete;
  page_txn_t &operator=(const page_txn_t &) = delete;

  // preceding_txn must be flushed no later than this one.
  void link_preceding_txn(page_txn_t *preceding_txn);

  // A write acquisition of this transaction was made / is being destroyed.
  void add_acquirer(current_page_acq_t *acq);
  void remove_acquirer(current_page_acq_t *acq);

  // The current pages whose last write acquirer this transaction is.
  void add_pages_last_written(current_page_t *page);
  void remove_pages_last_written(current_page_t *page);

  page_cache_t *page_cache() const { return page_cache_; }
  throttler_acq_t *throttler_acq() { return &throttler_acq_; }
  // The connection is being destroyed while this is its newest transaction.
  void clear_cache_conn() { cache_conn_ = nullptr; }

 private:
  friend class page_cache_t;

  page_cache_t *page_cache_;
  cache_connection_t *cache_conn_;
  throttler_acq_t throttler_acq_;

  std::vector<page_txn_t *> preceders_;
  std::vector<page_txn_t *> subseqers_;

  // Most transactions write a few blocks.
  backindex_bag_t<current_page_t *, &current_page_t::last_write_acquirer_index_of, 16> pages_last_written_;

  int64_t live_acqs_ = 0;

  segmented_vector_t<dirtied_page_t, 8> snapshotted_dirtied_pages_;
  segmented_vector_t<touched_page_t, 8> touched_pages_;

  bool began_waiting_for_flush_ = false;
  // Whether its committer waits until it is durable.
  bool waited_for_ = false;
  // When it was committed, while the write path's stages are timed.
  ticks_t committed_at_ = 0;
  bool spawned_flush_ = false;

  // Used only inside page_cache_t::find_flushable_txn_set: 0 unvisited, 1 not flushable, 2 to be examined,
  // 3 flushable.
  uint32_t flush_set_color_ = 0;

  cond_t flush_complete_cond_;
};

}  // namespace alt

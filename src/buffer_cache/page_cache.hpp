#pragma once
// The page cache of one block store: per block id in use a current page, the queue of the block's acquisitions
// together with its newest page; block ids from the free list, the recency of every normal block, I/O accounts for
// reads, blocks the store reads ahead, the evicter, and the flushing of page transactions.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/containers/backindex_bag.hpp"
#include "base/containers/intrusive_list.hpp"
#include "base/containers/recycled_allocation.hpp"
#include "base/containers/segmented_vector.hpp"
#include "base/repli_timestamp.hpp"
#include "buffer_cache/current_page_map.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/free_list.hpp"
#include "buffer_cache/page.hpp"
#include "core/cache_types.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "runtime/threading.hpp"
#include "runtime/timer.hpp"
#include "serializer/serializer.hpp"

class cache_balancer_t;
class file_account_t;
class snapshot_node_t;

namespace alt {

class page_cache_t;
class page_read_ahead_cb_t;
class page_txn_t;
class throttler_t;
class throttler_acq_t;
class current_page_acq_t;

// An I/O account for block reads, made on the block store's thread and deleted there.
class cache_account_t {
 public:
  cache_account_t(threadnum_t thread, file_account_t *io_account);
  ~cache_account_t();
  cache_account_t(const cache_account_t &) = delete;
  cache_account_t &operator=(const cache_account_t &) = delete;

  file_account_t *get() const { return io_account_; }

 private:
  threadnum_t thread_;
  file_account_t *io_account_;
};

// One block id in use: the queue of its acquisitions, oldest first, and the newest page of the block.
class current_page_t {
 public:
  // With no page yet.
  explicit current_page_t(block_id_t block_id);
  // A new block whose bytes are in `buf`.
  current_page_t(block_id_t block_id, buf_ptr_t buf, page_cache_t *page_cache);
  // A block read ahead: `buf` is the image that `token` names.
  current_page_t(block_id_t block_id, buf_ptr_t buf, const block_token_t &token, page_cache_t *page_cache);
  // Must have been reset, with an empty queue and no last write acquirer.
  ~current_page_t();
  current_page_t(const current_page_t &) = delete;
  current_page_t &operator=(const current_page_t &) = delete;

  block_id_t block_id() const { return block_id_; }
  bool is_deleted() const { return is_deleted_; }

  // The newest page; made (and its load started) when there is none. Not on a deleted block.
  page_t *current_version_for_read(page_cache_t *page_cache, cache_account_t *account);
  // The page to write: the newest one, or a copy of it when a snapshot shares it.
  page_t *current_version_for_write(page_cache_t *page_cache, cache_account_t *account);
  // Null for a deleted block; else the newest page, made reading only the block's token when there is none.
  page_t *current_version_for_read_or_deleted(page_cache_t *page_cache);

  // Whether nothing holds this current page any more.
  bool should_be_evicted() const;
  // Whether a read acquisition queued now would be granted at once and find the newest page's bytes in memory.
  bool readable_at_once() const;
  // Releases the page; the id of a deleted block goes back to the free list.
  void reset(page_cache_t *page_cache);

  static backindex_bag_index_t *last_write_acquirer_index_of(current_page_t *page) {
    return &page->last_write_acquirer_index_;
  }

  // The block lock layer's frozen versions of this block, oldest first; each holds this current page.
  intrusive_list_t<snapshot_node_t> *snapshot_nodes() { return &snapshot_nodes_; }

 private:
  friend class page_cache_t;
  friend class page_txn_t;
  friend class current_page_acq_t;

  // Queues the acquisition at the end and grants what can be granted.
  void add_acquirer(current_page_acq_t *acq);
  // Takes the acquisition out of the queue and lets those behind it in.
  void remove_acquirer(current_page_acq_t *acq);
  // The access rule, walking from `acq` towards the end of the queue.
  void grant_waiting_acquirers(current_page_acq_t *acq);
  void add_keepalive();
  void remove_keepalive();

  block_id_t block_id_;
  page_ptr_t page_;
  bool is_deleted_;
  // The transaction that wrote this block last and has not been flushed; this page is in its bag.
  page_txn_t *last_write_acquirer_;
  backindex_bag_index_t last_write_acquirer_index_;
  block_version_t block_version_;
  intrusive_list_t<current_page_acq_t> acquirers_;
  // Snapshotted acquisitions that still hold this current page.
  int64_t num_keepalives_;
  intrusive_list_t<snapshot_node_t> snapshot_nodes_;
};

// One acquisition of one block: a place in the block's queue, granted read and then (for a writer first in line)
// write access; a snapshotted one leaves the queue keeping the version it saw.
// Every block lock makes one on the heap and frees it again.
class current_page_acq_t : public intrusive_list_node_t<current_page_acq_t>,
                           public recycled_allocation_t<current_page_acq_t> {
 public:
  current_page_acq_t();
  current_page_acq_t(page_cache_t *page_cache, block_id_t block_id, read_access_t);
  // A read acquisition of a current page the caller has found.
  current_page_acq_t(page_cache_t *page_cache, current_page_t *current_page, read_access_t);
  // A write acquisition of a new block whose id the cache chooses.
  current_page_acq_t(page_txn_t *txn, block_type_t block_type);
  current_page_acq_t(page_txn_t *txn, block_id_t block_id, access_t access, page_create_t create = page_create_t::no);
  ~current_page_acq_t();
  current_page_acq_t(const current_page_acq_t &) = delete;
  current_page_acq_t &operator=(const current_page_acq_t &) = delete;

  void init(page_cache_t *page_cache, block_id_t block_id, read_access_t);
  void init(page_txn_t *txn, block_type_t block_type);
  void init(page_txn_t *txn, block_id_t block_id, access_t access, page_create_t create = page_create_t::no);

  signal_t *read_acq_signal() { return &read_cond_; }
  signal_t *write_acq_signal() { return &write_cond_; }
  access_t access() const { return access_; }
  block_id_t block_id() const { return block_id_; }
  block_version_t block_version() const { return block_version_; }
  page_cache_t *page_cache() const { return page_cache_; }
  current_page_t *current_page() const { return current_page_; }

  // Gives write access up; readers queued behind may pass.
  void set_read_only();
  // Keeps the version seen at read access, leaving the queue once granted.
  void set_snapshotted();
  bool declared_snapshotted() const { return declared_snapshotted_; }

  page_t *current_page_for_read(cache_account_t *account);
  page_t *current_page_for_write(cache_account_t *account);
  // Whether current_page_for_read and the read of the page's bytes would not wait.
  bool readable_at_once() const;

  repli_timestamp_t recency();
  void set_recency(repli_timestamp_t recency);
  void record_deletion();

  bool dirtied_page() const { return dirtied_page_; }
  bool touched_page() const { return touched_page_; }
  // Moves the kept version out.
  timestamped_page_ptr_t take_snapshotted_page();

 private:
  friend class current_page_t;
  friend class page_txn_t;

  // What every init does once the current page is known.
  void init_helper(page_cache_t *page_cache, page_txn_t *txn, access_t access, block_id_t block_id,
                   current_page_t *current_page);
  bool has_read_access() const { return read_cond_.is_pulsed(); }
  bool has_write_access() const { return write_cond_.is_pulsed(); }

  page_cache_t *page_cache_;
  // Set only for write acquisitions made in a transaction.
  page_txn_t *owner_txn_;
  access_t access_;
  bool declared_snapshotted_;
  block_id_t block_id_;
  current_page_t *current_page_;
  timestamped_page_ptr_t snapshotted_page_;
  cond_t read_cond_;
  cond_t write_cond_;
  block_version_t block_version_;
  bool dirtied_page_;
  bool touched_page_;
};

class page_cache_t : public home_thread_mixin_t {
 public:
  static constexpr int64_t default_soft_flush_delay_ms = 5;
  // soft_flush_delay_ms: how long soft commits made while no flush is under way wait for more to go with them.
  page_cache_t(serializer_t *serializer, cache_balancer_t *balancer, throttler_t *throttler,
               int64_t soft_flush_delay_ms = default_soft_flush_delay_ms);
  ~page_cache_t();
  page_cache_t(const page_cache_t &) = delete;
  page_cache_t &operator=(const page_cache_t &) = delete;

  block_size_t max_block_size() const { return max_block_size_; }
  cache_account_t *default_reads_account() { return default_reads_account_.get(); }
  serializer_t *serializer() { return serializer_; }
  evicter_t &evicter() { return evicter_; }
  auto_drainer_t *drainer() { return drainer_.get(); }
  free_list_t *free_list() { return &free_list_; }

  // An account of I/O priority priority * 64 / 100 and at most priority * 16 / 100 outstanding requests (each at
  // least 1).
  std::unique_ptr<cache_account_t> create_cache_account(int priority);

  // The id's current page, made empty when there is none.
  current_page_t *page_for_block_id(block_id_t block_id);
  // The id's current page, or null when there is none.
  current_page_t *find_current_page(block_id_t block_id) { return current_pages_.find(block_id); }
  // For a read of the block some steps ahead: far, the first line of its lookup; near (once the far one came), its
  // page and its first bytes_lines lines of bytes, where they were last seen.
  void prefetch_block(block_id_t block_id, bool near, size_t bytes_lines) const {
    if (near)
      current_pages_.prefetch_remembered(block_id, bytes_lines);
    else
      current_pages_.prefetch_slot(block_id);
  }
  // Remembers where the id's page and its bytes are, for the next lookup's prefetch.
  void note_last_seen(block_id_t block_id, const page_t *page) {
    current_pages_.note_last_seen(block_id, page, page->bytes_address());
  }
  current_page_t *internal_page_for_new_block(block_type_t block_type, block_id_t *block_id_out);
  current_page_t *internal_page_for_new_chosen(block_id_t block_id);

  // invalid for aux ids and ids past the known recencies.
  repli_timestamp_t recency_for_block_id(block_id_t block_id);
  void set_recency_for_block_id(block_id_t block_id, repli_timestamp_t recency);

  // Destroys the id's current page when nothing holds it (never while read-ahead is on).
  void maybe_drop_current_page(block_id_t block_id);
  // The same for a current page at hand (one in current_pages_); looks it up only when it is to go.
  void maybe_drop_current_page(current_page_t *current_page);

  // Ends read-ahead for good; a second call does nothing.
  void stop_read_ahead();
  void read_ahead_cb_is_destroyed();
  // A block the store read ahead, on this cache's thread.
  void add_read_ahead_buf(block_id_t block_id, scoped_device_block_aligned_ptr_t<ser_buffer_t> ptr,
                          const block_token_t &token);

  size_t current_page_count() const { return current_pages_.size(); }

  // Commits the transaction: it is flushed (with the transactions it depends on) and destroyed;
  // on_flush_complete runs on this thread, once, when its flush is durable. A soft commit's flush may wait for the
  // flushes under way, or with none under way for soft_flush_delay_ms_, to go with the commits that come meanwhile.
  void flush_and_destroy_txn(std::unique_ptr<page_txn_t> txn, std::function<void(throttler_acq_t *)> on_flush_complete,
                             write_durability_t durability = write_durability_t::hard);
  // Ends the page transaction of a read transaction, which no flush needs to wait for: it writes and touches no
  // page, and no other transaction comes before or after it.
  void destroy_read_txn(std::unique_ptr<page_txn_t> txn);

 private:
  friend class page_txn_t;

  // A snapshotted read of the block reads its recency: the lookup of the block's page for an acquisition asks for
  // it, so that the two trips to memory overlap.
  void prefetch_recency(block_id_t block_id) const {
    if (!is_aux_block_id(block_id) && block_id < recencies_.size())
      __builtin_prefetch(&recencies_[block_id]);
  }

  // Orders the index writes of the flushes; made and destroyed on the store's thread.
  struct index_write_sink_t {
    fifo_enforcer_sink_t sink;
    new_mutex_t mutex;
  };

  // The newest change of one block in a set of transactions being flushed.
  struct block_change_t {
    block_version_t version;
    // The contents changed or the block was deleted.
    bool modified;
    // The bytes to write; null for a deletion or when not modified.
    page_t *page;
    repli_timestamp_t tstamp;
  };

  void awaiting_flush(page_txn_t *txn);
  // Whether the transactions change no block and touch none.
  static bool change_nothing(const std::vector<page_txn_t *> &txns);
  static std::vector<page_txn_t *> find_flushable_txn_set(page_txn_t *base);
  // Whether a member of the set has a preceder whose flush is under way (asked before the set's own flush starts).
  static bool follows_started_flush(const std::vector<page_txn_t *> &flush_set);
  static std::map<block_id_t, block_change_t> collect_block_changes(const std::vector<page_txn_t *> &txns);
  void remove_txn_set_from_graph(const std::vector<page_txn_t *> &txns);
  // Takes a flushed transaction's edges and bag away and completes its flush.
  void remove_txn_from_graph(page_txn_t *txn);
  // Flushes the set, then, one flush after another, the sets that became flushable meanwhile, until none wait.
  void flush_txn_set(std::map<block_id_t, block_change_t> *changes_ptr, std::vector<page_txn_t *> txns);
  void do_flush_changes(const std::map<block_id_t, block_change_t> &changes, const std::vector<page_txn_t *> &txns,
                        fifo_enforcer_write_token_t index_write_token);

  // Marks a flush as writing its blocks and gathers the set's changes for it.
  std::map<block_id_t, block_change_t> begin_block_writes(const std::vector<page_txn_t *> &flush_set);
  // Starts a flush of the set in a coroutine of its own, which goes on with the sets that wait when it is done.
  void begin_flush(std::vector<page_txn_t *> flush_set);
  // The sets waiting for the next flush, which no longer wait.
  std::vector<page_txn_t *> take_next_flush();
  // The soft flush timer's end: the sets that wait begin their flush, unless one under way takes them.
  void begin_delayed_flush();
  // On this thread: acts on the blocks found on disk, unless that was done already.
  void take_blocks_on_disk();
  // On the cache's thread: the running flush's blocks are on disk; the sets that wait may begin their flush.
  void on_flush_blocks_written();

  // The pass over the current pages once read-ahead has stopped.
  void drop_unheld_current_pages(auto_drainer_t::lock_t lock);

  const block_size_t max_block_size_;
  std::unique_ptr<cache_account_t> default_reads_account_;
  fifo_enforcer_source_t index_write_source_;
  // One flush writes its blocks at a time, and at most max_flushes_in_flight are under way: a flush whose blocks
  // are on disk waits for its index write to be durable while the next one writes its blocks. The sets that
  // become flushable meanwhile wait here, in the order they became so, and all go in the next flush: one batch of
  // block writes and one index write serve every commit that came while the flush before wrote its blocks. Sets
  // that no committer waits for wait until a flush under way ends, unless a waited-for set joins them. A flush's
  // index write waits one to two metablock rounds (1-1.5 ms under load) while the next one's blocks take 0.3-0.5 ms,
  // so several wait for durability at once: with room for only a few, commits queue behind them.
  static constexpr int max_flushes_in_flight = 8;
  int flushes_running_ = 0;
  bool flush_writing_blocks_ = false;
  std::vector<page_txn_t *> next_flush_;
  bool next_flush_waited_for_ = false;
  // Sets that no committer waits for, made flushable while no flush is under way, wait soft_flush_delay_ms_ for
  // more to go with them in one flush; a waited-for set that joins them takes them at once. A run of soft commits
  // from one client then shares a flush where each would have begun its own.
  const int64_t soft_flush_delay_ms_;
  class soft_flush_timer_t : public timer_callback_t {
   public:
    explicit soft_flush_timer_t(page_cache_t *cache) : cache_(cache) {}
    void arm();
    void cancel();
    void on_timer() override;

   private:
    page_cache_t *cache_;
    timer_token_t *token_ = nullptr;
  };
  soft_flush_timer_t soft_flush_timer_{this};
  // What is known of the blocks of the flush writing them. The serializer's thread tells this one at once that they
  // are on disk only when a waited-for set queued behind them (`blocks_wanted`); otherwise it leaves
  // `blocks_on_disk`, and this thread goes on as told when it next looks: as such a set queues, or when the flush is
  // back. Whoever here finds `blocks_on_disk` first acts on it, once.
  enum blocks_state_t : int { blocks_writing = 0, blocks_wanted = 1, blocks_on_disk = 2, blocks_noted = 3 };
  std::atomic<int> blocks_state_{blocks_writing};
  std::unique_ptr<index_write_sink_t> index_write_sink_;
  serializer_t *const serializer_;
  segmented_vector_t<repli_timestamp_t> recencies_;
  current_page_map_t current_pages_;
  free_list_t free_list_;
  evicter_t evicter_;
  page_read_ahead_cb_t *read_ahead_cb_;
  std::unique_ptr<auto_drainer_t::lock_t> read_ahead_cb_alive_;
  std::unique_ptr<auto_drainer_t> drainer_;
};

}  // namespace alt

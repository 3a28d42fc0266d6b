// Page transactions and the page cache's flushing of them: the graph of transactions that must reach the disk no
// later than others, the choice of the set that can be flushed when one commits, and the flush itself (one batch of
// block writes, one index write, then the new tokens on the pages and the transactions' completion).

#include "buffer_cache/page_txn.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "buffer_cache/alt.hpp"
#include "buffer_cache/evicter.hpp"
#include "buffer_cache/page_cache.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/signal.hpp"
#include "disk/io_callback.hpp"
#include "perfmon/stage_times.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/threading.hpp"
#include "serializer/serializer.hpp"

namespace alt {

page_txn_t::page_txn_t(page_cache_t *page_cache, throttler_acq_t throttler_acq, cache_connection_t *cache_conn)
    : page_cache_(page_cache), cache_conn_(cache_conn), throttler_acq_(std::move(throttler_acq)) {
  if (cache_conn != nullptr) {
    page_txn_t *old_newest_txn = cache_conn->newest_txn;
    cache_conn->newest_txn = this;
    if (old_newest_txn != nullptr) {
      guarantee(old_newest_txn->cache_conn_ == cache_conn);
      old_newest_txn->cache_conn_ = nullptr;
      link_preceding_txn(old_newest_txn);
    }
  }
}

page_txn_t::page_txn_t(page_cache_t *page_cache) : page_cache_(page_cache), cache_conn_(nullptr) {}

page_txn_t::~page_txn_t() {
  guarantee(flush_complete_cond_.is_pulsed());
  guarantee(preceders_.empty());
  guarantee(subseqers_.empty());
  guarantee(snapshotted_dirtied_pages_.empty());
  // The bag checks that it is empty when it is destroyed.
}

void page_txn_t::link_preceding_txn(page_txn_t *preceding_txn) {
  if (std::find(preceders_.begin(), preceders_.end(), preceding_txn) == preceders_.end()) {
    preceders_.push_back(preceding_txn);
    preceding_txn->subseqers_.push_back(this);
  }
}

void page_txn_t::add_acquirer(current_page_acq_t *) { ++live_acqs_; }

void page_txn_t::remove_acquirer(current_page_acq_t *acq) {
  guarantee(acq->access_ == access_t::write);
  --live_acqs_;

  if (acq->dirtied_page()) {
    // Readers queued behind the writer may pass now, seeing its version; the writer keeps that version until it
    // is written. A later writer of the block gets a copy, so the kept bytes stay as they are.
    acq->set_read_only();
    acq->set_snapshotted();
    snapshotted_dirtied_pages_.push_back(
        dirtied_page_t(acq->block_version(), acq->block_id(), acq->take_snapshotted_page()));
    throttler_acq_.update_dirty_page_count(static_cast<int64_t>(snapshotted_dirtied_pages_.size()));
  } else if (acq->touched_page()) {
    touched_pages_.push_back(touched_page_t(acq->block_version(), acq->block_id(), acq->recency()));
  }
}

void page_txn_t::add_pages_last_written(current_page_t *page) { pages_last_written_.add(page); }

void page_txn_t::remove_pages_last_written(current_page_t *page) { pages_last_written_.remove(page); }

namespace {

// Waits for a committed transaction's flush; then hands the caller the throttler acquisition and, on a later
// message, destroys the transaction and itself. Holds the page cache open meanwhile.
class flush_and_destroy_txn_waiter_t : public signal_t::subscription_t {
 public:
  flush_and_destroy_txn_waiter_t(auto_drainer_t::lock_t &&drainer_lock, std::unique_ptr<page_txn_t> txn,
                                 std::function<void(throttler_acq_t *)> on_flush_complete)
      : drainer_lock_(std::move(drainer_lock)),
        txn_(std::move(txn)),
        on_flush_complete_(std::move(on_flush_complete)),
        kill_later_(this) {}

  void run() override {
    on_flush_complete_(txn_->throttler_acq());
    // The signal is still running its subscribers: the transaction (whose condition it is) goes later.
    call_later_on_this_thread(&kill_later_);
  }

 private:
  class kill_later_t : public linux_thread_message_t {
   public:
    explicit kill_later_t(flush_and_destroy_txn_waiter_t *waiter) : waiter_(waiter) {}
    void on_thread_switch() override {
      flush_and_destroy_txn_waiter_t *waiter = waiter_;
      waiter->reset();
      waiter->txn_.reset();
      delete waiter;
    }

   private:
    flush_and_destroy_txn_waiter_t *waiter_;
  };

  auto_drainer_t::lock_t drainer_lock_;
  std::unique_ptr<page_txn_t> txn_;
  std::function<void(throttler_acq_t *)> on_flush_complete_;
  kill_later_t kill_later_;
};

// One line of a flush's index write.
struct block_token_tstamp_t {
  block_id_t block_id;
  bool is_deleted;
  block_token_t token;
  repli_timestamp_t tstamp;
  // The page whose bytes the token names, or null.
  page_t *page;
};

// What a block write request needs afterwards.
struct ancillary_info_t {
  repli_timestamp_t tstamp;
  page_t *page;
};

// Pulsed once every block of a flush is on disk; made and waited on on the block store's thread.
class blocks_written_cb_t : public linux_iocallback_t, public cond_t {
 public:
  void on_io_complete() override { pulse(); }
};

}  // namespace

void page_cache_t::flush_and_destroy_txn(std::unique_ptr<page_txn_t> txn,
                                         std::function<void(throttler_acq_t *)> on_flush_complete,
                                         write_durability_t durability) {
  guarantee(txn->live_acqs_ == 0, "A current_page_acq_t lifespan exceeds its page_txn_t's.");
  guarantee(!txn->began_waiting_for_flush_);

  txn->began_waiting_for_flush_ = true;
  txn->waited_for_ = durability == write_durability_t::hard;
  txn->committed_at_ = stage_times::start();
  page_txn_t *const raw_txn = txn.get();
  awaiting_flush(raw_txn);

  if (raw_txn->flush_complete_cond_.is_pulsed()) {
    // Flushed already (it had nothing to write, or only edges to flushes already started): nothing refers to it
    // any more, so it goes now. However many such transactions a coroutine commits without yielding (a loop of
    // cached lookups), none of them outlives its commit.
    on_flush_complete(raw_txn->throttler_acq());
    return;
  }

  flush_and_destroy_txn_waiter_t *waiter =
      new flush_and_destroy_txn_waiter_t(drainer_->lock(), std::move(txn), std::move(on_flush_complete));
  waiter->reset(&raw_txn->flush_complete_cond_);
}

void page_cache_t::destroy_read_txn(std::unique_ptr<page_txn_t> txn) {
  guarantee(txn->live_acqs_ == 0, "A current_page_acq_t lifespan exceeds its page_txn_t's.");
  guarantee(txn->preceders_.empty() && txn->subseqers_.empty() && txn->snapshotted_dirtied_pages_.empty() &&
            txn->touched_pages_.empty() && txn->pages_last_written_.size() == 0 && txn->cache_conn_ == nullptr);
  txn->flush_complete_cond_.pulse();
}

void page_cache_t::awaiting_flush(page_txn_t *txn) {
  if (txn->preceders_.empty() && txn->subseqers_.empty() && txn->snapshotted_dirtied_pages_.empty() &&
      txn->touched_pages_.empty()) {
    // A set of its own with no changes (every read transaction): its flush completes at once.
    txn->spawned_flush_ = true;
    remove_txn_from_graph(txn);
    return;
  }

  std::vector<page_txn_t *> flush_set = find_flushable_txn_set(txn);
  if (flush_set.empty()) {
    // Flushed later, with the set computed when its last uncommitted preceder commits.
    return;
  }

  // Asked before the members are marked: a preceder whose flush has started is then one outside the set.
  const bool after_started_flush = follows_started_flush(flush_set);
  for (page_txn_t *member : flush_set) member->spawned_flush_ = true;

  if (!after_started_flush && change_nothing(flush_set)) {
    remove_txn_set_from_graph(flush_set);
    return;
  }
  // A set that changes nothing but comes after flushes already under way still goes through the ordered index
  // write (one with no operations), so that it completes only once they have: a hard commit behind them waits
  // for them.
  const bool waited_for =
      std::any_of(flush_set.begin(), flush_set.end(), [](const page_txn_t *member) { return member->waited_for_; });
  next_flush_.insert(next_flush_.end(), flush_set.begin(), flush_set.end());
  next_flush_waited_for_ = next_flush_waited_for_ || waited_for;
  // Sets no one waits for go with the next flush that ends (flush_txn_set takes them), or with none under way with
  // the one the soft flush timer begins, so that a run of soft commits shares one flush where each would have begun
  // its own.
  if (flushes_running_ > 0 &&
      (flush_writing_blocks_ || flushes_running_ >= max_flushes_in_flight || !next_flush_waited_for_)) {
    if (flush_writing_blocks_ && next_flush_waited_for_) {
      int state = blocks_writing;
      if (!blocks_state_.compare_exchange_strong(state, blocks_wanted) && state == blocks_on_disk)
        take_blocks_on_disk();
    }
    return;
  }
  if (!next_flush_waited_for_) {
    soft_flush_timer_.arm();
    return;
  }
  // The sets that waited go first: a later set may depend on them.
  begin_flush(take_next_flush());
}

std::vector<page_txn_t *> page_cache_t::take_next_flush() {
  next_flush_waited_for_ = false;
  return std::exchange(next_flush_, {});
}

void page_cache_t::begin_delayed_flush() {
  if (!next_flush_.empty() && flushes_running_ == 0)
    begin_flush(take_next_flush());
}

void page_cache_t::soft_flush_timer_t::arm() {
  if (token_ == nullptr)
    token_ = fire_timer_once(cache_->soft_flush_delay_ms_, this);
}

void page_cache_t::soft_flush_timer_t::cancel() {
  if (token_ != nullptr)
    cancel_timer(std::exchange(token_, nullptr));
}

void page_cache_t::soft_flush_timer_t::on_timer() {
  token_ = nullptr;
  coro_t::spawn_sometime([cache = cache_, lock = cache_->drainer_->lock()] { cache->begin_delayed_flush(); });
}

std::map<block_id_t, page_cache_t::block_change_t> page_cache_t::begin_block_writes(
    const std::vector<page_txn_t *> &flush_set) {
  flush_writing_blocks_ = true;
  blocks_state_.store(blocks_writing);
  return collect_block_changes(flush_set);
}

void page_cache_t::begin_flush(std::vector<page_txn_t *> flush_set) {
  ++flushes_running_;
  std::map<block_id_t, block_change_t> changes = begin_block_writes(flush_set);
  // The coroutine moves the changes out before it first yields.
  coro_t::spawn_now_dangerously([this, changes_ptr = &changes, flush_set = std::move(flush_set)]() mutable {
    flush_txn_set(changes_ptr, std::move(flush_set));
  });
}

void page_cache_t::take_blocks_on_disk() {
  int state = blocks_on_disk;
  if (blocks_state_.compare_exchange_strong(state, blocks_noted))
    on_flush_blocks_written();
}

void page_cache_t::on_flush_blocks_written() {
  flush_writing_blocks_ = false;
  if (next_flush_waited_for_ && flushes_running_ < max_flushes_in_flight)
    begin_flush(take_next_flush());
}

bool page_cache_t::change_nothing(const std::vector<page_txn_t *> &txns) {
  for (const page_txn_t *txn : txns) {
    if (txn->snapshotted_dirtied_pages_.size() != 0 || txn->touched_pages_.size() != 0)
      return false;
  }
  return true;
}

bool page_cache_t::follows_started_flush(const std::vector<page_txn_t *> &flush_set) {
  for (page_txn_t *member : flush_set) {
    for (page_txn_t *preceder : member->preceders_) {
      if (preceder->spawned_flush_)
        return true;
    }
  }
  return false;
}

std::vector<page_txn_t *> page_cache_t::find_flushable_txn_set(page_txn_t *base) {
  // Colors: 0 unvisited, 1 not flushable, 2 to be examined, 3 flushable.
  std::vector<page_txn_t *> colored;
  std::vector<page_txn_t *> stack;

  guarantee(base->flush_set_color_ == 0);
  base->flush_set_color_ = 2;
  stack.push_back(base);
  colored.push_back(base);

  while (!stack.empty()) {
    page_txn_t *txn = stack.back();
    stack.pop_back();

    bool poisoned = false;
    for (page_txn_t *preceder : txn->preceders_) {
      if (preceder->spawned_flush_) {
        // Its flush's index write comes first.
        continue;
      }
      if (!preceder->began_waiting_for_flush_ || preceder->flush_set_color_ == 1) {
        poisoned = true;
      } else if (preceder->flush_set_color_ == 0) {
        preceder->flush_set_color_ = 2;
        stack.push_back(preceder);
        colored.push_back(preceder);
      }
    }

    txn->flush_set_color_ = poisoned ? 1 : 3;

    for (page_txn_t *subseqer : txn->subseqers_) {
      if (!subseqer->began_waiting_for_flush_) {
        continue;
      }
      if (subseqer->flush_set_color_ == 0 && !poisoned) {
        subseqer->flush_set_color_ = 2;
        stack.push_back(subseqer);
        colored.push_back(subseqer);
      } else if (subseqer->flush_set_color_ == 3 && poisoned) {
        // One of its preceders turned out not to be flushable: examine it again.
        subseqer->flush_set_color_ = 2;
        stack.push_back(subseqer);
      }
    }
  }

  std::vector<page_txn_t *> flush_set;
  for (page_txn_t *txn : colored) {
    if (txn->flush_set_color_ == 3) {
      flush_set.push_back(txn);
    }
    txn->flush_set_color_ = 0;
  }
  return flush_set;
}

std::map<block_id_t, page_cache_t::block_change_t> page_cache_t::collect_block_changes(
    const std::vector<page_txn_t *> &txns) {
  std::map<block_id_t, block_change_t> changes;

  for (page_txn_t *txn : txns) {
    for (size_t i = 0; i < txn->snapshotted_dirtied_pages_.size(); ++i) {
      const dirtied_page_t &dirtied = txn->snapshotted_dirtied_pages_[i];
      const block_change_t change{dirtied.block_version, true,
                                  dirtied.ptr.has() ? dirtied.ptr.get_page_for_read() : nullptr,
                                  dirtied.ptr.has() ? dirtied.ptr.get_timestamp() : repli_timestamp_t::invalid};
      auto res = changes.insert(std::make_pair(dirtied.block_id, change));
      if (!res.second && res.first->second.version < change.version) {
        res.first->second = change;
      }
    }
  }

  for (page_txn_t *txn : txns) {
    for (size_t i = 0; i < txn->touched_pages_.size(); ++i) {
      const touched_page_t &touched = txn->touched_pages_[i];
      const block_change_t change{touched.block_version, false, nullptr, touched.tstamp};
      auto res = changes.insert(std::make_pair(touched.block_id, change));
      if (!res.second && res.first->second.version < change.version) {
        // A modification stays a modification, with the newer recency.
        res.first->second.version = change.version;
        res.first->second.tstamp = change.tstamp;
      }
    }
  }

  return changes;
}

void page_cache_t::remove_txn_set_from_graph(const std::vector<page_txn_t *> &txns) {
  for (page_txn_t *txn : txns) remove_txn_from_graph(txn);
}

void page_cache_t::remove_txn_from_graph(page_txn_t *txn) {
  for (page_txn_t *subseqer : txn->subseqers_) {
    auto it = std::find(subseqer->preceders_.begin(), subseqer->preceders_.end(), txn);
    guarantee(it != subseqer->preceders_.end());
    subseqer->preceders_.erase(it);
  }
  txn->subseqers_.clear();

  for (page_txn_t *preceder : txn->preceders_) {
    auto it = std::find(preceder->subseqers_.begin(), preceder->subseqers_.end(), txn);
    guarantee(it != preceder->subseqers_.end());
    preceder->subseqers_.erase(it);
  }
  txn->preceders_.clear();

  while (txn->pages_last_written_.size() > 0) {
    current_page_t *current_page = txn->pages_last_written_.access_random(0);
    guarantee(current_page->last_write_acquirer_ == txn);
    txn->pages_last_written_.remove(current_page);
    current_page->last_write_acquirer_ = nullptr;
    // This may destroy the current page.
    maybe_drop_current_page(current_page);
  }

  if (txn->cache_conn_ != nullptr) {
    guarantee(txn->cache_conn_->newest_txn == txn);
    txn->cache_conn_->newest_txn = nullptr;
    txn->cache_conn_ = nullptr;
  }

  txn->flush_complete_cond_.pulse();
}

void page_cache_t::flush_txn_set(std::map<block_id_t, block_change_t> *changes_ptr, std::vector<page_txn_t *> txns) {
  std::map<block_id_t, block_change_t> changes = std::move(*changes_ptr);
  changes_ptr->clear();

  // The committing caller goes on.
  coro_t::yield();

  for (;;) {
    // Index writes are issued in the order in which flushes start.
    const fifo_enforcer_write_token_t index_write_token = index_write_source_.enter_write();
    do_flush_changes(changes, txns, index_write_token);
    remove_txn_set_from_graph(txns);
    // A flush that is writing its blocks takes the sets that wait once it is done with them.
    if (next_flush_.empty() || flush_writing_blocks_)
      break;
    txns = take_next_flush();
    changes = begin_block_writes(txns);
  }
  --flushes_running_;
}

void page_cache_t::do_flush_changes(const std::map<block_id_t, block_change_t> &changes,
                                    const std::vector<page_txn_t *> &txns,
                                    fifo_enforcer_write_token_t index_write_token) {
  using stage_times::stage_t;
  ticks_t stage_start = stage_times::start();
  for (const page_txn_t *txn : txns) stage_times::add_since(stage_t::queued_for_flush, txn->committed_at_);
  // Ends the stage begun last and begins the next.
  const auto next_stage = [&stage_start](stage_t ended) {
    stage_times::add_since(ended, stage_start);
    stage_start = stage_times::start();
  };
  std::vector<block_token_tstamp_t> blocks_by_tokens;
  blocks_by_tokens.reserve(changes.size());
  std::vector<ancillary_info_t> ancillary_infos;
  std::vector<buf_write_info_t> write_infos;

  for (const auto &pair : changes) {
    const block_id_t block_id = pair.first;
    const block_change_t &change = pair.second;
    if (!change.modified) {
      // Touched only: the recency changes.
      blocks_by_tokens.push_back(block_token_tstamp_t{block_id, false, block_token_t(), change.tstamp, nullptr});
    } else if (change.page == nullptr) {
      blocks_by_tokens.push_back(
          block_token_tstamp_t{block_id, true, block_token_t(), repli_timestamp_t::invalid, nullptr});
    } else if (change.page->block_token().has()) {
      // Write-acquired, but its bytes never changed: the image on disk stays.
      blocks_by_tokens.push_back(
          block_token_tstamp_t{block_id, false, change.page->block_token(), change.tstamp, change.page});
    } else {
      // The buffer is handed over, not copied: the flush holds the page, and a writer copies it first.
      write_infos.emplace_back(change.page->get_loaded_ser_buffer(), change.page->get_loaded_block_size(), block_id);
      ancillary_infos.push_back(ancillary_info_t{change.tstamp, change.page});
    }
  }

  cond_t blocks_written_noted;
  bool blocks_written_told = false;
  {
    on_thread_t th(serializer_->home_thread());

    blocks_written_cb_t blocks_written_cb;
    std::vector<block_token_t> tokens = serializer_->block_writes(write_infos, nullptr, &blocks_written_cb);
    guarantee(tokens.size() == write_infos.size());
    for (size_t i = 0; i < write_infos.size(); ++i) {
      blocks_by_tokens.push_back(block_token_tstamp_t{write_infos[i].block_id, false, std::move(tokens[i]),
                                                      ancillary_infos[i].tstamp, ancillary_infos[i].page});
    }

    std::vector<index_write_op_t> write_ops;
    write_ops.reserve(blocks_by_tokens.size());
    for (const block_token_tstamp_t &line : blocks_by_tokens) {
      if (line.is_deleted) {
        write_ops.emplace_back(line.block_id, block_token_t(), repli_timestamp_t::invalid);
      } else if (line.token.has()) {
        write_ops.emplace_back(line.block_id, line.token, line.tstamp);
      } else {
        write_ops.emplace_back(line.block_id, std::nullopt, line.tstamp);
      }
    }

    // Every new image is on disk before the index may point at it.
    blocks_written_cb.wait_lazily_unordered();
    next_stage(stage_t::flush_block_writes);
    // The flush waits for the note before it ends, so the cache is still there when the note comes.
    int state = blocks_writing;
    blocks_written_told = !blocks_state_.compare_exchange_strong(state, blocks_on_disk);
    if (blocks_written_told) {
      do_on_thread(home_thread(), [this, noted = &blocks_written_noted] {
        on_flush_blocks_written();
        noted->pulse();
      });
    }

    // Index writes go in the order of their positions, even when a later flush's blocks were on disk first.
    fifo_enforcer_sink_t::exit_write_t exiter(&index_write_sink_->sink, index_write_token);
    exiter.wait_lazily_unordered();

    new_mutex_in_line_t mutex_acq(&index_write_sink_->mutex);
    exiter.end();
    mutex_acq.acq_signal()->wait_lazily_unordered();
    next_stage(stage_t::flush_index_turn);

    // The pages get their new tokens once the flush is back on the cache's thread, with no message of its own.
    serializer_->index_write(&mutex_acq, []() {}, write_ops);
    next_stage(stage_t::flush_index_write);
  }

  for (block_token_tstamp_t &line : blocks_by_tokens) {
    if (line.token.has() && line.page != nullptr) {
      eviction_bag_t *old_bag = evicter_.proper_eviction_bag(line.page);
      line.page->set_block_token(line.token, this);
      evicter_.move_to_proper_bag(old_bag, line.page);
    }
  }
  for (page_txn_t *txn : txns) {
    for (size_t i = 0; i < txn->snapshotted_dirtied_pages_.size(); ++i) {
      dirtied_page_t &dirtied = txn->snapshotted_dirtied_pages_[i];
      dirtied.ptr.reset(this);
      maybe_drop_current_page(dirtied.block_id);
    }
    txn->snapshotted_dirtied_pages_.clear();
    txn->throttler_acq_.mark_dirty_pages_written();
  }
  if (blocks_written_told) {
    blocks_written_noted.wait_lazily_unordered();
  } else {
    take_blocks_on_disk();
  }
  stage_times::add_since(stage_t::flush_completion, stage_start);
}

}  // namespace alt

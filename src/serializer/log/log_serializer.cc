// The log-structured block store over one data file.

#include "serializer/log/log_serializer.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "perfmon/stage_times.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/data_block_manager.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/lba/lba_list.hpp"
#include "serializer/log/log_serializer_start_existing_fsm.hpp"
#include "serializer/log/metablock_manager.hpp"
#include "serializer/log/static_header.hpp"

namespace {

// get_all_recencies lets the thread's other work run after this many ids.
constexpr block_id_t RECENCIES_BATCH = 1024;

// A condition pulsed by the LBA index when every appended entry is on disk.
struct lba_sync_cond_t : public cond_t, public lba_list_t::sync_callback_t {
  // Also works when the sync finishes before anyone waits: the condition stays pulsed, and a later
  // wait returns at once.
  void on_lba_sync() override { pulse(); }
};

// A condition pulsed by the metablock manager when a metablock is on disk.
struct metablock_write_cond_t : public cond_t, public metablock_write_callback_t {
  void on_metablock_write() override { pulse(); }
};

}  // namespace

// Lays out an empty store in a temporary file: first the static header, then a first metablock in
// which each part describes its empty state.
void log_serializer_t::create(serializer_file_opener_t *file_opener,
                              log_serializer_on_disk_static_config_t static_config) {
  std::unique_ptr<file_t> file;
  file_opener->create_temporary_file(&file);

  static_header_write(file.get(), &static_config, sizeof(static_config));

  log_serializer_metablock_t metablock;
  // Clears the whole struct, so that bytes not set by the three parts go to disk as zeros.
  memset(&metablock, 0, sizeof(metablock));
  extent_manager_t::fill_initial_metablock(&metablock.extent_manager_part);
  data_block_manager_t::fill_initial_metablock(&metablock.data_block_manager_part);
  lba_list_t::fill_initial_metablock(&metablock.lba_index_part);

  metablock_manager_t<log_serializer_metablock_t>::create(file.get(), static_config.extent_size(), &metablock);
}

// Blocks the calling coroutine until the start-up sequence has pulsed ready, so a constructed
// serializer can be used at once.
log_serializer_t::log_serializer_t(log_serializer_dynamic_config_t dynamic_config,
                                   serializer_file_opener_t *file_opener, perfmon_collection_t *perfmon_collection)
    : stats_(new log_serializer_stats_t(perfmon_collection)),
      disk_stats_membership_(new perfmon_membership_t(perfmon_collection, &disk_stats_collection_, "disk")),
      dynamic_config_(dynamic_config),
      static_config_(default_static_config()),
      shutdown_callback_(nullptr),
      shutdown_state_(0),
      state(state_unstarted),
      static_header_needs_migration(false),
      active_write_count(0) {
  for (int i = 0; i < get_thread_count(); ++i) token_batches_.push_back(std::make_unique<ls_block_token_batch_t>(this));
  cond_t ready;
  (new ls_start_existing_fsm_t(this))->run(file_opener, &ready);
  ready.wait_lazily_unordered();
}

// Waits for the whole shutdown, including the release of the last block token. A token still held
// elsewhere therefore keeps the destructor from returning.
log_serializer_t::~log_serializer_t() {
  cond_t shut_down;
  shutdown(&shut_down);
  shut_down.wait_lazily_unordered();
}

file_account_t *log_serializer_t::make_io_account(int priority, int outstanding_requests_limit) {
  // Ownership passes to the caller, who has to delete the account while the file is still open.
  return new file_account_t(dbfile_.get(), priority, outstanding_requests_limit);
}

void log_serializer_t::register_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  read_ahead_callbacks.push_back(cb);
}

void log_serializer_t::unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  auto it = std::find(read_ahead_callbacks.begin(), read_ahead_callbacks.end(), cb);
  // Removing a callback that was not registered, or removing it twice, stops the program.
  guarantee(it != read_ahead_callbacks.end());
  read_ahead_callbacks.erase(it);
}

buf_ptr_t log_serializer_t::block_read(const block_token_t &token, file_account_t *io_account) {
  guarantee(token.has());
  guarantee(state == state_ready);
  const ticks_t start = stats_->pm_serializer_block_reads.begin();
  // Reads the place the token names and does not consult the index, so a block rewritten since
  // then still yields the image the token was made for.
  buf_ptr_t result = data_block_manager_->read_block(token->offset(), token->block_size().ser_value(), io_account);
  stats_->pm_serializer_block_reads.end(start);
  return result;
}

block_id_t log_serializer_t::end_block_id() { return lba_index_->end_block_id(); }

block_id_t log_serializer_t::end_aux_block_id() { return lba_index_->end_aux_block_id(); }

// Element k belongs to id first + k * step: with first 1 and step 4, the third element is for id
// 9. The step must be above zero or the loop does not advance.
recency_vector_t log_serializer_t::get_all_recencies(block_id_t first, block_id_t step) {
  guarantee(coro_t::self() != nullptr);
  recency_vector_t result;
  block_id_t looked_at = 0;
  // The end is read again on each round, because index writes can run during the yields. The
  // result is therefore not a snapshot of one moment.
  for (block_id_t id = first; id < lba_index_->end_block_id(); id += step) {
    result.push_back(lba_index_->get_block_recency(id));
    if (++looked_at % RECENCIES_BATCH == 0) {
      coro_t::yield();
    }
  }
  return result;
}

// Also true for an id that was never written, since the index gives both a negative offset.
bool log_serializer_t::is_block_deleted(block_id_t id) { return lba_index_->get_block_offset(id) < 0; }

// Returns an empty token for an id past the end of its range and for one without an image.
// Otherwise the new token is registered, which keeps the image from being treated as garbage while
// the caller holds it.
block_token_t log_serializer_t::index_read(block_id_t block_id) {
  ++stats_->pm_serializer_index_reads.get();
  // Aux ids form a range of their own with its own end, so comparing one with the end of the
  // normal ids would reject it.
  const block_id_t end = is_aux_block_id(block_id) ? lba_index_->end_aux_block_id() : lba_index_->end_block_id();
  if (block_id >= end) {
    return block_token_t();
  }
  const int64_t offset = lba_index_->get_block_offset(block_id);
  if (offset < 0) {
    return block_token_t();
  }
  return make_block_token(offset, block_size_t::make_from_ser(lba_index_->get_ser_block_size(block_id)));
}

// Applies the ops to the index in memory, lets the caller know, and returns once a metablock
// covering them is on disk. mutex_acq keeps index writes in order and is released on the way, in
// write_metablock.
void log_serializer_t::index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                                   const std::vector<index_write_op_t> &write_ops) {
  const ticks_t start = stats_->pm_serializer_index_writes.begin();
  stats_->pm_serializer_index_writes_size.record(static_cast<double>(write_ops.size()));

  // Counted before the first wait, so that a shutdown starting meanwhile sees this write and
  // leaves the managers running until it is done.
  ++active_write_count;

  // The one-time rewrite of an older header finishes before any later index write goes on. It waits for the disk,
  // so it comes before the ops: from the first op until the LBA sync is started nothing may wait, or a metablock
  // written meanwhile (by LBA garbage collection) would record appended entries that are not on disk yet.
  {
    new_mutex_in_line_t migration_acq(&static_header_migration_mutex);
    migration_acq.acq_signal()->wait_lazily_unordered();
    if (static_header_needs_migration) {
      // The flag is cleared before the rewrite, but the mutex is held until it ends, so later
      // writes still queue behind it and then find nothing to do.
      static_header_needs_migration = false;
      migrate_static_header(dbfile_.get(), sizeof(static_config_));
    }
  }

  extent_transaction_t txn;
  lba_index_->consider_gc();
  extent_manager_->begin_transaction(&txn);
  // Extents given up here belong to this transaction, so they are released only after this write's
  // metablock is on disk.
  data_block_manager_->give_up_retired_extents(&txn);

  // All ops are applied with no wait in between, so other coroutines see the index change in one step.
  for (const index_write_op_t &op : write_ops) {
    // Starts from the current values, which an op without a token leaves as they are. If a block
    // id occurs twice in write_ops, the second op sees the result of the first.
    int64_t offset = lba_index_->get_block_offset(op.block_id);
    uint32_t ser_block_size = lba_index_->get_ser_block_size(op.block_id);

    // Three cases: no token changes at most the recency, an empty token deletes the block, and a
    // full one points the block at a new image.
    if (op.token.has_value()) {
      if (offset >= 0) {
        // Withdraws only the index's claim on the old image. Tokens that still name that offset
        // are tracked separately through mark_token_live and mark_token_garbage.
        data_block_manager_->mark_index_garbage(offset, &txn);
      }
      const block_token_t &token = *op.token;
      if (token.has()) {
        offset = token->offset();
        ser_block_size = token->block_size().ser_value();
        data_block_manager_->mark_live(offset, ser_block_size);
      } else {
        offset = -1;
        ser_block_size = 0;
      }
    }

    // Without a new recency the old one is written again, because set_block_info replaces the
    // whole entry.
    const repli_timestamp_t recency = op.recency.has_value() ? *op.recency : lba_index_->get_block_recency(op.block_id);

    lba_index_->set_block_info(op.block_id, recency, offset, ser_block_size, index_writes_io_account.get(), &txn);
  }

  // The change is visible in memory here but not yet durable. The callback must not wait, as the
  // LBA sync for these entries has not been started.
  on_writes_reflected();

  index_write_finish(mutex_acq, &txn, index_writes_io_account.get());

  stats_->pm_serializer_index_writes.end(start);
}

// Carries the write from memory to disk: it starts the LBA sync, ends the transaction, writes the
// metablock, and only then commits.
void log_serializer_t::index_write_finish(new_mutex_in_line_t *mutex_acq, extent_transaction_t *txn,
                                          file_account_t *io_account) {
  lba_sync_cond_t on_lba_sync;
  lba_index_->write_outstanding(io_account, &on_lba_sync);

  extent_manager_->end_transaction(txn);

  // Resets mutex_acq inside, after taking its snapshot, so the next index write can go ahead while
  // this one waits for the disk.
  write_metablock(mutex_acq, &on_lba_sync);

  --active_write_count;

  // Extents this write released go back only now that no metablock on disk refers to them.
  extent_manager_->commit_transaction(txn);

  if (data_block_manager_->should_start_gc() && state == state_ready) {
    data_block_manager_->start_gc();
  }

  // A shutdown that stopped at step 2 is resumed by the write that finds no other one active and
  // no metablock queued.
  if (state == state_shutting_down && shutdown_state_ == 2 && metablock_waiter_queue.empty() &&
      active_write_count == 0) {
    next_shutdown_step();
  }
}

// Takes a snapshot, joins the queue, and releases the mutex, all before its first wait. Metablocks
// are thus submitted in the order in which their snapshots were taken.
void log_serializer_t::write_metablock(new_mutex_in_line_t *mutex_acq, const signal_t *safe_to_write) {
  const ticks_t lba_start = stage_times::start();
  // The state at this moment: the next index write cannot change the LBA before mutex_acq is reset below.
  log_serializer_metablock_t mb_buffer;
  memset(&mb_buffer, 0, sizeof(mb_buffer));
  extent_manager_->fill_metablock(&mb_buffer.extent_manager_part);
  data_block_manager_->fill_metablock(&mb_buffer.data_block_manager_part);
  lba_index_->fill_metablock(&mb_buffer.lba_index_part);

  // Must be read before this call adds itself to the queue, or it would wait for a turn that
  // nobody hands over.
  const bool waiting_for_prev_write = !metablock_waiter_queue.empty();
  cond_t on_prev_write_submitted_metablock;
  // The queue holds pointers to conditions on the waiting coroutines' stacks, so each must be
  // popped before its function returns.
  metablock_waiter_queue.push_back(&on_prev_write_submitted_metablock);

  mutex_acq->reset();

  safe_to_write->wait_lazily_unordered();
  stage_times::add_since(stage_times::stage_t::lba_write, lba_start);
  // If write B follows A and B's LBA sync finishes first, B still waits here until A has submitted
  // its metablock.
  if (waiting_for_prev_write) {
    on_prev_write_submitted_metablock.wait_lazily_unordered();
  }
  guarantee(metablock_waiter_queue.front() == &on_prev_write_submitted_metablock);

  metablock_write_cond_t on_metablock_write;
  const bool done_at_once = metablock_manager_->write_metablock(&mb_buffer, &on_metablock_write);
  guarantee(!done_at_once);

  // The turn passes on at submission, not at completion. An empty queue therefore does not mean
  // that all metablocks are on disk, which is why shutdown also checks active_write_count.
  metablock_waiter_queue.pop_front();
  if (!metablock_waiter_queue.empty()) {
    metablock_waiter_queue.front()->pulse();
  }

  // The callback object is on this stack, so the function has to stay until it has been called.
  on_metablock_write.wait_lazily_unordered();
}

// Writes images without touching the index. Until index_write points a block at them, only the
// returned tokens hold them, and dropping those marks the images as garbage.
std::vector<block_token_t> log_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                          file_account_t *io_account, linux_iocallback_t *cb) {
  stats_->pm_serializer_block_writes.get() += static_cast<int64_t>(write_infos.size());
  std::vector<block_token_t> result = data_block_manager_->many_writes(write_infos, io_account, cb);
  guarantee(result.size() == write_infos.size());
  return result;
}

block_size_t log_serializer_t::max_block_size() const {
  return block_size_t::make_from_ser(static_cast<uint32_t>(static_config_.block_size()));
}

bool log_serializer_t::check_file_lock() { return dbfile_->coop_lock_and_check(); }

bool log_serializer_t::is_gc_active() const {
  return data_block_manager_->is_gc_active() || lba_index_->is_any_gc_active();
}

block_token_t log_serializer_t::make_block_token(int64_t offset, block_size_t block_size) {
  // The token's constructor registers it.
  return block_token_t(new ls_block_token_pointee_t(this, offset, block_size));
}

// Puts the chain from first to last in front of the tokens already at this offset. Returns true if
// there were none; then the chain becomes the whole list, and its last link must already be null.
bool log_serializer_t::link_tokens(int64_t offset, ls_block_token_pointee_t *first, ls_block_token_pointee_t *last) {
  const auto [at, unnamed] = offset_tokens.try_emplace(offset, first);
  if (!unnamed) {
    last->next_at_offset_ = at->value;
    at->value = first;
  }
  return unnamed;
}

void log_serializer_t::register_block_token(ls_block_token_pointee_t *token, int64_t offset) {
  // Only the first token at an offset marks it live; later ones just join the list.
  if (link_tokens(offset, token, token)) {
    data_block_manager_->mark_token_live(offset);
  }
}

void log_serializer_t::unregister_block_token(ls_block_token_pointee_t *token) {
  offset_token_table_t::entry_t *const at = offset_tokens.find(token->offset_);
  guarantee(at != nullptr, "We probably tried unregistering the same token twice.");
  // Walks the links rather than the tokens, so removing the head and removing a token further
  // along are the same assignment.
  ls_block_token_pointee_t **link = &at->value;
  while (*link != nullptr && *link != token) link = &(*link)->next_at_offset_;
  guarantee(*link == token, "We probably tried unregistering the same token twice.");
  *link = token->next_at_offset_;
  token->next_at_offset_ = nullptr;
  const bool offset_unnamed = at->value == nullptr;
  // An offset without tokens leaves the table, because shutdown takes an empty table to mean that
  // no token is left.
  if (offset_unnamed) offset_tokens.erase(at);

  // Once the data-block manager has shut down (shutdown step 4 and later) it keeps no blocks to mark.
  const bool data_block_manager_running = !(state == state_shutting_down && shutdown_state_ >= 4);
  if (data_block_manager_running && offset_unnamed) {
    data_block_manager_->mark_token_garbage(token->offset_);
  }

  // Shutdown step 4 may have stopped to wait for tokens; the last one to go resumes it.
  if (offset_tokens.empty() && state == state_shutting_down && shutdown_state_ == 4) {
    next_shutdown_step();
  }
}

void log_serializer_t::destroy_block_token(ls_block_token_pointee_t *token) { token->do_destroy(); }

// Redirects the tokens of an image that has moved. Holders keep the same token objects and read
// from the new place from then on. Without tokens at the old offset there is nothing to redirect
// or mark.
void log_serializer_t::move_block_tokens(int64_t old_offset, int64_t new_offset) {
  offset_token_table_t::entry_t *const at = offset_tokens.find(old_offset);
  if (at == nullptr) {
    return;
  }
  ls_block_token_pointee_t *const moved = at->value;
  offset_tokens.erase(at);
  ls_block_token_pointee_t *last = nullptr;
  // Rewrites the offset in each token and finds the end of the chain, which link_tokens needs if
  // the new offset already has tokens.
  for (ls_block_token_pointee_t *token = moved; token != nullptr; token = token->next_at_offset_) {
    guarantee(token->offset_ == old_offset);
    token->offset_ = new_offset;
    last = token;
  }
  link_tokens(new_offset, moved, last);
  data_block_manager_->mark_token_garbage(old_offset);
  data_block_manager_->mark_token_live(new_offset);
}

void log_serializer_t::offer_to_read_ahead_callbacks(block_id_t block_id, buf_ptr_t &&buf, const block_token_t &token) {
  buf_ptr_t offered = std::move(buf);
  // A callback takes the buffer by emptying offered, which ends the loop, so callbacks registered
  // earlier get the first choice.
  for (size_t i = 0; i < read_ahead_callbacks.size() && offered.has(); ++i) {
    read_ahead_callbacks[i]->offer_read_ahead_buf(block_id, &offered, token);
  }
  // A buffer nobody took is freed here.
}

bool log_serializer_t::wants_read_ahead() const { return dynamic_config_.read_ahead && !read_ahead_callbacks.empty(); }

lba_list_t *log_serializer_t::lba_index() { return lba_index_.get(); }

void log_serializer_t::shutdown(cond_t *cb) {
  shutdown_callback_ = cb;
  shutdown_state_ = 1;

  // Waits until running LBA collections have stopped; data-block collection stops after its current extent.
  lba_index_->shutdown();
  data_block_manager_->disable_gc();

  next_shutdown_step();
}

void log_serializer_t::on_shutdown_done() { next_shutdown_step(); }

// Advances as far as it can in one call. Each step stores the next number before it may return, so
// whoever calls again, be it an index write, on_shutdown_done or the last token, continues behind
// the step that had to wait.
void log_serializer_t::next_shutdown_step() {
  if (shutdown_state_ == 1) {
    shutdown_state_ = 2;
    state = state_shutting_down;
    if (!metablock_waiter_queue.empty() || active_write_count > 0) {
      return;  // The last index write to finish continues.
    }
  }

  if (shutdown_state_ == 2) {
    shutdown_state_ = 3;
    // True means that the manager stopped at once and the next step follows directly in this call.
    if (!data_block_manager_->shutdown(this)) {
      return;  // on_shutdown_done continues.
    }
  }

  if (shutdown_state_ == 3) {
    shutdown_state_ = 4;
    if (!offset_tokens.empty()) {
      return;  // The last token to be unregistered continues.
    }
  }

  if (shutdown_state_ == 4) {
    // The LBA index lets go of its shards' extents first, while the extent manager they were built
    // on is still running.
    lba_index_->finish_shutdown();
    extent_manager_->shut_down();

    lba_index_.reset();
    data_block_manager_.reset();

    shutdown_state_ = 5;
    // The remaining teardown gets its own coroutine because it may wait, while this step can be
    // reached from the unregistering of a token.
    coro_t::spawn_sometime([this]() {
      // Its writer may still be leaving its blocking thread.
      metablock_manager_->shutdown();
      metablock_manager_.reset();
      extent_manager_.reset();
      index_writes_io_account.reset();
      // The file goes last, after the managers and the account that work on it.
      dbfile_.reset();
      next_shutdown_step();
    });
    return;
  }

  if (shutdown_state_ == 5) {
    state = state_shut_down;
    // Wakes the destructor, after which this object may be gone, so no member is touched past this
    // point.
    shutdown_callback_->pulse();
    return;
  }

  unreachable("Invalid state.");
}

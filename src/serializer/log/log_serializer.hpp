#pragma once
// log_serializer_t: the block store over one data file. It owns the extent manager, the metablock ring, the LBA
// index and the data-block manager and ties them together: creating and opening the file, reads, block writes,
// index writes made durable by metablocks written in order, the registry of live block tokens, and shutdown.

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/concurrency/new_mutex.hpp"
#include "disk/file.hpp"
#include "perfmon/core.hpp"
#include "serializer/block_token.hpp"
#include "serializer/log/data_block_manager.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/offset_token_table.hpp"
#include "serializer/log/static_config.hpp"
#include "serializer/log/stats.hpp"
#include "serializer/serializer.hpp"

class cond_t;
class extent_manager_t;
class extent_transaction_t;
class lba_list_t;
class serializer_file_opener_t;
class signal_t;
template <class metablock_t>
class metablock_manager_t;

class log_serializer_t : public serializer_t, public data_block_manager::shutdown_callback_t {
 public:
  // Makes a new data file through the opener: the static header and the first metablock. Making the file
  // permanent is the caller's step. In a coroutine.
  static void create(serializer_file_opener_t *file_opener, log_serializer_on_disk_static_config_t static_config);

  // Opens an existing file and returns when the store is ready. In a coroutine.
  log_serializer_t(log_serializer_dynamic_config_t dynamic_config, serializer_file_opener_t *file_opener,
                   perfmon_collection_t *perfmon_collection);
  // Finishes the index writes in progress, shuts the managers down and waits until every token is released.
  ~log_serializer_t() override;

  file_account_t *make_io_account(int priority, int outstanding_requests_limit) override;
  using serializer_t::make_io_account;

  void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;
  void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;

  buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) override;

  block_id_t end_block_id() override;
  block_id_t end_aux_block_id() override;
  recency_vector_t get_all_recencies(block_id_t first, block_id_t step) override;
  bool is_block_deleted(block_id_t id) override;
  block_token_t index_read(block_id_t block_id) override;

  void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                   const std::vector<index_write_op_t> &write_ops) override;

  std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos, file_account_t *io_account,
                                          linux_iocallback_t *cb) override;

  block_size_t max_block_size() const override;
  bool check_file_lock() override;
  bool is_gc_active() const override;

  // For the data-block manager: a new registered token for the image at offset.
  block_token_t make_block_token(int64_t offset, block_size_t block_size);
  // For the data-block manager's garbage collection: every token at old_offset now names new_offset.
  void move_block_tokens(int64_t old_offset, int64_t new_offset);
  // Offers a block read ahead to the callbacks in registration order until one takes it; else it is freed.
  void offer_to_read_ahead_callbacks(block_id_t block_id, buf_ptr_t &&buf, const block_token_t &token);
  // True when read-ahead is on and at least one callback is registered.
  bool wants_read_ahead() const;
  lba_list_t *lba_index();

  // Writes a metablock of the current state in the order of metablock writes. Resets mutex_acq once the write
  // has its place in that order, waits for safe_to_write, and returns when the metablock is on disk.
  void write_metablock(new_mutex_in_line_t *mutex_acq, const signal_t *safe_to_write);

 private:
  friend class ls_block_token_pointee_t;
  friend class ls_block_token_batch_t;
  friend class ls_start_existing_fsm_t;

  enum state_t {
    state_unstarted = 0,
    state_starting_up = 1,
    state_ready = 2,
    state_shutting_down = 3,
    state_shut_down = 4
  };

  // Called by a new token's constructor, and by the last release of a token, on the home thread.
  void register_block_token(ls_block_token_pointee_t *token, int64_t offset);
  // Puts the linked tokens first..last ahead of those naming the offset; true when none did.
  bool link_tokens(int64_t offset, ls_block_token_pointee_t *first, ls_block_token_pointee_t *last);
  void unregister_block_token(ls_block_token_pointee_t *token);
  // Unregisters and frees a token released on another thread, once back on the home thread.
  void destroy_block_token(ls_block_token_pointee_t *token);
  // The batch that carries the tokens released on the thread home.
  ls_block_token_batch_t *token_batch_of(threadnum_t thread) {
    return token_batches_[static_cast<size_t>(thread)].get();
  }

  void index_write_finish(new_mutex_in_line_t *mutex_acq, extent_transaction_t *txn, file_account_t *io_account);

  // Starts the shutdown steps; cb is pulsed when the store is shut down.
  void shutdown(cond_t *cb);
  // Runs the shutdown steps from the current one until one must wait.
  void next_shutdown_step();
  void on_shutdown_done() override;

  // Members without a trailing underscore keep the names that the store's checks print.
  // The tokens naming each offset: the newest, whose `next_at_offset_` links the others.
  offset_token_table_t offset_tokens;
  // One batch per event-loop thread. None is on its way once every token has been unregistered, which the
  // shutdown waits for.
  std::vector<std::unique_ptr<ls_block_token_batch_t> > token_batches_;

  std::unique_ptr<log_serializer_stats_t> stats_;
  perfmon_collection_t disk_stats_collection_;
  std::unique_ptr<perfmon_membership_t> disk_stats_membership_;

  std::vector<serializer_read_ahead_callback_t *> read_ahead_callbacks;

  log_serializer_dynamic_config_t dynamic_config_;
  log_serializer_on_disk_static_config_t static_config_;

  cond_t *shutdown_callback_;
  // The next step of the shutdown, 1 to 5 (0 before it began).
  int shutdown_state_;

  state_t state;

  bool static_header_needs_migration;
  new_mutex_t static_header_migration_mutex;

  std::unique_ptr<file_t> dbfile_;
  std::unique_ptr<file_account_t> index_writes_io_account;

  std::unique_ptr<extent_manager_t> extent_manager_;
  std::unique_ptr<metablock_manager_t<log_serializer_metablock_t>> metablock_manager_;
  std::unique_ptr<lba_list_t> lba_index_;
  std::unique_ptr<data_block_manager_t> data_block_manager_;

  // One condition per metablock write that is prepared and not yet handed to the metablock manager, in order.
  std::deque<cond_t *> metablock_waiter_queue;
  int32_t active_write_count;
};

#pragma once
// merger_serializer_t: a store over another store that merges the index writes of many writers. Index writes that
// arrive while a merged write is in flight are collected, one op per block id, and go to the wrapped store together
// in the next merged write, so that they share one metablock write. Every caller's index write returns once the
// merged write that carries it has returned.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/concurrency/new_mutex.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "serializer/serializer.hpp"

// The merged writes at once over a table's file: while the older ones wait for the metablock that makes them
// durable, a newer one applies its ops and writes its LBA entries, so that it is ready for the metablock writer's
// next round. Under load one waits one to two metablock rounds (1-1.5 ms) while a new one comes every 0.3-0.5 ms,
// and more when a round is slow: with room for only a few, the newest would wait for a place before it could even
// be merged into a round.
constexpr int TABLE_FILE_MAX_ACTIVE_INDEX_WRITES = 16;

class merger_serializer_t : public serializer_t {
 public:
  // Takes the wrapped store over; at most max_active_writes merged writes run at once.
  merger_serializer_t(std::unique_ptr<serializer_t> inner, int max_active_writes);
  // Lets a running merged write finish, then shuts the wrapped store down.
  ~merger_serializer_t() override;

  file_account_t *make_io_account(int priority, int outstanding_requests_limit) override;
  using serializer_t::make_io_account;

  void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;
  void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) override;

  buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) override;

  block_id_t end_block_id() override;
  block_id_t end_aux_block_id() override;
  recency_vector_t get_all_recencies(block_id_t first, block_id_t step) override;
  // Answers from the wrapped store: pending ops are not consulted.
  bool is_block_deleted(block_id_t id) override;
  // A pending op that carries a token answers with that token.
  block_token_t index_read(block_id_t block_id) override;

  // Merges the ops into the pending ones, reflects them at once, releases mutex_acq and returns when a merged write
  // that started after the merge has finished.
  void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                   const std::vector<index_write_op_t> &write_ops) override;

  // Goes through the merger's own account; the caller's account is ignored.
  std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos, file_account_t *io_account,
                                          linux_iocallback_t *cb) override;

  block_size_t max_block_size() const override;
  bool check_file_lock() override;
  bool is_gc_active() const override;

  // The priority of the account that every block write passes through.
  static constexpr int BLOCK_WRITES_IO_PRIORITY = 64;

 private:
  // One merged write: the pending ops, in ascending block-id order, as one index write of the wrapped store.
  void do_index_write();
  // Adds an op to the pending ones; the parts it carries replace those of a pending op of the same id.
  void push_index_write_op(const index_write_op_t &op);

  const std::unique_ptr<serializer_t> inner_;
  const std::unique_ptr<file_account_t> block_writes_io_account_;
  // Orders the merged writes handed to inner_.
  new_mutex_t inner_index_write_mutex_;
  // The ops received and not yet reflected by inner_, one per block id.
  std::map<block_id_t, index_write_op_t> outstanding_index_write_ops_;
  // Held while ops are merged, and by a merged write from its copy of the ops until inner_ has reflected them.
  new_mutex_t outstanding_ops_mutex_;
  // Last, so that it is drained first.
  pump_coro_t index_write_pumper_;
};

#pragma once
// A store for tests that hands every operation to another store: the base of the test stores that watch, hold or
// change a few operations of a real store and leave the rest alone. It either owns the store beneath it or points
// at one that the test owns.

#include <memory>
#include <vector>

#include "serializer/serializer.hpp"

namespace serializer_test {

class forwarding_serializer_t : public serializer_t {
 public:
  // Owns the store beneath and destroys it with this one.
  explicit forwarding_serializer_t(std::unique_ptr<serializer_t> inner);
  // Forwards to a store that outlives this one.
  explicit forwarding_serializer_t(serializer_t *inner);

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

  serializer_t *inner() const { return inner_; }

 private:
  std::unique_ptr<serializer_t> owned_inner_;
  serializer_t *inner_;
};

}  // namespace serializer_test

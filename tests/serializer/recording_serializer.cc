// The recording store: forwarding, recording, and holding index writes in flight.

#include "recording_serializer.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "serializer/block_token.hpp"

namespace serializer_test {

recording_serializer_t::recording_serializer_t(std::unique_ptr<serializer_t> inner) : inner_(std::move(inner)) {}

file_account_t *recording_serializer_t::make_io_account(int priority, int outstanding_requests_limit) {
  return inner_->make_io_account(priority, outstanding_requests_limit);
}

void recording_serializer_t::register_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->register_read_ahead_cb(cb);
}

void recording_serializer_t::unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->unregister_read_ahead_cb(cb);
}

buf_ptr_t recording_serializer_t::block_read(const block_token_t &token, file_account_t *io_account) {
  return inner_->block_read(token, io_account);
}

block_id_t recording_serializer_t::end_block_id() { return inner_->end_block_id(); }

block_id_t recording_serializer_t::end_aux_block_id() { return inner_->end_aux_block_id(); }

recency_vector_t recording_serializer_t::get_all_recencies(block_id_t first, block_id_t step) {
  return inner_->get_all_recencies(first, step);
}

bool recording_serializer_t::is_block_deleted(block_id_t id) { return inner_->is_block_deleted(id); }

block_token_t recording_serializer_t::index_read(block_id_t block_id) { return inner_->index_read(block_id); }

void recording_serializer_t::index_write(new_mutex_in_line_t *mutex_acq,
                                         const std::function<void()> &on_writes_reflected,
                                         const std::vector<index_write_op_t> &write_ops) {
  std::vector<recorded_op_t> recorded;
  for (const index_write_op_t &op : write_ops) {
    const bool has_token = op.token.has_value();
    const int64_t offset = has_token && op.token->has() ? (*op.token)->offset() : -1;
    recorded.push_back(recorded_op_t{op.block_id, has_token, offset, op.recency});
  }
  index_writes.push_back(std::move(recorded));
  inner_->index_write(mutex_acq, on_writes_reflected, write_ops);
  if (hold_) {
    cond_t released;
    held_.push_back(&released);
    released.wait_lazily_unordered();
  }
  ++index_writes_returned;
}

void recording_serializer_t::release_held_write() {
  ASSERT_FALSE(held_.empty());
  cond_t *front = held_.front();
  held_.pop_front();
  front->pulse();
}

std::vector<block_token_t> recording_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                                file_account_t *io_account, linux_iocallback_t *cb) {
  block_write_accounts.push_back(io_account);
  return inner_->block_writes(write_infos, io_account, cb);
}

block_size_t recording_serializer_t::max_block_size() const { return inner_->max_block_size(); }

bool recording_serializer_t::check_file_lock() { return inner_->check_file_lock(); }

bool recording_serializer_t::is_gc_active() const { return inner_->is_gc_active(); }

}  // namespace serializer_test

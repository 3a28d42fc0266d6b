// The recording store: recording, and holding index writes in flight.

#include "recording_serializer.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "serializer/block_token.hpp"

namespace serializer_test {

// The ops are recorded before they are forwarded, so a write still in flight already shows in
// index_writes, while index_writes_returned rises only at the end.
void recording_serializer_t::index_write(new_mutex_in_line_t *mutex_acq,
                                         const std::function<void()> &on_writes_reflected,
                                         const std::vector<index_write_op_t> &write_ops) {
  std::vector<recorded_op_t> recorded;
  for (const index_write_op_t &op : write_ops) {
    const bool has_token = op.token.has_value();
    // An op without a token and an op with a null token both give -1; only has_token tells them
    // apart.
    const int64_t offset = has_token && op.token->has() ? (*op.token)->offset() : -1;
    recorded.push_back(recorded_op_t{op.block_id, has_token, offset, op.recency});
  }
  index_writes.push_back(std::move(recorded));
  forwarding_serializer_t::index_write(mutex_acq, on_writes_reflected, write_ops);
  if (hold_) {
    // The condition lives on this call's stack and held_ keeps just its address, which stays valid
    // because the call cannot return before the pulse.
    cond_t released;
    held_.push_back(&released);
    released.wait_lazily_unordered();
  }
  ++index_writes_returned;
}

void recording_serializer_t::release_held_write() {
  ASSERT_FALSE(held_.empty());
  cond_t *front = held_.front();
  // The pointer leaves the queue before the pulse, since the woken call destroys the condition it
  // points to.
  held_.pop_front();
  front->pulse();
}

std::vector<block_token_t> recording_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                                file_account_t *io_account, linux_iocallback_t *cb) {
  block_write_accounts.push_back(io_account);
  block_write_counts.push_back(write_infos.size());
  return forwarding_serializer_t::block_writes(write_infos, io_account, cb);
}

}  // namespace serializer_test

// Block tokens: registration with the owning store, the release of the last reference on any thread, and the
// batches that carry the tokens released elsewhere home.

#include "serializer/block_token.hpp"

#include "base/errors.hpp"
#include "runtime/runtime_utils.hpp"
#include "runtime/threading.hpp"
#include "serializer/log/log_serializer.hpp"

ls_block_token_pointee_t::ls_block_token_pointee_t(log_serializer_t *serializer, int64_t initial_offset,
                                                   block_size_t initial_block_size)
    : serializer_(serializer), ref_count_(0), block_size_(initial_block_size), offset_(initial_offset) {
  serializer_->register_block_token(this, initial_offset);
}

void ls_block_token_pointee_t::do_destroy() {
  serializer_->unregister_block_token(this);
  delete this;
}

void ls_block_token_pointee_t::counted_release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  const threadnum_t home = serializer_->home_thread();
  if (get_thread_id() == home) {
    do_destroy();
  } else {
    serializer_->token_batch_of(get_thread_id())->add(this);
  }
}

void ls_block_token_batch_t::add(ls_block_token_pointee_t *token) {
  bool send;
  {
    spinlock_acq_t acq(&lock_);
    send = waiting_.empty();
    waiting_.push_back(token);
  }
  if (send) {
    const bool here = continue_on_thread(serializer_->home_thread(), this);
    guarantee(!here, "A batch of tokens is filled only off its store's home thread.");
  }
}

void ls_block_token_batch_t::on_thread_switch() {
  {
    spinlock_acq_t acq(&lock_);
    // Tokens released from now on go with the next message, which may be sent before these are freed.
    arrived_.swap(waiting_);
  }
  for (ls_block_token_pointee_t *token : arrived_) serializer_->destroy_block_token(token);
  arrived_.clear();
}

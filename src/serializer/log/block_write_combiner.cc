// Combining the data-block manager's gathered writes while a write of the same account is in flight.

#include "serializer/log/block_write_combiner.hpp"

#include <utility>

#include "base/errors.hpp"

block_write_combiner_t::batch_t::batch_t(block_write_combiner_t *_parent, file_account_t *_account, int64_t _offset)
    : parent(_parent), account(_account), offset(_offset), end(_offset) {}

void block_write_combiner_t::batch_t::on_io_complete() { parent->on_batch_done(this); }

void block_write_combiner_t::batch_t::on_io_failure(int errsv, int64_t failed_offset, int64_t count) {
  // Every caller hears the failure instead of the completion, as it would of its own write.
  std::vector<linux_iocallback_t *> failed;
  // The callbacks are taken out first: on_batch_done then has none to tell of a completion, and it
  // deletes this batch, so the loop below may use only locals and parameters.
  failed.swap(callbacks);
  parent->on_batch_done(this);
  for (linux_iocallback_t *cb : failed) cb->on_io_failure(errsv, failed_offset, count);
}

block_write_combiner_t::block_write_combiner_t(file_t *file, int64_t extent_size)
    : file_(file), extent_size_(extent_size) {}

block_write_combiner_t::~block_write_combiner_t() { guarantee(idle()); }

// In extents of 4096 bytes, a batch from 1024 to 4096 does not take a write at 4096: the offsets
// join, but the write lies in extent 1 and the batch in extent 0.
bool block_write_combiner_t::continues(const batch_t &batch, int64_t offset) const {
  return offset == batch.end && offset / extent_size_ == batch.offset / extent_size_;
}

void block_write_combiner_t::write(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                                   linux_iocallback_t *cb) {
  account_state_t *state = &accounts_[account];
  // An account has one waiting run, which grows only at its end, so a write elsewhere pushes it
  // out early.
  if (state->waiting != nullptr && !continues(*state->waiting, offset)) {
    submit(state, std::move(state->waiting));
  }
  if (state->waiting == nullptr) {
    state->waiting.reset(new batch_t(this, account, offset));
  }
  batch_t *batch = state->waiting.get();
  batch->bufs.insert(batch->bufs.end(), bufs.begin(), bufs.end());
  batch->end += static_cast<int64_t>(length);
  batch->callbacks.push_back(cb);
  // A run may stay waiting only while something is in flight, because a completion is what sends
  // it.
  if (state->in_flight == 0) {
    submit(state, std::move(state->waiting));
  }
}

void block_write_combiner_t::submit(account_state_t *state, std::unique_ptr<batch_t> batch) {
  ++state->in_flight;
  // From here the batch is owned by the disk write, until on_batch_done takes it back.
  batch_t *submitted = batch.release();
  file_->writev_async(submitted->offset, static_cast<size_t>(submitted->end - submitted->offset),
                      std::move(submitted->bufs), submitted->account, submitted);
}

void block_write_combiner_t::on_batch_done(batch_t *batch) {
  std::unique_ptr<batch_t> done(batch);
  auto it = accounts_.find(done->account);
  guarantee(it != accounts_.end());
  account_state_t *state = &it->second;
  --state->in_flight;
  if (state->waiting != nullptr) {
    submit(state, std::move(state->waiting));
  } else if (state->in_flight == 0) {
    // After this the state pointer is dead; a callback that writes again gets a new entry.
    accounts_.erase(it);
  }
  // The callers hear last: a caller may start its next write from its callback.
  for (linux_iocallback_t *cb : done->callbacks) cb->on_io_complete();
}

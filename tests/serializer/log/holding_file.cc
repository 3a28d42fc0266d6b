// The store file that holds back the writes a test names, and its opener.

#include "serializer/log/holding_file.hpp"

#include <utility>

namespace serializer_test {

void holding_file_t::release() {
  // Spans go first and the queue is swapped out, so a write begun while the loop runs passes
  // straight through and cannot disturb the iteration.
  held_spans_.clear();
  held_writes_.clear();
  std::vector<std::function<void()>> writes;
  writes.swap(held_);
  for (const std::function<void()> &make : writes) make();
}

bool holding_file_t::held(int64_t offset, size_t length, std::function<void()> make) {
  for (const span_t &span : held_spans_) {
    if (span.touches(offset, length)) {
      // Keeps the write's own range, not the span's: with [4096, 8192) held and 512 bytes written
      // at 4096, a read at 4608 is not stale. Returning at the first match queues a write once
      // even if it touches several spans.
      held_writes_.push_back({offset, offset + static_cast<int64_t>(length)});
      held_.push_back(std::move(make));
      return true;
    }
  }
  return false;
}

void holding_file_t::read_async(int64_t offset, size_t length, void *buf, file_account_t *account,
                                linux_iocallback_t *callback) {
  reads_.emplace_back(offset, length);
  for (const span_t &write : held_writes_) {
    if (write.touches(offset, length)) {
      ++stale_reads_;
      break;
    }
  }
  inner_->read_async(offset, length, buf, account, callback);
}

void holding_file_t::write_async(int64_t offset, size_t length, const void *buf, file_account_t *account,
                                 linux_iocallback_t *callback, sync_mode_t sync_mode) {
  // Captures the pointer, not the bytes, so the caller's buffer must stay valid until the
  // callback.
  auto make = [=, this] { inner_->write_async(offset, length, buf, account, callback, sync_mode); };
  if (!held(offset, length, make))
    make();
}

void holding_file_t::writev_async(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account,
                                  linux_iocallback_t *callback) {
  // The closure's captures are const, so the list is moved out through a shared pointer; make may
  // therefore run only once, here or from the queue.
  auto shared_bufs = std::make_shared<std::vector<iovec>>(std::move(bufs));
  auto make = [=, this] { inner_->writev_async(offset, length, std::move(*shared_bufs), account, callback); };
  if (!held(offset, length, make))
    make();
}

void holding_file_opener_t::wrap(std::unique_ptr<file_t> *file_out) {
  auto file = std::make_unique<holding_file_t>(std::move(*file_out));
  // Non-owning: valid only while the caller keeps the file. Taken before the move below empties
  // the local pointer.
  file_ = file.get();
  *file_out = std::move(file);
}

void holding_file_opener_t::create_temporary_file(std::unique_ptr<file_t> *file_out) {
  inner_.create_temporary_file(file_out);
  wrap(file_out);
}

void holding_file_opener_t::open_existing_file(std::unique_ptr<file_t> *file_out) {
  inner_.open_existing_file(file_out);
  wrap(file_out);
}

}  // namespace serializer_test

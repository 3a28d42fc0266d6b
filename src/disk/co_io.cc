// File I/O from a coroutine.

#include "disk/co_io.hpp"

#include "runtime/coroutines.hpp"

// Lets a coroutine use the file's callback-style calls as if they blocked: the adapter remembers
// the current coroutine, goes along as the callback, and wakes it on completion.
io_coroutine_adapter_t::io_coroutine_adapter_t() : cont_(coro_t::self()) { guarantee(cont_ != nullptr); }

void io_coroutine_adapter_t::on_io_complete() { cont_->notify_later_ordered(); }

void co_read(file_t *file, int64_t offset, size_t length, void *buf, file_account_t *account) {
  // Lives on the coroutine's stack, so the function must not return before the completion has used
  // it.
  io_coroutine_adapter_t adapter;
  file->read_async(offset, length, buf, account, &adapter);
  coro_t::wait();
}

void co_write(file_t *file, int64_t offset, size_t length, const void *buf, file_account_t *account,
              file_t::sync_mode_t sync_mode) {
  io_coroutine_adapter_t adapter;
  file->write_async(offset, length, buf, account, &adapter, sync_mode);
  coro_t::wait();
}

void co_sync(file_t *file, file_account_t *account) {
  io_coroutine_adapter_t adapter;
  file->sync_async(account, &adapter);
  coro_t::wait();
}

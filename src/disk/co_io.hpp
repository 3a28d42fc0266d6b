#pragma once
// File I/O from a coroutine: start the asynchronous read or write and wait for its completion.

#include <stddef.h>
#include <stdint.h>

#include "disk/file.hpp"

class coro_t;

// Wakes the coroutine that built it when the action completes; a failure takes the default handler.
class io_coroutine_adapter_t : public linux_iocallback_t {
 public:
  io_coroutine_adapter_t();
  void on_io_complete() override;

 private:
  coro_t *const cont_;
};

void co_read(file_t *file, int64_t offset, size_t length, void *buf, file_account_t *account);
void co_write(file_t *file, int64_t offset, size_t length, const void *buf, file_account_t *account,
              file_t::sync_mode_t sync_mode);
void co_sync(file_t *file, file_account_t *account);

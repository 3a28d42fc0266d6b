#pragma once
// block_write_combiner_t: the gathered block writes of the data-block manager, combined while the disk is busy.
// A write that comes while no write of its I/O account is on its way to the disk goes out at once. One that comes
// while such a write is in flight waits beside it: later writes that continue it in the same extent join it, and
// the whole run goes out as one gathered write when an in-flight write of the account completes (or when a write
// that does not continue it arrives). So many writers that place blocks one after another share disk actions,
// and a lone writer is never held back. Every caller's callback hears once its own bytes are on disk.

#include <stdint.h>
#include <sys/uio.h>

#include <map>
#include <memory>
#include <vector>

#include "disk/file.hpp"
#include "disk/io_callback.hpp"

class block_write_combiner_t {
 public:
  // Combined writes never cross a boundary that is a multiple of extent_size.
  block_write_combiner_t(file_t *file, int64_t extent_size);
  // No write may be in flight or waiting.
  ~block_write_combiner_t();
  block_write_combiner_t(const block_write_combiner_t &) = delete;
  block_write_combiner_t &operator=(const block_write_combiner_t &) = delete;

  // Writes the buffers one after another from offset on, length bytes in all, through the account; cb hears once
  // they are on disk. The buffers must stay valid until then.
  void write(int64_t offset, size_t length, std::vector<iovec> &&bufs, file_account_t *account, linux_iocallback_t *cb);

  // Nothing in flight and nothing waiting.
  bool idle() const { return accounts_.empty(); }

 private:
  // One gathered write and the callers it carries.
  struct batch_t : public linux_iocallback_t {
    batch_t(block_write_combiner_t *parent, file_account_t *account, int64_t offset);
    void on_io_complete() override;
    // A failed write of the run is reported to every caller it carries.
    void on_io_failure(int errsv, int64_t offset, int64_t count) override;

    block_write_combiner_t *const parent;
    file_account_t *const account;
    const int64_t offset;
    int64_t end;
    std::vector<iovec> bufs;
    std::vector<linux_iocallback_t *> callbacks;
  };

  struct account_state_t {
    int in_flight = 0;
    // The run that waits for the disk, if any.
    std::unique_ptr<batch_t> waiting;
  };

  void submit(account_state_t *state, std::unique_ptr<batch_t> batch);
  void on_batch_done(batch_t *batch);
  bool continues(const batch_t &batch, int64_t offset) const;

  file_t *const file_;
  const int64_t extent_size_;
  // Only accounts with a write in flight or waiting have an entry.
  std::map<file_account_t *, account_state_t> accounts_;
};

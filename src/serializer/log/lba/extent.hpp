#pragma once
// The writer and reader of one LBA extent. Appended bytes are gathered in memory and written (without a data sync)
// in whole 512-byte blocks, many consecutive blocks with one request: when a sync asks for them, or when 64 blocks
// have gathered. A block counts as on disk once its own write and the writes of every earlier block of the extent
// have completed, so an extent becomes durable front to back. Blocks not yet asked for by a sync are not written
// when the extent's use ends: no metablock counts on them.

#include <stddef.h>
#include <stdint.h>

#include "base/containers/intrusive_list.hpp"
#include "disk/io_callback.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer/log/extent_manager.hpp"

class file_account_t;
class file_t;
class extent_run_t;

class extent_t {
 public:
  struct sync_callback_t : public intrusive_list_node_t<sync_callback_t> {
    virtual void on_extent_sync() = 0;
    virtual ~sync_callback_t() {}
  };

  // A new extent from the extent manager.
  extent_t(extent_manager_t *em, file_t *file);
  // The existing extent at `extent_offset`, whose first `filled` bytes hold data (a multiple of 512).
  extent_t(extent_manager_t *em, file_t *file, int64_t extent_offset, size_t filled);
  extent_t(const extent_t &) = delete;
  extent_t &operator=(const extent_t &) = delete;

  // Both end the extent's use: `destroy` hands the extent to the transaction, `shutdown` lets go of it without
  // giving it back (the file keeps it for the next start). The object deletes itself once its writes are done.
  void destroy(extent_transaction_t *txn);
  void shutdown();

  int64_t offset() const { return extent_ref_.offset(); }
  size_t amount_filled() const { return amount_filled_; }

  // The bytes must fit in the rest of the extent.
  void append(const void *data, size_t length, file_account_t *io_account);
  // Writes every whole block appended so far that is not yet written; the callback hears once they are all on
  // disk, at once when none is in flight.
  void sync(file_account_t *io_account, sync_callback_t *cb);

  // Reads `length` bytes from `pos` within the extent into the 512-aligned buffer; the callback hears when they
  // are in.
  void read(size_t pos, size_t length, void *buffer, file_account_t *io_account, linux_iocallback_t *cb);

 private:
  friend class extent_run_t;
  ~extent_t();

  // Writes the whole blocks of the run being filled; a block still being filled stays in memory.
  void write_whole_blocks(file_account_t *io_account);
  // The front runs whose writes are all done count as on disk.
  void on_run_written();
  void delete_if_finished();

  extent_ref_t extent_ref_;
  size_t amount_filled_;
  extent_manager_t *const em_;
  file_t *const file_;
  // The blocks appended and not yet written, or null.
  extent_run_t *current_run_;
  // Written runs not yet on disk, in write order; the last one is the last written.
  intrusive_list_t<extent_run_t> in_flight_;
  bool ended_;
};

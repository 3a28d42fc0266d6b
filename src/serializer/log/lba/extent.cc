// The writer and reader of one LBA extent.

#include "serializer/log/lba/extent.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"
#include "disk/file.hpp"
#include "serializer/log/stats.hpp"
#include "serializer_types/types.hpp"

namespace {

// The most blocks of an extent gathered in memory before they are written without waiting for a sync.
constexpr size_t MAX_RUN_BLOCKS = 64;
constexpr size_t RUN_CAPACITY = MAX_RUN_BLOCKS * DEVICE_BLOCK_SIZE;

}  // namespace

// Consecutive 512-byte blocks of an extent: filled in memory, then written with one request, then on disk.
class extent_run_t : public linux_iocallback_t, public intrusive_list_node_t<extent_run_t> {
 public:
  // Only appended bytes are written, so the room is left as it comes.
  extent_run_t(extent_t *parent, size_t run_offset)
      : data(RUN_CAPACITY), offset(run_offset), filled(0), parent_(parent), written_(false) {}

  // Writes the filled bytes, whole blocks only.
  void write(file_account_t *io_account) {
    guarantee(filled > 0 && filled % DEVICE_BLOCK_SIZE == 0);
    parent_->em_->stats->bytes_written(static_cast<int64_t>(filled));
    parent_->file_->write_async(parent_->offset() + static_cast<int64_t>(offset), filled, data.get(), io_account,
                                this, file_t::NO_SYNC);
  }

  void on_io_complete() override {
    written_ = true;
    parent_->on_run_written();
  }

  bool written() const { return written_; }

  scoped_device_block_aligned_ptr_t<char> data;
  // Within the extent.
  const size_t offset;
  // The bytes of the run that hold data, from its start.
  size_t filled;
  // Waiting for this run (and so every earlier one) to be on disk.
  intrusive_list_t<extent_t::sync_callback_t> sync_cbs;

 private:
  extent_t *const parent_;
  bool written_;
};

extent_t::extent_t(extent_manager_t *em, file_t *file)
    : extent_ref_(em->allocate_extent()),
      amount_filled_(0),
      em_(em),
      file_(file),
      current_run_(nullptr),
      ended_(false) {
  ++em_->stats->pm_serializer_lba_extents.get();
}

extent_t::extent_t(extent_manager_t *em, file_t *file, int64_t extent_offset, size_t filled)
    : extent_ref_(em->reserve_extent(extent_offset)),
      amount_filled_(filled),
      em_(em),
      file_(file),
      current_run_(nullptr),
      ended_(false) {
  guarantee(filled % DEVICE_BLOCK_SIZE == 0 && filled <= em->extent_size);
  ++em_->stats->pm_serializer_lba_extents.get();
}

extent_t::~extent_t() {
  guarantee(in_flight_.empty());
  delete current_run_;
}

void extent_t::destroy(extent_transaction_t *txn) {
  guarantee(!ended_);
  ended_ = true;
  --em_->stats->pm_serializer_lba_extents.get();
  em_->release_into_transaction(std::move(extent_ref_), txn);
  delete_if_finished();
}

void extent_t::shutdown() {
  guarantee(!ended_);
  ended_ = true;
  --em_->stats->pm_serializer_lba_extents.get();
  extent_ref_.release();
  delete_if_finished();
}

void extent_t::delete_if_finished() {
  if (ended_ && in_flight_.empty())
    delete this;
}

void extent_t::append(const void *data, size_t length, file_account_t *io_account) {
  guarantee(!ended_);
  guarantee(length <= em_->extent_size - amount_filled_, "appending %zu bytes to an LBA extent with %zu left", length,
            static_cast<size_t>(em_->extent_size - amount_filled_));
  const char *bytes = static_cast<const char *>(data);
  while (length > 0) {
    // Without a run the extent is filled up to a block boundary: a run is only left behind with whole blocks.
    if (current_run_ == nullptr)
      current_run_ = new extent_run_t(this, amount_filled_);
    const size_t n = std::min(length, RUN_CAPACITY - current_run_->filled);
    memcpy(current_run_->data.get() + current_run_->filled, bytes, n);
    current_run_->filled += n;
    amount_filled_ += n;
    bytes += n;
    length -= n;
    if (current_run_->filled == RUN_CAPACITY)
      write_whole_blocks(io_account);
  }
}

void extent_t::write_whole_blocks(file_account_t *io_account) {
  extent_run_t *run = current_run_;
  const size_t whole = run->filled - run->filled % DEVICE_BLOCK_SIZE;
  if (whole == 0)
    return;
  current_run_ = nullptr;
  if (whole < run->filled) {
    // The block being filled goes on in a run of its own.
    current_run_ = new extent_run_t(this, run->offset + whole);
    current_run_->filled = run->filled - whole;
    memcpy(current_run_->data.get(), run->data.get() + whole, current_run_->filled);
    run->filled = whole;
  }
  in_flight_.push_back(run);
  run->write(io_account);
}

void extent_t::sync(file_account_t *io_account, sync_callback_t *cb) {
  if (current_run_ != nullptr)
    write_whole_blocks(io_account);
  if (in_flight_.empty()) {
    cb->on_extent_sync();
  } else {
    in_flight_.tail()->sync_cbs.push_back(cb);
  }
}

void extent_t::on_run_written() {
  intrusive_list_t<sync_callback_t> ready;
  while (!in_flight_.empty() && in_flight_.head()->written()) {
    extent_run_t *run = in_flight_.pop_front();
    ready.append_and_clear(&run->sync_cbs);
    delete run;
  }
  // The callbacks may end this extent, so it is not touched after them.
  delete_if_finished();
  while (!ready.empty()) ready.pop_front()->on_extent_sync();
}

void extent_t::read(size_t pos, size_t length, void *buffer, file_account_t *io_account, linux_iocallback_t *cb) {
  guarantee(pos <= em_->extent_size && length <= em_->extent_size - pos);
  em_->stats->bytes_read(static_cast<int64_t>(length));
  file_->read_async(offset() + static_cast<int64_t>(pos), length, buffer, io_account, cb);
}

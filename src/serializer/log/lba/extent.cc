// The writer and reader of one LBA extent.

#include "serializer/log/lba/extent.hpp"

#include <string.h>

#include <algorithm>

#include "base/errors.hpp"
#include "disk/file.hpp"
#include "serializer/log/stats.hpp"
#include "serializer_types/types.hpp"

// One 512-byte block of an extent: filled in memory, then written, then on disk.
class extent_block_t : public linux_iocallback_t, public intrusive_list_node_t<extent_block_t> {
 public:
  extent_block_t(extent_t *parent, size_t block_offset)
      : data(DEVICE_BLOCK_SIZE), offset(block_offset), parent_(parent), written_(false) {
    memset(data.get(), 0, DEVICE_BLOCK_SIZE);
  }

  void write(file_account_t *io_account) {
    parent_->em_->stats->bytes_written(DEVICE_BLOCK_SIZE);
    parent_->file_->write_async(parent_->offset() + static_cast<int64_t>(offset), DEVICE_BLOCK_SIZE, data.get(),
                                io_account, this, file_t::NO_SYNC);
  }

  void on_io_complete() override {
    written_ = true;
    parent_->on_block_written();
  }

  bool written() const { return written_; }

  scoped_device_block_aligned_ptr_t<char> data;
  // Within the extent.
  const size_t offset;
  // Waiting for this block (and so every earlier one) to be on disk.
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
      current_block_(nullptr),
      ended_(false) {
  ++em_->stats->pm_serializer_lba_extents.get();
}

extent_t::extent_t(extent_manager_t *em, file_t *file, int64_t extent_offset, size_t filled)
    : extent_ref_(em->reserve_extent(extent_offset)),
      amount_filled_(filled),
      em_(em),
      file_(file),
      current_block_(nullptr),
      ended_(false) {
  guarantee(filled % DEVICE_BLOCK_SIZE == 0 && filled <= em->extent_size);
  ++em_->stats->pm_serializer_lba_extents.get();
}

extent_t::~extent_t() {
  guarantee(in_flight_.empty());
  delete current_block_;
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
    if (current_block_ == nullptr) {
      current_block_ = new extent_block_t(this, amount_filled_ - amount_filled_ % DEVICE_BLOCK_SIZE);
    }
    const size_t in_block = amount_filled_ % DEVICE_BLOCK_SIZE;
    const size_t n = std::min(length, static_cast<size_t>(DEVICE_BLOCK_SIZE) - in_block);
    memcpy(current_block_->data.get() + in_block, bytes, n);
    amount_filled_ += n;
    bytes += n;
    length -= n;
    if (amount_filled_ % DEVICE_BLOCK_SIZE == 0) {
      extent_block_t *block = current_block_;
      current_block_ = nullptr;
      in_flight_.push_back(block);
      block->write(io_account);
    }
  }
}

void extent_t::sync(sync_callback_t *cb) {
  if (in_flight_.empty()) {
    cb->on_extent_sync();
  } else {
    in_flight_.tail()->sync_cbs.push_back(cb);
  }
}

void extent_t::on_block_written() {
  intrusive_list_t<sync_callback_t> ready;
  while (!in_flight_.empty() && in_flight_.head()->written()) {
    extent_block_t *block = in_flight_.pop_front();
    ready.append_and_clear(&block->sync_cbs);
    delete block;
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

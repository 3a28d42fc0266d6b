// The opening of an existing data file, step by step.

#include "serializer/log/log_serializer_start_existing_fsm.hpp"

#include <inttypes.h>
#include <stdint.h>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "disk/file.hpp"
#include "runtime/runtime_utils.hpp"
#include "serializer/file_opener.hpp"
#include "serializer/log/data_block_manager.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/log_serializer.hpp"

namespace {
// Reconstruction looks at this many block ids before it lets the thread's other work run.
constexpr int RECONSTRUCTION_BATCH = 1024;
// The account of the LBA appends and metablock writes of index writes.
constexpr int32_t INDEX_WRITES_IO_PRIORITY = 128;

// The largest sizes the file's records can describe: block sizes are kept in 16 bits by the LBA index, and
// offsets within an extent, and an extent's garbage count, in 32 bits by the data-block manager.
constexpr uint64_t MAX_BLOCK_SIZE = UINT16_MAX;
constexpr uint64_t MAX_EXTENT_SIZE = UINT32_MAX;

// The configuration comes from the file; sizes the managers cannot work with end the opening here. An extent size
// that is no multiple of 512 is left to the extent manager's own check.
void check_static_config(const log_serializer_on_disk_static_config_t &config) {
  const uint64_t extent_size = config.extent_size();
  const uint64_t block_size = config.block_size();
  guarantee(extent_size >= 2 * METABLOCK_SLOT_SIZE && extent_size <= MAX_EXTENT_SIZE,
            "The data file's static header gives an invalid extent size (%" PRIu64 ").", extent_size);
  guarantee(block_size > block_size_t::HEADER_SIZE && block_size <= MAX_BLOCK_SIZE && block_size <= extent_size,
            "The data file's static header gives an invalid block size (%" PRIu64 ").", block_size);
}

// A block the index places in the file must lie in a data extent and inside the file: its image was on disk
// before the metablock that records it was written.
void check_recorded_block(block_id_t id, int64_t offset, uint32_t ser_block_size, uint64_t extent_size,
                          int64_t file_size) {
  guarantee(static_cast<uint64_t>(offset) >= extent_size,
            "The LBA places block %" PRIu64 " at offset %" PRId64
            ", inside the first extent, which holds the header and metablocks.",
            id, offset);
  guarantee(offset <= file_size && device_block_aligned(ser_block_size) <= static_cast<uint64_t>(file_size - offset),
            "The LBA places block %" PRIu64 " at offset %" PRId64 " with size %" PRIu32
            ", past the end of the file (%" PRId64 " bytes).",
            id, offset, ser_block_size, file_size);
}
}  // namespace

ls_start_existing_fsm_t::ls_start_existing_fsm_t(log_serializer_t *serializer)
    : ser_(serializer),
      start_existing_state_(state_start),
      metablock_found(false),
      metablock_buffer_(),
      next_block_to_reconstruct_(0),
      to_signal_when_done_(nullptr) {}

bool ls_start_existing_fsm_t::run(serializer_file_opener_t *file_opener, cond_t *ready_cond) {
  ser_->state = log_serializer_t::state_starting_up;
  file_opener->open_existing_file(&ser_->dbfile_);
  ser_->index_writes_io_account.reset(new file_account_t(ser_->dbfile_.get(), INDEX_WRITES_IO_PRIORITY,
                                                         file_account_t::UNLIMITED_OUTSTANDING_REQUESTS));
  to_signal_when_done_ = ready_cond;
  return next_starting_up_step();
}

bool ls_start_existing_fsm_t::next_starting_up_step() {
  if (start_existing_state_ == state_start) {
    start_existing_state_ = state_waiting_for_static_header;
    static_header_read(ser_->dbfile_.get(), this, &ser_->static_config_, sizeof(ser_->static_config_),
                       &ser_->static_header_needs_migration);
    return false;
  }

  if (start_existing_state_ == state_static_header_read) {
    check_static_config(ser_->static_config_);
    ser_->extent_manager_.reset(new extent_manager_t(ser_->dbfile_.get(), &ser_->static_config_, ser_->stats_.get()));
    // Extent 0 holds the static header and the metablocks for the file's whole life.
    ser_->extent_manager_->reserve_extent(0).release();
    ser_->metablock_manager_.reset(new metablock_manager_t<log_serializer_metablock_t>(ser_->extent_manager_.get()));
    log_serializer_t *ser = ser_;
    ser_->lba_index_.reset(
        new lba_list_t(ser_->extent_manager_.get(), [ser](const signal_t *safe_to_write) {
          // Ordered among the other metablock writes, behind no caller's mutex.
          new_mutex_in_line_t unqueued_acq;
          ser->write_metablock(&unqueued_acq, safe_to_write);
        }));
    ser_->data_block_manager_.reset(
        new data_block_manager_t(&ser_->static_config_, ser_->extent_manager_.get(), ser_, ser_->stats_.get()));

    start_existing_state_ = state_waiting_for_metablock;
    if (ser_->metablock_manager_->start_existing(ser_->dbfile_.get(), &metablock_found, &metablock_buffer_, this)) {
      crash("metablock_manager_t::start_existing always returns false");
    }
    return false;
  }

  if (start_existing_state_ == state_metablock_read) {
    guarantee(metablock_found, "Could not find any valid metablock.");
    start_existing_state_ = state_waiting_for_lba;
    if (!ser_->lba_index_->start_existing(ser_->dbfile_.get(), &metablock_buffer_.lba_index_part, this)) {
      return false;
    }
    start_existing_state_ = state_lba_ready;
  }

  if (start_existing_state_ == state_lba_ready) {
    ser_->data_block_manager_->begin_reconstruction();
    next_block_to_reconstruct_ = 0;
    start_existing_state_ = state_reconstruct;
  }

  if (start_existing_state_ == state_reconstruct) {
    lba_list_t *lba = ser_->lba_index_.get();
    for (int looked_at = 0;; ++looked_at) {
      if (next_block_to_reconstruct_ < FIRST_AUX_BLOCK_ID && next_block_to_reconstruct_ >= lba->end_block_id()) {
        next_block_to_reconstruct_ = FIRST_AUX_BLOCK_ID;
      }
      if (next_block_to_reconstruct_ >= FIRST_AUX_BLOCK_ID && next_block_to_reconstruct_ >= lba->end_aux_block_id()) {
        break;
      }
      if (looked_at == RECONSTRUCTION_BATCH) {
        call_later_on_this_thread(this);
        return false;
      }
      const int64_t offset = lba->get_block_offset(next_block_to_reconstruct_);
      if (offset >= 0) {
        const uint32_t ser_block_size = lba->get_ser_block_size(next_block_to_reconstruct_);
        check_recorded_block(next_block_to_reconstruct_, offset, ser_block_size, ser_->static_config_.extent_size(),
                             ser_->dbfile_->get_file_size());
        ser_->data_block_manager_->mark_live(offset, ser_block_size);
      }
      // Ids without entries are skipped page by page, so a few high ids do not make the walk endless.
      const bool in_aux_range = next_block_to_reconstruct_ >= FIRST_AUX_BLOCK_ID;
      next_block_to_reconstruct_ = lba->next_possibly_used(next_block_to_reconstruct_ + 1);
      if (next_block_to_reconstruct_ == NULL_BLOCK_ID) {
        next_block_to_reconstruct_ = in_aux_range ? lba->end_aux_block_id() : FIRST_AUX_BLOCK_ID;
      }
    }
    ser_->data_block_manager_->end_reconstruction();
    ser_->data_block_manager_->start_existing(ser_->dbfile_.get(), &metablock_buffer_.data_block_manager_part);
    ser_->extent_manager_->start_existing(&metablock_buffer_.extent_manager_part);
    start_existing_state_ = state_finish;
  }

  if (start_existing_state_ == state_finish) {
    start_existing_state_ = state_done;
    ser_->state = log_serializer_t::state_ready;
    cond_t *to_signal = to_signal_when_done_;
    delete this;
    if (to_signal != nullptr) {
      to_signal->pulse();
    }
    return true;
  }

  unreachable("Invalid state %d.", static_cast<int>(start_existing_state_));
}

void ls_start_existing_fsm_t::on_static_header_read() {
  guarantee(start_existing_state_ == state_waiting_for_static_header);
  start_existing_state_ = state_static_header_read;
  next_starting_up_step();
}

void ls_start_existing_fsm_t::on_metablock_read() {
  guarantee(start_existing_state_ == state_waiting_for_metablock);
  start_existing_state_ = state_metablock_read;
  next_starting_up_step();
}

void ls_start_existing_fsm_t::on_lba_ready() {
  guarantee(start_existing_state_ == state_waiting_for_lba);
  start_existing_state_ = state_lba_ready;
  next_starting_up_step();
}

void ls_start_existing_fsm_t::on_thread_switch() {
  guarantee(start_existing_state_ == state_reconstruct);
  next_starting_up_step();
}

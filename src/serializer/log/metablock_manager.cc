// The metablock manager: the slot ring's layout and checksum, creating the slots, the start-up scan for the
// newest valid metablock, and writing metablocks in turn.

#include "serializer/log/metablock_manager.hpp"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "disk/blocking_file.hpp"
#include "disk/co_io.hpp"
#include "disk/file.hpp"
#include "disk/io_callback.hpp"
#include "disk/io_conds.hpp"
#include "perfmon/stage_times.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "serializer/log/extent_manager.hpp"
#include "serializer/log/metablock.hpp"
#include "serializer/log/stats.hpp"

namespace {

constexpr char MB_MARKER_MAGIC[8] = {'m', 'e', 't', 'a', 'b', 'l', 'c', 'k'};

// The file offsets of the slots: the 4096-byte blocks of the first extent after the static header's, at most seven.
std::vector<int64_t> slot_offsets(int64_t extent_size) {
  const int64_t places = std::min(extent_size / METABLOCK_SLOT_SIZE, METABLOCK_MAX_PLACES);
  guarantee(places >= 2, "The extent size %lli leaves no room for a metablock.", static_cast<long long>(extent_size));
  std::vector<int64_t> offsets;
  for (int64_t i = 1; i < places; ++i) {
    offsets.push_back(i * METABLOCK_SLOT_SIZE);
  }
  return offsets;
}

}  // namespace

template <class metablock_t>
void crc_metablock_t<metablock_t>::prepare(uint32_t version, const metablock_t *mb, int64_t seq) {
  memcpy(magic_marker, MB_MARKER_MAGIC, sizeof(magic_marker));
  format_version = version;
  sequence = seq;
  memcpy(&metablock, mb, sizeof(metablock_t));
  memset(reserved, 0, sizeof(reserved));
  crc = compute_own_crc();
}

template <class metablock_t>
uint32_t crc_metablock_t<metablock_t>::compute_own_crc() const {
  uLong value = crc32(0L, Z_NULL, 0);
  value = crc32(value, reinterpret_cast<const Bytef *>(&format_version), sizeof(format_version));
  value = crc32(value, reinterpret_cast<const Bytef *>(&sequence), sizeof(sequence));
  value = crc32(value, reinterpret_cast<const Bytef *>(&metablock), sizeof(metablock_t));
  return static_cast<uint32_t>(value);
}

template <class metablock_t>
metablock_manager_t<metablock_t>::head_t::head_t(metablock_manager_t *manager)
    : mb_slot(0), saved_mb_slot(static_cast<uint32_t>(-1)), wraparound(false), mgr(manager) {}

template <class metablock_t>
void metablock_manager_t<metablock_t>::head_t::advance() {
  ++mb_slot;
  if (mb_slot >= mgr->metablock_offsets_.size()) {
    mb_slot = 0;
    wraparound = true;
  }
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::head_t::push() {
  saved_mb_slot = mb_slot;
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::head_t::pop() {
  guarantee(saved_mb_slot != static_cast<uint32_t>(-1), "Popping without a saved state");
  mb_slot = saved_mb_slot;
  saved_mb_slot = static_cast<uint32_t>(-1);
}

template <class metablock_t>
int64_t metablock_manager_t<metablock_t>::head_t::offset() const {
  return mgr->metablock_offsets_[mb_slot];
}

template <class metablock_t>
metablock_manager_t<metablock_t>::metablock_manager_t(extent_manager_t *em)
    : head_(this),
      next_version_number_(1),
      mb_buffer_(METABLOCK_SLOT_SIZE),
      extent_manager_(em),
      metablock_offsets_(slot_offsets(static_cast<int64_t>(em->extent_size))),
      state_(state_unstarted),
      dbfile_(nullptr) {
  memset(mb_buffer_.get(), 0, METABLOCK_SLOT_SIZE);
}

template <class metablock_t>
metablock_manager_t<metablock_t>::~metablock_manager_t() {}

template <class metablock_t>
void metablock_manager_t<metablock_t>::create(file_t *file, int64_t extent_size, metablock_t *initial) {
  const std::vector<int64_t> offsets = slot_offsets(extent_size);
  file->set_file_size_at_least(offsets.back() + METABLOCK_SLOT_SIZE);

  scoped_device_block_aligned_ptr_t<crc_metablock_t<metablock_t> > buffer(METABLOCK_SLOT_SIZE);
  memset(buffer.get(), 0, METABLOCK_SLOT_SIZE);
  io_countdown_t zeroed(offsets.size());
  for (int64_t offset : offsets) {
    file->write_async(offset, METABLOCK_SLOT_SIZE, buffer.get(), nullptr, &zeroed, file_t::NO_SYNC);
  }
  zeroed.wait_lazily_unordered();

  buffer->prepare(METABLOCK_FORMAT_VERSION, initial, 1);
  co_write(file, offsets[0], METABLOCK_SLOT_SIZE, buffer.get(), nullptr, file_t::SYNC_BEFORE_AND_AFTER);
}

template <class metablock_t>
bool metablock_manager_t<metablock_t>::start_existing(file_t *file, bool *mb_found, metablock_t *mb_out,
                                                      metablock_read_callback_t *cb) {
  guarantee(state_ == state_unstarted);
  coro_t::spawn_later_ordered([this, file, mb_found, mb_out, cb] {
    co_start_existing(file, mb_found, mb_out);
    cb->on_metablock_read();
  });
  return false;
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::co_start_existing(file_t *file, bool *mb_found, metablock_t *mb_out) {
  dbfile_ = file;
  guarantee(dbfile_->blocking_calls() != nullptr, "The metablock writer needs the file's blocking calls.");
  reports_ = std::make_unique<blocker_pool_t::completions_t>(&linux_thread_pool_t::get_thread()->queue);
  dbfile_->set_file_size_at_least(metablock_offsets_.back() + METABLOCK_SLOT_SIZE);
  state_ = state_reading;

  // The slots follow one another: one read takes them all.
  const size_t slot_count = metablock_offsets_.size();
  const size_t read_size = slot_count * METABLOCK_SLOT_SIZE;
  scoped_device_block_aligned_ptr_t<crc_metablock_t<metablock_t> > slots(read_size);
  co_read(dbfile_, metablock_offsets_[0], read_size, slots.get(), nullptr);
  extent_manager_->stats->bytes_read(static_cast<int64_t>(read_size));

  const crc_metablock_t<metablock_t> *newest = nullptr;
  int64_t newest_sequence = -1;
  for (size_t i = 0; i < slot_count; ++i) {
    const crc_metablock_t<metablock_t> *slot = slots.get() + i;
    if (!slot->check_crc()) {
      head_.advance();
    } else if (slot->sequence > newest_sequence) {
      newest = slot;
      newest_sequence = slot->sequence;
      head_.push();
      head_.advance();
    } else {
      break;
    }
  }

  if (newest == nullptr) {
    next_version_number_ = 1;
    *mb_found = false;
  } else {
    if (newest->format_version == 0) {
      report_user_error(
          "Data directory is from version 1.13 of Quillmoor, which is no longer supported.  You can migrate by "
          "launching Quillmoor 2.0 with this data directory and rebuilding your secondary indexes.");
      exit_after_user_error();
    }
    if (newest->format_version < METABLOCK_OLDEST_FORMAT_VERSION || newest->format_version > METABLOCK_FORMAT_VERSION) {
      report_user_error(
          "Data version not recognized. Is the data directory from a newer version of Quillmoor? (version on disk: "
          "%u)",
          newest->format_version);
      exit_after_user_error();
    }
    next_version_number_ = newest_sequence + 1;
    // The first write goes into the slot after the newest one, never over it: a torn write then loses nothing.
    head_.pop();
    head_.advance();
    *mb_found = true;
    memcpy(mb_out, &newest->metablock, sizeof(metablock_t));
  }

  state_ = state_ready;
}

// One run of the writer, holding the manager's drainer until it is done.
template <class metablock_t>
class metablock_manager_t<metablock_t>::writer_job_t : public blocker_pool_t::job_t {
 public:
  writer_job_t(metablock_manager_t *manager, auto_drainer_t::lock_t lock)
      : manager_(manager), lock_(std::move(lock)) {}
  void run() override { manager_->run_rounds(); }
  void done() override { delete this; }

 private:
  metablock_manager_t *const manager_;
  auto_drainer_t::lock_t lock_;
};

// What a round tells the manager's thread: the requests now durable and the slot bytes written since the last
// report, or the call that failed.
template <class metablock_t>
class metablock_manager_t<metablock_t>::report_t : public blocker_pool_t::job_t {
 public:
  report_t(metablock_manager_t *manager, std::vector<request_t> &&durable, int64_t bytes_written)
      : manager_(manager), durable_(std::move(durable)), bytes_written_(bytes_written) {}
  // The report of a failure: the error number and the range of the write whose round it was (0, 0 for a sync of
  // its own).
  report_t(metablock_manager_t *manager, int errsv, int64_t offset, int64_t count)
      : manager_(manager), bytes_written_(0), errsv_(errsv), offset_(offset), count_(count) {}

  void run() override { unreachable("A report is posted, not run."); }
  void done() override {
    if (errsv_ != 0)
      end_after_io_failure(errsv_, offset_, count_);
    if (bytes_written_ != 0)
      manager_->extent_manager_->stats->bytes_written(bytes_written_);
    manager_->tell_durable(durable_);
    delete this;
  }

 private:
  metablock_manager_t *const manager_;
  const std::vector<request_t> durable_;
  const int64_t bytes_written_;
  const int errsv_ = 0;
  const int64_t offset_ = 0;
  const int64_t count_ = 0;
};

template <class metablock_t>
bool metablock_manager_t<metablock_t>::write_metablock(metablock_t *mb, metablock_write_callback_t *cb) {
  guarantee(state_ == state_ready, "A metablock is written only by a started manager.");
  bool start;
  {
    blocking_mutex_locker_t lock(&waiting_lock_);
    waiting_.push_back(request_t{mb, cb, stage_times::start()});
    start = !writer_running_;
    writer_running_ = true;
  }
  if (start) {
    // At the end of this pass, so that the requests of this pass share the first round.
    coro_t::spawn_later_ordered([this, lock = writer_drainer_.lock()]() mutable {
      dbfile_->blocking_calls()->run(new writer_job_t(this, std::move(lock)), reports_.get());
    });
  }
  return false;
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::run_rounds() {
  blocking_file_t *const file = dbfile_->blocking_calls();
  // The requests whose metablock (the newest of them) was written last round with no sync after it.
  std::vector<request_t> written;
  int64_t unreported_bytes = 0;
  // Whether requests came during the last round: then more are likely to come during this one.
  bool busy = false;
  for (;;) {
    std::vector<request_t> asked;
    {
      blocking_mutex_locker_t lock(&waiting_lock_);
      asked.swap(waiting_);
      if (asked.empty() && written.empty()) {
        writer_running_ = false;
        return;
      }
    }
    if (asked.empty()) {
      // Nobody came to share a next round: a sync of its own makes the last metablock durable.
      const ticks_t sync_start = stage_times::start();
      const int errsv = file->sync();
      stage_times::add_since(stage_times::stage_t::metablock_sync, sync_start);
      if (errsv != 0) {
        reports_->post(new report_t(this, errsv, 0, 0));
        return;
      }
      reports_->post(new report_t(this, std::move(written), unreported_bytes));
      written.clear();
      unreported_bytes = 0;
      continue;
    }
    // The sync before the write makes durable the metablock written last round and every block the asked ones
    // refer to. A writer that is not busy syncs after the write too; a busy one leaves that to the next round.
    const bool sync_after = !busy;
    mb_buffer_->prepare(METABLOCK_FORMAT_VERSION, asked.back().mb, next_version_number_++);
    const int64_t offset = head_.offset();
    const ticks_t write_start = stage_times::start();
    int errsv = file->sync();
    if (errsv == 0)
      errsv = file->write(mb_buffer_.get(), METABLOCK_SLOT_SIZE, offset);
    if (errsv == 0 && sync_after)
      errsv = file->sync();
    stage_times::add_since(stage_times::stage_t::metablock_slot_write, write_start);
    if (errsv != 0) {
      reports_->post(new report_t(this, errsv, offset, METABLOCK_SLOT_SIZE));
      return;
    }
    head_.advance();
    unreported_bytes += METABLOCK_SLOT_SIZE;

    std::vector<request_t> durable = std::move(written);
    written.clear();
    if (sync_after) {
      durable.insert(durable.end(), asked.begin(), asked.end());
    } else {
      written = std::move(asked);
    }
    if (!durable.empty()) {
      reports_->post(new report_t(this, std::move(durable), unreported_bytes));
      unreported_bytes = 0;
    }
    blocking_mutex_locker_t lock(&waiting_lock_);
    busy = !waiting_.empty();
  }
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::tell_durable(const std::vector<request_t> &durable) {
  for (const request_t &request : durable) {
    stage_times::add_since(stage_times::stage_t::metablock_durable, request.asked_at);
    request.cb->on_metablock_write();
  }
}

template <class metablock_t>
void metablock_manager_t<metablock_t>::shutdown() {
  state_ = state_shut_down;
  writer_drainer_.drain();
}

template struct crc_metablock_t<log_serializer_metablock_t>;
template class metablock_manager_t<log_serializer_metablock_t>;
static_assert(sizeof(crc_metablock_t<log_serializer_metablock_t>) == METABLOCK_SLOT_SIZE);

// One shard of the LBA log on disk.

#include "serializer/log/lba/disk_structure.hpp"

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "disk/file.hpp"
#include "disk/io_conds.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer/log/lba/in_memory_index.hpp"

namespace {

// An LBA extent as read from disk.
struct __attribute__((packed)) lba_extent_t {
  // The header takes the room of one entry, so entry j begins (j + 1) entry sizes into the extent;
  // the + 1 in extent_bytes_for counts the header.
  lba_extent_header_t header;
  lba_entry_t entries[];
};

// The bytes that the header and `count` entries take.
uint64_t extent_bytes_for(int64_t count) { return (static_cast<uint64_t>(count) + 1) * sizeof(lba_entry_t); }

// Counts down the extents of one shard sync and calls the shard's callback after the last; deletes itself then.
class shard_sync_t {
 public:
  // The count starts one too high because extent_t::sync may call back before it returns. With
  // three extents that have nothing in flight, it goes from 4 to 1 during the loop in
  // lba_disk_structure_t::sync, and that method's own done_one brings it to 0. Without the extra
  // one, the object could delete itself while nodes are still being handed out.
  shard_sync_t(size_t extent_count, lba_disk_structure_t::sync_callback_t *cb)
      : nodes_(new node_t[extent_count]), remaining_(extent_count + 1), cb_(cb) {
    for (size_t i = 0; i < extent_count; ++i) nodes_[i].parent = this;
  }

  // The pointer is good until the last done_one, which frees the node array along with this
  // object.
  extent_t::sync_callback_t *node(size_t i) { return &nodes_[i]; }

  void done_one() {
    if (--remaining_ == 0) {
      // Copied out first, since the member is gone after the delete. Deleting before the call
      // means the callback may start another sync or end the shard.
      lba_disk_structure_t::sync_callback_t *cb = cb_;
      delete this;
      cb->on_lba_disk_structure_sync();
    }
  }

 private:
  struct node_t : public extent_t::sync_callback_t {
    // The call may free this very node, so nothing may follow it.
    void on_extent_sync() override { parent->done_one(); }
    shard_sync_t *parent = nullptr;
  };

  std::unique_ptr<node_t[]> nodes_;
  // One more than the extents still to sync, until every sync has been issued.
  size_t remaining_;
  lba_disk_structure_t::sync_callback_t *const cb_;
};

// The name the extent-header check prints.
constexpr const char *lba_magic = LBA_MAGIC;

}  // namespace

// Replay is a plain overwrite, so calling this in log order leaves the index with the newest entry
// of each id.
void lba_replay_entry(in_memory_index_t *index, const lba_entry_t *e) {
  if (lba_entry_t::is_padding(e))
    return;
  // The index stores the size in 16 bits; a larger value must stop the load rather than be cut
  // short.
  guarantee(e->ser_block_size <= std::numeric_limits<uint16_t>::max());
  const uint32_t ser_block_size = e->ser_block_size;
  const std::optional<int64_t> offset = e->offset >= 0 ? std::optional<int64_t>(e->offset) : std::nullopt;
  // An entry that points at an image must give it a size. Size 0 is accepted with a negative
  // offset, which records that the block has no image.
  guarantee(ser_block_size != 0 || !offset.has_value());
  // An id outside the ranges would make every cache over the store walk and keep every id up to it.
  guarantee(lba_index_can_hold(e->block_id),
            "The LBA has an entry for block id %" PRIu64 ", outside the 2^32 ordinary and 2^32 aux ids of a store.",
            e->block_id);
  index->set_block_info(e->block_id, e->recency, e->offset, e->ser_block_size);
}

// The header goes through the same append as the entries, so amount_filled() includes it while
// count_ does not.
lba_disk_extent_t::lba_disk_extent_t(extent_manager_t *em, file_t *file, file_account_t *io_account)
    : em_(em), data_(new extent_t(em, file)), count_(0) {
  lba_extent_header_t header;
  // Zeroes the header bytes that the magic does not cover, so that no stray memory reaches the
  // disk.
  memset(&header, 0, sizeof(header));
  memcpy(header.magic, LBA_MAGIC, sizeof(header.magic));
  data_->append(&header, sizeof(header), io_account);
}

// Reads nothing. The filled size is worked out from the count, and extent_t insists that it is a
// multiple of 512, so later appends start on a fresh block.
lba_disk_extent_t::lba_disk_extent_t(extent_manager_t *em, file_t *file, int64_t extent_offset, int32_t count)
    : em_(em), data_(new extent_t(em, file, extent_offset, extent_bytes_for(count))), count_(count) {}

void lba_disk_extent_t::add_entry(const lba_entry_t &entry, file_account_t *io_account) {
  // full() tests for equality, which works because header and entries together fill the extent
  // exactly.
  guarantee(!full());
  data_->append(&entry, sizeof(entry), io_account);
  ++count_;
}

// Fillers go through add_entry and so are part of count_. With a 32-byte header and entries, 3
// entries fill 128 bytes; 12 fillers bring that to 512 and the count to 15. An extent that already
// ends on a block boundary gets none.
void lba_disk_extent_t::pad(file_account_t *io_account) {
  const lba_entry_t filler = lba_entry_t::make_padding_entry();
  while (data_->amount_filled() % DEVICE_BLOCK_SIZE != 0) add_entry(filler, io_account);
}

// The extent_t outlives this object if it still has writes in flight, so the wrapper can go at
// once. It must already be out of the shard's list, because its list node goes with it.
void lba_disk_extent_t::destroy(extent_transaction_t *txn) {
  data_->destroy(txn);
  delete this;
}

void lba_disk_extent_t::shutdown() {
  data_->shutdown();
  delete this;
}

// The superblock offset means something only while there is a superblock extent.
lba_disk_structure_t::lba_disk_structure_t(extent_manager_t *em, file_t *file)
    : em_(em), file_(file), superblock_extent_(nullptr), superblock_offset_(-1), current_extent_(nullptr) {}

bool lba_disk_structure_t::record_has_extents(const lba_shard_record_t *record) {
  return record->current_extent_offset != -1 || record->superblock_offset != -1;
}

void lba_disk_structure_t::check_extent(int64_t extent_offset, int64_t count, const char *what) const {
  const int64_t extent_size = static_cast<int64_t>(em_->extent_size);
  const int64_t max_entries = extent_size / static_cast<int64_t>(sizeof(lba_entry_t)) - 1;
  guarantee(extent_offset >= extent_size && extent_offset % extent_size == 0,
            "the %s of an LBA shard is at offset %" PRId64 ", not at the start of an extent after the first", what,
            extent_offset);
  // Bounding the count here keeps the byte size computed next from overflowing.
  guarantee(count >= 0 && count <= max_entries,
            "the %s of an LBA shard is recorded with %" PRId64 " entries; an extent holds 0 to %" PRId64, what, count,
            max_entries);
  const int64_t bytes = static_cast<int64_t>(extent_bytes_for(count));
  // A synced extent was padded, so its count includes the fillers and the header plus entries end
  // a block: 15 or 31 entries of 32 bytes pass, 16 do not.
  guarantee(bytes % DEVICE_BLOCK_SIZE == 0,
            "the %s of an LBA shard is recorded with %" PRId64 " entries, which do not end a 512-byte block", what,
            count);
  const int64_t file_size = file_->get_file_size();
  // The size is subtracted from the file size rather than added to the offset, so a huge recorded
  // offset cannot overflow the sum.
  guarantee(extent_offset <= file_size - bytes,
            "the %s of an LBA shard (offset %" PRId64 ", %" PRId64
            " entries) reaches past the end of the file (%" PRId64 " bytes)",
            what, extent_offset, count, file_size);
}

lba_disk_structure_t::lba_disk_structure_t(extent_manager_t *em, file_t *file, const lba_shard_record_t *record)
    : lba_disk_structure_t(em, file) {
  // An offset of -1 stands for no extent, as fill_record writes it.
  if (record->current_extent_offset != -1) {
    check_extent(record->current_extent_offset, record->current_extent_entry_count, "current extent");
    current_extent_ =
        new lba_disk_extent_t(em_, file_, record->current_extent_offset, record->current_extent_entry_count);
  }
  if (record->superblock_offset != -1) {
    const int64_t extent_size = static_cast<int64_t>(em_->extent_size);
    const int64_t offset = record->superblock_offset;
    const int64_t count = record->superblock_entry_count;
    // Superblocks are appended one after another within an extent, so the offset need only be
    // block-aligned, unlike that of an LBA extent.
    guarantee(offset >= extent_size && offset % DEVICE_BLOCK_SIZE == 0,
              "an LBA superblock is recorded at offset %" PRId64 ", not a 512-byte block after the first extent",
              offset);
    const int64_t max_count = (extent_size - static_cast<int64_t>(sizeof(lba_superblock_t))) /
                              static_cast<int64_t>(sizeof(lba_superblock_entry_t));
    guarantee(count >= 0 && count <= max_count,
              "an LBA superblock is recorded with %" PRId64 " extents; one holds 0 to %" PRId64, count, max_count);
    // Rounds down to the extent holding the superblock. With 1 MiB extents, a superblock at 1 MiB
    // + 1024 gives a start of 1 MiB, and the superblock begins 1024 bytes into it.
    const int64_t extent_start = offset - offset % extent_size;
    const int64_t size = static_cast<int64_t>(lba_superblock_t::entry_count_to_file_size(count));
    guarantee(size <= extent_size - (offset - extent_start),
              "the LBA superblock at offset %" PRId64 " (%" PRId64 " extents) crosses the end of its extent", offset,
              count);
    const int64_t file_size = file_->get_file_size();
    guarantee(offset <= file_size - size,
              "the LBA superblock at offset %" PRId64 " reaches past the end of the file (%" PRId64 " bytes)", offset,
              file_size);

    // Counts the extent as filled up to the end of this superblock, so that the next
    // write_superblock appends behind it and leaves it intact.
    superblock_extent_ = new extent_t(em_, file_, extent_start, offset - extent_start + size);
    superblock_offset_ = offset;

    scoped_device_block_aligned_ptr_t<lba_superblock_t> buffer(size);
    io_cond_t read;
    superblock_extent_->read(offset - extent_start, size, buffer.get(), nullptr, &read);
    // Suspends the coroutine until the read is in; the buffer must stay alive until then.
    read.wait_lazily_unordered();
    guarantee(memcmp(buffer->magic, LBA_SUPER_MAGIC, sizeof(LBA_SUPER_MAGIC)) == 0,
              "the LBA superblock at offset %" PRId64 " has no \"lbasuper\" magic", offset);
    for (int64_t k = 0; k < count; ++k) {
      const lba_superblock_entry_t &entry = buffer->entries[k];
      // The checks run on the count as stored, before it is narrowed to 32 bits below.
      check_extent(entry.offset, entry.lba_entries_count, "listed extent");
      // Keeps the order of the superblock, which is the order of replay.
      listed_extents_.push_back(
          new lba_disk_extent_t(em_, file_, entry.offset, static_cast<int32_t>(entry.lba_entries_count)));
    }
  }
}

lba_disk_structure_t::~lba_disk_structure_t() {
  guarantee(superblock_extent_ == nullptr && current_extent_ == nullptr && listed_extents_.empty(),
            "an LBA shard destroyed before its extents were let go");
}

void lba_disk_structure_t::add_entry(const lba_entry_t &entry, file_account_t *io_account, extent_transaction_t *txn) {
  // A full extent stays current until the next entry arrives; only then does it join the list, at
  // the tail because its entries are newer than those listed before it. The list has changed, so a
  // new superblock is written before the entry goes into a fresh extent.
  if (current_extent_ != nullptr && current_extent_->full()) {
    listed_extents_.push_back(current_extent_);
    current_extent_ = nullptr;
    write_superblock(io_account, txn);
  }
  if (current_extent_ == nullptr)
    current_extent_ = new lba_disk_extent_t(em_, file_, io_account);
  current_extent_->add_entry(entry, io_account);
}

void lba_disk_structure_t::write_superblock(file_account_t *io_account, extent_transaction_t *txn) {
  const uint64_t needed = sizeof(lba_superblock_t) + sizeof(lba_superblock_entry_t) * listed_extents_.size();
  // Compares the size before rounding to blocks. That is enough, because the room left is itself a
  // multiple of 512: if 500 bytes fit, so does the whole block.
  if (superblock_extent_ != nullptr && em_->extent_size - superblock_extent_->amount_filled() < needed) {
    superblock_extent_->destroy(txn);
    superblock_extent_ = nullptr;
  }
  if (superblock_extent_ == nullptr)
    superblock_extent_ = new extent_t(em_, file_);

  const uint64_t size = lba_superblock_t::entry_count_to_file_size(listed_extents_.size());
  scoped_device_block_aligned_ptr_t<lba_superblock_t> buffer(size);
  // Clears the tail of the last block, which is written along with the entries.
  memset(buffer.get(), 0, size);
  memcpy(buffer->magic, LBA_SUPER_MAGIC, sizeof(LBA_SUPER_MAGIC));
  size_t k = 0;
  for (lba_disk_extent_t *e = listed_extents_.head(); e != nullptr; e = listed_extents_.next(e), ++k) {
    buffer->entries[k].offset = e->offset();
    buffer->entries[k].lba_entries_count = e->count();
  }
  // Taken before the append, which moves amount_filled() past the new superblock.
  superblock_offset_ = superblock_extent_->offset() + static_cast<int64_t>(superblock_extent_->amount_filled());
  // The append copies the bytes, so the buffer may go when this method returns.
  superblock_extent_->append(buffer.get(), size, io_account);
}

void lba_disk_structure_t::sync(file_account_t *io_account, sync_callback_t *cb) {
  // Padding must come first: an extent writes whole blocks only, so entries in a partly filled
  // block would otherwise stay in memory while the callback reports them as on disk.
  if (current_extent_ != nullptr)
    current_extent_->pad(io_account);
  std::vector<extent_t *> extents;
  if (current_extent_ != nullptr)
    extents.push_back(current_extent_->data());
  if (superblock_extent_ != nullptr)
    extents.push_back(superblock_extent_);
  // Listed extents take no more entries but may still have writes in flight from when they were
  // current.
  for (lba_disk_extent_t *e = listed_extents_.head(); e != nullptr; e = listed_extents_.next(e)) {
    extents.push_back(e->data());
  }
  shard_sync_t *waiter = new shard_sync_t(extents.size(), cb);
  for (size_t i = 0; i < extents.size(); ++i) extents[i]->sync(io_account, waiter->node(i));
  // Gives up the extra count. For a shard without extents this is the one count there is, so the
  // callback runs before sync returns.
  waiter->done_one();
}

// The current extent's count must end a block when the record is loaded again, so this belongs
// after a sync has padded it, with no entry added in between.
void lba_disk_structure_t::fill_record(lba_shard_record_t *record) const {
  memset(record, 0, sizeof(*record));
  if (current_extent_ != nullptr) {
    record->current_extent_offset = current_extent_->offset();
    record->current_extent_entry_count = current_extent_->count();
  } else {
    record->current_extent_offset = -1;
    record->current_extent_entry_count = 0;
  }
  // A superblock that lists nothing (left by a collection) is not recorded: the shard has no full extents.
  if (superblock_extent_ != nullptr && !listed_extents_.empty()) {
    record->superblock_offset = superblock_offset_;
    record->superblock_entry_count = static_cast<int32_t>(listed_extents_.size());
  } else {
    record->superblock_offset = -1;
    record->superblock_entry_count = 0;
  }
}

// Listed extents come first and the current one last, oldest to newest, which is what lets later
// entries win.
void lba_disk_structure_t::read_entries_into(in_memory_index_t *index) {
  std::vector<lba_disk_extent_t *> extents;
  for (lba_disk_extent_t *e = listed_extents_.head(); e != nullptr; e = listed_extents_.next(e)) {
    extents.push_back(e);
  }
  if (current_extent_ != nullptr)
    extents.push_back(current_extent_);

  // Reads in flight at once, so that a shard's replay keeps the disk busy within a bounded amount of memory.
  const size_t window = std::max<uint64_t>(1, (134217728 / em_->extent_size) / LBA_SHARD_FACTOR);
  struct extent_read_t : public io_cond_t {
    scoped_device_block_aligned_ptr_t<char> buffer;
  };
  std::deque<std::unique_ptr<extent_read_t>> reads;
  size_t issued = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    // The first pass issues a full window; each later pass tops it up by one until the extents run
    // out.
    while (issued < extents.size() && issued < i + window) {
      std::unique_ptr<extent_read_t> read(new extent_read_t());
      const size_t length = extent_bytes_for(extents[issued]->count());
      read->buffer = scoped_device_block_aligned_ptr_t<char>(length);
      // The read object is the callback and owns the buffer. It lives on the heap, so its address
      // holds while the queue moves its pointers.
      extents[issued]->data()->read(0, length, read->buffer.get(), nullptr, read.get());
      reads.push_back(std::move(read));
      ++issued;
    }
    // Reads may finish in any order, but waiting on the front one keeps the replay in log order;
    // the front read belongs to extent i.
    reads.front()->wait_lazily_unordered();
    const lba_extent_t *extent = reinterpret_cast<const lba_extent_t *>(reads.front()->buffer.get());
    guarantee(memcmp(extent->header.magic, lba_magic, 8) == 0);
    for (int32_t j = 0; j < extents[i]->count(); ++j) lba_replay_entry(index, &extent->entries[j]);
    // Frees the buffer before the next read is issued, which keeps memory within the window.
    reads.pop_front();
  }
}

// A snapshot: extents listed later are not in it, so handing it to remove_listed_extents leaves
// those in place.
std::set<lba_disk_extent_t *> lba_disk_structure_t::listed_extents() const {
  std::set<lba_disk_extent_t *> result;
  for (lba_disk_extent_t *e = listed_extents_.head(); e != nullptr; e = listed_extents_.next(e)) result.insert(e);
  return result;
}

void lba_disk_structure_t::remove_listed_extents(const std::set<lba_disk_extent_t *> &extents,
                                                 file_account_t *io_account, extent_transaction_t *txn) {
  lba_disk_extent_t *e = listed_extents_.head();
  while (e != nullptr) {
    // Fetched first, because destroy deletes e.
    lba_disk_extent_t *next = listed_extents_.next(e);
    if (extents.count(e) != 0) {
      listed_extents_.remove(e);
      e->destroy(txn);
    }
    e = next;
  }
  // Runs after the removals, so the new superblock no longer names the released extents. If the
  // list is now empty, fill_record leaves the superblock out of the record.
  write_superblock(io_account, txn);
}

// Clearing each pointer and emptying the list satisfies the destructor's check. The extents may
// live on until their writes complete.
void lba_disk_structure_t::shutdown() {
  if (current_extent_ != nullptr) {
    current_extent_->shutdown();
    current_extent_ = nullptr;
  }
  if (superblock_extent_ != nullptr) {
    superblock_extent_->shutdown();
    superblock_extent_ = nullptr;
  }
  while (!listed_extents_.empty()) listed_extents_.pop_front()->shutdown();
}

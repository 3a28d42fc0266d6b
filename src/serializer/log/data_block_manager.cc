// The data-block manager: extent entries and their block bookkeeping, placing and writing blocks, reading them
// back with read-ahead, the life of data extents, and the garbage collection of old extents.

#include "serializer/log/data_block_manager.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/time.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/new_mutex.hpp"
#include "disk/co_io.hpp"
#include "disk/io_conds.hpp"
#include "runtime/coroutines.hpp"
#include "serializer/log/data_block_manager_read_ahead.hpp"
#include "serializer/log/gc_policy.hpp"
#include "serializer/log/lba/lba_list.hpp"
#include "serializer/log/log_serializer.hpp"
#include "serializer/log/stats.hpp"

namespace {

// The size a block of this stored size takes in the file.
uint32_t aligned_value(uint32_t block_size) { return static_cast<uint32_t>(device_block_aligned(block_size)); }

// Relative offsets are 32-bit: a block lies less than 2^32 - 1 bytes after the start of its extent.
constexpr int64_t MAX_RELATIVE_OFFSET = 0xffffffffLL;

// The collector reads two runs of live blocks with one request when no more garbage than this lies between them:
// reading a little garbage costs less than another request through the disk stack.
constexpr uint32_t GC_READ_GAP_LIMIT = 64 * 1024;

// The id stands at the very start of the block, where many_writes stamped it. memcpy is used
// because a char pointer promises no alignment for block_id_t.
block_id_t block_id_in_header(const char *block) {
  block_id_t block_id;
  memcpy(&block_id, block, sizeof(block_id));
  return block_id;
}

// Whether the index can hold an entry for an id read from a block header.
bool block_id_within_index(lba_list_t *lba, block_id_t block_id) {
  // Auxiliary ids have an end of their own, so each kind is compared with its own bound. Header
  // bytes can hold any number, and the callers test it here before they ask the index for an
  // offset.
  return is_aux_block_id(block_id) ? block_id < lba->end_aux_block_id() : block_id < lba->end_block_id();
}

}  // namespace

// ---- extent entries ----

bool gc_entry_less_t::operator()(const gc_entry_t *x, const gc_entry_t *y) const {
  return x->garbage_bytes < y->garbage_bytes;
}

// A fresh extent starts as garbage throughout, garbage_bytes being the full extent size; set_flags
// takes bytes off as blocks become live. From state_active an entry goes to state_young when the
// next block does not fit, to state_old in make_old and to state_in_gc when a worker takes it.
gc_entry_t::gc_entry_t(data_block_manager_t *_parent)
    : parent(_parent),
      extent_ref(_parent->extent_manager->allocate_extent()),
      timestamp(static_cast<int64_t>(current_microtime())),
      pq_entry(nullptr),
      written_since_open(false),
      state(state_active),
      garbage_bytes(static_cast<uint32_t>(_parent->static_config->extent_size())),
      live_blocks(0),
      extent_id_(static_cast<uint64_t>(extent_ref.offset()) / _parent->static_config->extent_size()) {
  const uint64_t extent_id = extent_id_;
  guarantee(parent->entries.get(extent_id) == nullptr);
  parent->entries.set(extent_id, this);
  ++parent->stats->pm_serializer_data_extents.get();
}

// An entry for an extent already in the file. It joins reconstructed_extents, and start_existing
// must take it off that list before it gets another state.
gc_entry_t::gc_entry_t(data_block_manager_t *_parent, int64_t extent_offset)
    : parent(_parent),
      extent_ref(_parent->extent_manager->reserve_extent(extent_offset)),
      timestamp(static_cast<int64_t>(current_microtime())),
      pq_entry(nullptr),
      written_since_open(false),
      state(state_reconstructing),
      garbage_bytes(static_cast<uint32_t>(_parent->static_config->extent_size())),
      live_blocks(0),
      extent_id_(static_cast<uint64_t>(extent_offset) / _parent->static_config->extent_size()) {
  const uint64_t extent_id = extent_id_;
  guarantee(parent->entries.get(extent_id) == nullptr);
  parent->entries.set(extent_id, this);
  ++parent->stats->pm_serializer_data_extents.get();
  parent->reconstructed_extents.push_back(this);
}

// Only takes the entry out of the table: extent_ref must have been moved away or released before
// the delete.
gc_entry_t::~gc_entry_t() {
  const uint64_t extent_id = extent_id_;
  guarantee(parent->entries.get(extent_id) == this);
  parent->entries.set(extent_id, nullptr);
  --parent->stats->pm_serializer_data_extents.get();
}

bool gc_entry_t::block_is_garbage(unsigned int _block_index) const {
  guarantee(_block_index < block_infos.size());
  return !block_infos[_block_index].token_referenced && !block_infos[_block_index].index_referenced;
}

bool gc_entry_t::block_is_index_referenced(unsigned int _block_index) const {
  guarantee(_block_index < block_infos.size());
  return block_infos[_block_index].index_referenced;
}

// Takes the block out of the counts under its old flags and puts it back under the new ones. A
// block of 1000 bytes counts as 1024: becoming live lowers garbage_bytes by 1024, gaining a second
// reference cancels out, and losing the last one raises garbage_bytes again.
void gc_entry_t::set_flags(unsigned int block_index, bool token_referenced, bool index_referenced) {
  block_info_t &info = block_infos[block_index];
  const uint32_t aligned = aligned_value(info.block_size);
  if (info.token_referenced || info.index_referenced) {
    --live_blocks;
    garbage_bytes += aligned;
  }
  if (token_referenced || index_referenced) {
    ++live_blocks;
    garbage_bytes -= aligned;
  }
  info.token_referenced = token_referenced;
  info.index_referenced = index_referenced;
}

// Finds the first block starting at or after the offset, or the number of blocks if there is none.
// Reconstruction inserts blocks in the middle, which would spoil the chunk table each time, so it
// uses a binary search; later the table leads near the place and a scan finishes.
size_t gc_entry_t::first_block_from(uint32_t relative_offset) const {
  if (state == state_reconstructing) {
    return static_cast<size_t>(
        std::lower_bound(block_infos.begin(), block_infos.end(), relative_offset,
                         [](const block_info_t &info, uint32_t value) { return info.relative_offset < value; }) -
        block_infos.begin());
  }
  if (!chunks_valid_) {
    first_block_of_chunk_.clear();
    for (size_t i = 0; i < block_infos.size(); ++i) cover_chunks_up_to(i);
    chunks_valid_ = true;
  }
  const size_t chunk = relative_offset >> chunk_shift;
  // Every block lies before a chunk past the table's end.
  size_t i = chunk < first_block_of_chunk_.size() ? first_block_of_chunk_[chunk] : block_infos.size();
  while (i < block_infos.size() && block_infos[i].relative_offset < relative_offset) ++i;
  return i;
}

// Gives each chunk not yet in the table the index of this block, the first that starts in that
// chunk or later. Blocks must come in ascending order: starts in chunks 0, 0 and 3 give the table
// 0, 2, 2, 2.
void gc_entry_t::cover_chunks_up_to(size_t block_index) const {
  const size_t chunk = block_infos[block_index].relative_offset >> chunk_shift;
  while (first_block_of_chunk_.size() <= chunk) first_block_of_chunk_.push_back(static_cast<uint32_t>(block_index));
}

// Not for use during reconstruction, when later insertions still shift the indexes.
unsigned int gc_entry_t::find_block(int64_t offset) const {
  guarantee(state != state_reconstructing);
  guarantee(offset >= extent_ref.offset());
  if (!(offset < extent_ref.offset() + MAX_RELATIVE_OFFSET)) {
    guarantee_failed(__FILE__, __LINE__, "offset < extent_ref.offset() + 0xffffffffui32", "");
  }
  const uint32_t relative_offset = static_cast<uint32_t>(offset - extent_ref.offset());
  std::vector<block_info_t>::const_iterator it = block_infos.begin() + first_block_from(relative_offset);
  guarantee(it != block_infos.end());
  // Marking the neighbour of a block in its place would free live data.
  guarantee(it->relative_offset == relative_offset, "No block starts at offset %lli.", static_cast<long long>(offset));
  return static_cast<unsigned int>(it - block_infos.begin());
}

void gc_entry_t::mark_index_live_at(int64_t offset, uint32_t _block_size) {
  if (!(offset >= extent_ref.offset() && offset < extent_ref.offset() + MAX_RELATIVE_OFFSET)) {
    guarantee_failed(__FILE__, __LINE__,
                     "offset >= extent_ref.offset() && offset < extent_ref.offset() + 0xffffffffui32", "");
  }
  const uint32_t _relative_offset = static_cast<uint32_t>(offset - extent_ref.offset());
  // Offsets and sizes come from the index on disk: a block must lie inside its extent, or reading or copying it
  // would run past the extent's buffer.
  guarantee(_block_size > 0 && static_cast<uint64_t>(_relative_offset) + aligned_value(_block_size) <=
                                   parent->static_config->extent_size(),
            "The block at offset %lli with size %u does not lie inside its extent.", static_cast<long long>(offset),
            _block_size);
  std::vector<block_info_t>::iterator it = block_infos.begin() + first_block_from(_relative_offset);
  // The block is known already if the manager placed it itself. A repeated call changes no counts,
  // but the size must agree.
  if (it != block_infos.end() && it->relative_offset == _relative_offset) {
    guarantee(it->block_size == _block_size);
    set_flags(static_cast<unsigned int>(it - block_infos.begin()), it->token_referenced, true);
    return;
  }
  // Neighbours may touch but not overlap: a block at 1024 with 1000 stored bytes takes the space
  // up to 2048, so the next may start there and no earlier.
  if (it != block_infos.end()) {
    guarantee(it->relative_offset >= _relative_offset + aligned_value(_block_size));
  }
  if (it != block_infos.begin()) {
    const block_info_t &previous = *(it - 1);
    guarantee(previous.relative_offset + aligned_value(previous.block_size) <= _relative_offset,
              "The block at offset %lli overlaps the block before it.", static_cast<long long>(offset));
  }
  // Inserted as garbage first, because set_flags works out the change in the counts from the old
  // flags.
  it = block_infos.insert(it, block_info_t{_relative_offset, _block_size, false, false});
  chunks_valid_ = false;
  set_flags(static_cast<unsigned int>(it - block_infos.begin()), false, true);
}

void gc_entry_t::mark_token_live_at(unsigned int _block_index) {
  guarantee(_block_index < block_infos.size());
  set_flags(_block_index, true, block_infos[_block_index].index_referenced);
}

void gc_entry_t::mark_index_garbage_at(unsigned int _block_index) {
  guarantee(_block_index < block_infos.size());
  guarantee(block_infos[_block_index].index_referenced);
  set_flags(_block_index, block_infos[_block_index].token_referenced, false);
}

void gc_entry_t::mark_token_garbage_at(unsigned int _block_index) {
  guarantee(_block_index < block_infos.size());
  set_flags(_block_index, false, block_infos[_block_index].index_referenced);
}

// Places a block behind the last one, or returns false and leaves *offset_out untouched when it
// does not fit. The new block counts as garbage until the caller marks it, which allocate_offsets
// does at once.
bool gc_entry_t::try_append_block(block_size_t _block_size, int64_t *offset_out) {
  guarantee(state == state_active);
  guarantee(_block_size.ser_value() <= parent->static_config->extent_size());
  // Space is counted in rounded sizes: behind a block at 1024 with 1000 stored bytes the next
  // starts at 2048, not 2024.
  const uint64_t offset = block_infos.empty() ? 0
                                              : static_cast<uint64_t>(block_infos.back().relative_offset) +
                                                    aligned_value(block_infos.back().block_size);
  guarantee(offset <= parent->static_config->extent_size());
  if (offset + _block_size.ser_value() > parent->static_config->extent_size())
    return false;
  block_infos.push_back(block_info_t{static_cast<uint32_t>(offset), _block_size.ser_value(), false, false});
  if (chunks_valid_)
    cover_chunks_up_to(block_infos.size() - 1);
  *offset_out = extent_ref.offset() + static_cast<int64_t>(offset);
  return true;
}

// The start of each block and then the end of the last: blocks at 0 with 1000 bytes and at 1024
// with 600 give 0, 1024, 2048. Without blocks the list is a single 0, so it is never empty.
std::vector<uint32_t> gc_entry_t::block_boundaries() const {
  guarantee(state != state_reconstructing);
  std::vector<uint32_t> boundaries;
  boundaries.reserve(block_infos.size() + 1);
  for (const block_info_t &info : block_infos) boundaries.push_back(info.relative_offset);
  boundaries.push_back(
      block_infos.empty() ? 0 : block_infos.back().relative_offset + aligned_value(block_infos.back().block_size));
  return boundaries;
}

// A block may have both references, so this sum and the token sum can overlap and do not add up to
// the live bytes.
uint32_t gc_entry_t::index_referenced_bytes() const {
  uint32_t sum = 0;
  for (const block_info_t &info : block_infos) {
    if (info.index_referenced)
      sum += aligned_value(info.block_size);
  }
  return sum;
}

uint32_t gc_entry_t::token_referenced_bytes() const {
  uint32_t sum = 0;
  for (const block_info_t &info : block_infos) {
    if (info.token_referenced)
      sum += aligned_value(info.block_size);
  }
  return sum;
}

std::string gc_entry_t::block_dump() const {
  printf_buffer_t buf;
  const char *separator = "";
  for (const block_info_t &info : block_infos) {
    buf.appendf("%s[%lli..+%u) %c%c", separator,
                static_cast<long long>(extent_ref.offset() + static_cast<int64_t>(info.relative_offset)),
                info.block_size, info.token_referenced ? 'T' : ' ', info.index_referenced ? 'I' : ' ');
    separator = "\n";
  }
  return std::string(buf.c_str(), buf.size());
}

// ---- garbage-collection state ----

// One running worker.
struct data_block_manager_t::gc_state_t : public intrusive_list_node_t<gc_state_t> {
  // handle_emptied_extent clears current_entry when the extent goes away, so the worker looks at
  // it again after waiting.
  gc_state_t() : current_entry(nullptr) {}
  // The extent being compacted; null once it has been given back.
  gc_entry_t *current_entry;
};

// One live block copied out of an extent being compacted.
struct data_block_manager_t::gc_write_t {
  // The block's bytes inside the worker's read buffer.
  char *buf;
  int64_t old_offset;
  uint32_t block_size;
};

// The copies of one compacted extent, waiting for the next GC index write.
struct data_block_manager_t::gc_batch_t {
  // Both token lists run in the order of gc_writes, and write_gc_index pairs the new tokens with
  // the blocks by position.
  std::vector<block_token_t> old_block_tokens;
  std::vector<block_token_t> new_block_tokens;
  std::vector<gc_write_t> gc_writes;
  gc_state_t *gc_state;
  // The buf pointers in gc_writes point into this memory, which stays in place when the batch is
  // moved.
  scoped_device_block_aligned_ptr_t<char> read_buffer;
};

// One gathered write into one extent, counted among the extent's writes on their way to the disk until it is
// there.
struct data_block_manager_t::extent_write_t : public linux_iocallback_t {
  extent_write_t(data_block_manager_t *_parent, uint64_t _extent_id, linux_iocallback_t *_next)
      : parent(_parent), extent_id(_extent_id), next(_next) {
    // Counted before the write is handed over, so a collector cannot find the extent quiet while
    // this write is still to come.
    ++parent->writes_in_flight[extent_id].count;
  }
  void on_io_complete() override {
    // The count drops before the callback hears, and next is copied because the delete ends the
    // use of members.
    parent->write_landed(extent_id);
    linux_iocallback_t *const forward = next;
    delete this;
    forward->on_io_complete();
  }

  data_block_manager_t *const parent;
  const uint64_t extent_id;
  linux_iocallback_t *const next;
};

// ---- the manager ----

data_block_manager_t::data_block_manager_t(const log_serializer_on_disk_static_config_t *_static_config,
                                           extent_manager_t *em, log_serializer_t *_serializer,
                                           log_serializer_stats_t *_stats)
    : stats(_stats),
      shutdown_callback(nullptr),
      state(state_unstarted),
      gc_enabled(true),
      static_config(_static_config),
      extent_manager(em),
      serializer(_serializer),
      file(nullptr),
      active_extent(nullptr),
      gc_semaphore(1),
      old_total_block_bytes(0),
      old_garbage_block_bytes(0),
      gc_index_writer([this](const signal_t *) { write_gc_index(); }, 1) {
  // Garbage counts of an extent are 32-bit.
  guarantee(static_config->extent_size() > 0 && static_config->extent_size() <= UINT32_MAX,
            "Unsupported extent size %llu.", static_cast<unsigned long long>(static_config->extent_size()));
}

data_block_manager_t::~data_block_manager_t() { guarantee(state == state_unstarted || state == state_shut_down); }

void data_block_manager_t::fill_initial_metablock(data_block_manager_metablock_mixin_t *mb) {
  // -1 stands for no active extent; after a start with it, the first write opens one.
  mb->active_extent_offset = -1;
}

void data_block_manager_t::fill_metablock(data_block_manager_metablock_mixin_t *mb) {
  guarantee(state == state_ready || state == state_shutting_down);
  mb->active_extent_offset = active_extent != nullptr ? active_extent->extent_ref.offset() : -1;
}

// Null when the extent has no entry. With extents of 4096 bytes, offset 5000 belongs to entry 1.
gc_entry_t *data_block_manager_t::entry_of(int64_t offset) const {
  guarantee(offset >= 0);
  return entries.get(static_cast<uint64_t>(offset) / static_config->extent_size());
}

void data_block_manager_t::begin_reconstruction() { guarantee(state == state_unstarted); }

// Before the start, the first block met in an extent creates the entry, which registers itself in
// the table. Afterwards the entry must exist, since blocks are then placed only in extents that
// have one.
void data_block_manager_t::mark_live(int64_t offset, uint32_t ser_block_size) {
  gc_entry_t *entry = entry_of(offset);
  if (entry == nullptr) {
    guarantee(state == state_unstarted);
    const int64_t extent_size = static_cast<int64_t>(static_config->extent_size());
    entry = new gc_entry_t(this, offset - offset % extent_size);
  }
  entry->mark_index_live_at(offset, ser_block_size);
}

void data_block_manager_t::end_reconstruction() { guarantee(state == state_unstarted); }

void data_block_manager_t::start_existing(file_t *_file, data_block_manager_metablock_mixin_t *last_metablock) {
  guarantee(state == state_unstarted);
  file = _file;
  gc_account_low.reset(new file_account_t(file, GC_IO_PRIORITY_LOW, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS));
  gc_account_high.reset(new file_account_t(file, GC_IO_PRIORITY_HIGH, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS));
  block_writes.reset(new block_write_combiner_t(file, static_cast<int64_t>(static_config->extent_size())));

  const int64_t active_extent_offset = last_metablock->active_extent_offset;
  if (active_extent_offset == -1) {
    active_extent = nullptr;
  } else {
    // Read from the file: it must name a data extent (never extent 0, which holds the header and metablocks).
    const int64_t extent_size = static_cast<int64_t>(static_config->extent_size());
    guarantee(active_extent_offset > 0 && divides(extent_size, active_extent_offset),
              "The metablock names an active data extent at offset %lli, which is not the start of a data extent.",
              static_cast<long long>(active_extent_offset));
    // Null when the index named no block in that extent; the entry is then made without blocks and
    // filled from its beginning.
    active_extent = entry_of(active_extent_offset);
    if (active_extent == nullptr)
      active_extent = new gc_entry_t(this, active_extent_offset);
    guarantee(active_extent != nullptr);
    guarantee(active_extent->state == gc_entry_t::state_reconstructing);
    // Either way of making the entry put it on this list, and it has to leave, or the loop below
    // would make the extent being filled an old one. Appending goes on behind the last block the
    // index named; bytes further on are not known here and will be overwritten.
    reconstructed_extents.remove(active_extent);
    active_extent->state = gc_entry_t::state_active;
  }

  while (gc_entry_t *entry = reconstructed_extents.head()) {
    guarantee(entry->state == gc_entry_t::state_reconstructing);
    reconstructed_extents.remove(entry);
    make_old(entry);
  }
  state = state_ready;
}

// Keeps member and statistic in step. Only old extents are in these totals: make_old adds the
// whole extent and its garbage, blocks that die later add garbage alone, and the extent is taken
// out when a worker picks it or its last block dies.
void data_block_manager_t::add_old_totals(int64_t total_delta, int64_t garbage_delta) {
  old_total_block_bytes += total_delta;
  stats->pm_serializer_old_total_block_bytes.get() += total_delta;
  old_garbage_block_bytes += garbage_delta;
  stats->pm_serializer_old_garbage_block_bytes.get() += garbage_delta;
}

void data_block_manager_t::make_active_extent() { active_extent = new gc_entry_t(this); }

// Gives each block a place and a token, in the order of the writes. The blocks of a group lie back
// to back in one extent: if two of three fit in the current extent, the groups have two and one.
// An empty list gives no groups, though an active extent may still be opened.
std::vector<std::vector<block_token_t>> data_block_manager_t::allocate_offsets(
    const std::vector<buf_write_info_t> &writes) {
  std::vector<std::vector<block_token_t>> groups;
  std::vector<block_token_t> current_group;

  if (active_extent == nullptr) {
    make_active_extent();
    ++stats->pm_serializer_data_extents_allocated.get();
  }
  guarantee(active_extent->state == gc_entry_t::state_active);

  for (const buf_write_info_t &write : writes) {
    int64_t offset;
    if (!active_extent->try_append_block(write.block_size, &offset)) {
      gc_entry_t *retired = active_extent;
      // All blocks may have died while the extent was being filled; handle_emptied_extent leaves
      // an active extent alone, so that case is settled here.
      if (retired->live_blocks > 0) {
        retired->state = gc_entry_t::state_young;
        young_extents.push_back(retired);
        retire_young_extents();
        make_active_extent();
      } else {
        // The retired extent stays referenced until give_up_retired_extents passes it to a
        // transaction. fill_metablock may have recorded it as the active one, so it does not go
        // back for reuse at this point.
        make_active_extent();
        retired_empty_extents.push_back(std::move(retired->extent_ref));
        delete retired;
      }
      ++stats->pm_serializer_data_extents_allocated.get();
      const bool succeeded = active_extent->try_append_block(write.block_size, &offset);
      guarantee(succeeded);
      // When the very first block already needs a new extent, nothing has been gathered yet; an
      // empty group must not come out, since many_writes takes the front of each.
      if (!current_group.empty()) {
        groups.push_back(std::move(current_group));
        current_group.clear();
      }
    }
    active_extent->written_since_open = true;
    // Appending left the block as garbage; without this mark the extent could pass for empty when
    // it is retired.
    active_extent->mark_token_live_at(static_cast<unsigned int>(active_extent->block_infos.size() - 1));
    current_group.push_back(serializer->make_block_token(offset, write.block_size));
  }
  if (!current_group.empty())
    groups.push_back(std::move(current_group));
  return groups;
}

// Places the blocks, sends one write per group and returns the tokens in the order of the writes,
// without waiting for the disk. The buffers must stay valid until cb hears that all groups are
// written.
std::vector<block_token_t> data_block_manager_t::many_writes(const std::vector<buf_write_info_t> &writes,
                                                             file_account_t *io_account, linux_iocallback_t *cb) {
  std::vector<std::vector<block_token_t>> groups = allocate_offsets(writes);

  // The id goes into the caller's own buffer. Collection and read-ahead later take it from the
  // stored bytes, because an extent's bookkeeping has only offsets, sizes and flags.
  for (const buf_write_info_t &write : writes) write.buf->block_id = write.block_id;

  // One count for each group and one for this method, so two groups give 3. Without the extra one,
  // a write that finishes early could tell cb while others are unsent, and with no writes nothing
  // would tell it.
  io_forwarding_countdown_t *intermediate_cb = new io_forwarding_countdown_t(cb, groups.size() + 1);

  size_t write_number = 0;
  for (const std::vector<block_token_t> &group : groups) {
    const int64_t front_offset = group.front()->offset();
    guarantee(divides(512, front_offset));
    const int64_t back_offset = group.back()->offset() + aligned_value(group.back()->block_size().ser_value());

    std::vector<iovec> bufs;
    bufs.reserve(group.size());
    int64_t last_written_offset = front_offset;
    for (const block_token_t &token : group) {
      const int64_t j_offset = token->offset();
      const block_size_t j_block_size = token->block_size();
      // A gathered write fills one unbroken stretch, so a gap here would put the following blocks
      // in the wrong place.
      guarantee(j_offset == last_written_offset);
      guarantee(writes[write_number].block_size == j_block_size);
      const uint32_t aligned = aligned_value(j_block_size.ser_value());
      // The rounded length is written, so the buffer must reach that far: a block of 1000 bytes
      // sends 1024, tail included.
      bufs.push_back(iovec{writes[write_number].buf, aligned});
      last_written_offset += aligned;
      ++write_number;
    }
    guarantee(last_written_offset == back_offset);

    // The collector must not read these blocks before they are on disk: until then it would copy whatever the
    // extent held before.
    extent_write_t *extent_write =
        new extent_write_t(this, static_cast<uint64_t>(front_offset) / static_config->extent_size(), intermediate_cb);
    block_writes->write(front_offset, static_cast<size_t>(back_offset - front_offset), std::move(bufs), io_account,
                        extent_write);
    stats->bytes_written(back_offset - front_offset);
  }
  // Only now may the caller's callback be told.
  intermediate_cb->on_io_complete();

  std::vector<block_token_t> tokens;
  tokens.reserve(writes.size());
  for (std::vector<block_token_t> &group : groups) {
    for (block_token_t &token : group) tokens.push_back(std::move(token));
  }
  return tokens;
}

// The record goes with the last write, so an extent without one has nothing on its way. The
// pointer to the waiter's cond is read before the erase destroys its holder.
void data_block_manager_t::write_landed(uint64_t extent_id) {
  auto it = writes_in_flight.find(extent_id);
  guarantee(it != writes_in_flight.end() && it->second.count > 0);
  if (--it->second.count > 0)
    return;
  cond_t *const landed = it->second.landed;
  writes_in_flight.erase(it);
  if (landed != nullptr)
    landed->pulse();
}

// Returns at once when nothing is on its way. The cond may live on this stack because write_landed
// drops its pointer before the pulse, and this method does not return before it.
void data_block_manager_t::wait_for_writes_into(uint64_t extent_id) {
  auto it = writes_in_flight.find(extent_id);
  if (it == writes_in_flight.end())
    return;
  // One collector at a time owns an extent.
  guarantee(it->second.landed == nullptr);
  cond_t landed;
  it->second.landed = &landed;
  landed.wait_lazily_unordered();
}

// The block turns to garbage only if no token holds it, and only then do the old totals change.
// The last call may delete the entry, so nothing may use it afterwards.
void data_block_manager_t::mark_index_garbage(int64_t offset, extent_transaction_t *txn) {
  gc_entry_t *entry = entry_of(offset);
  guarantee(entry != nullptr);
  const unsigned int block_index = entry->find_block(offset);
  // The transaction gets its own reference before handle_emptied_extent can give up the entry's.
  txn->push_extent(extent_manager->copy_reference(entry->extent_ref));
  guarantee(!entry->block_is_garbage(block_index));
  entry->mark_index_garbage_at(block_index);
  if (entry->state == gc_entry_t::state_old && entry->block_is_garbage(block_index)) {
    add_old_totals(0, aligned_value(entry->block_infos[block_index].block_size));
  }
  handle_emptied_extent(entry);
}

// Empties the list that allocate_offsets fills with extents whose blocks all died before they were
// retired.
void data_block_manager_t::give_up_retired_extents(extent_transaction_t *txn) {
  for (extent_ref_t &ref : retired_empty_extents) extent_manager->release_into_transaction(std::move(ref), txn);
  retired_empty_extents.clear();
}

void data_block_manager_t::mark_token_live(int64_t offset) {
  gc_entry_t *entry = entry_of(offset);
  guarantee(entry != nullptr);
  const unsigned int block_index = entry->find_block(offset);
  entry->mark_token_live_at(block_index);
}

void data_block_manager_t::mark_token_garbage(int64_t offset) {
  gc_entry_t *entry = entry_of(offset);
  guarantee(entry != nullptr);
  const unsigned int block_index = entry->find_block(offset);
  // A block that was garbage already would have its bytes added to the garbage total twice.
  guarantee(!entry->block_is_garbage(block_index));
  entry->mark_token_garbage_at(block_index);
  if (entry->state == gc_entry_t::state_old && entry->block_is_garbage(block_index)) {
    add_old_totals(0, aligned_value(entry->block_infos[block_index].block_size));
  }
  handle_emptied_extent(entry);
}

// Called after a block has lost a reference. With no live blocks left it detaches the entry from
// the list, queue or worker that holds it, gives the extent back and deletes the entry.
void data_block_manager_t::handle_emptied_extent(gc_entry_t *entry) {
  if (entry == nullptr)
    return;
  // The extent's garbage may just have grown, so the queue has to rank it anew.
  if (entry->live_blocks > 0) {
    if (entry->state == gc_entry_t::state_old)
      gc_pq.update(entry->pq_entry);
    return;
  }
  const int64_t extent_size = static_cast<int64_t>(static_config->extent_size());
  switch (entry->state) {
    case gc_entry_t::state_reconstructing:
      unreachable("Marking something as garbage during startup.");
    case gc_entry_t::state_active:
      // Dealt with when it is retired.
      return;
    case gc_entry_t::state_young:
      young_extents.remove(entry);
      break;
    case gc_entry_t::state_old:
      gc_pq.remove(entry->pq_entry);
      entry->pq_entry = nullptr;
      // The caller has already counted the last block as garbage. For an extent of 2097152 bytes
      // with 1024 live, the garbage share was 2096128, became 2097152 and now leaves in full, as
      // does the total.
      add_old_totals(-extent_size, -extent_size);
      break;
    case gc_entry_t::state_in_gc: {
      // The totals stay untouched, since gc_one_extent took this extent out when it began. The
      // null pointer tells the worker that nothing is left to copy.
      int num_matched = 0;
      for (gc_state_t *gc_state = gc_states.head(); gc_state != nullptr; gc_state = gc_states.next(gc_state)) {
        if (gc_state->current_entry == entry) {
          gc_state->current_entry = nullptr;
          ++num_matched;
        }
      }
      guarantee(num_matched == 1);
      break;
    }
    default:
      unreachable();
  }
  extent_manager->release_extent(std::move(entry->extent_ref));
  delete entry;
}

// ---- reads ----

bool data_block_manager_t::should_read_ahead(int64_t offset) {
  gc_entry_t *entry = entry_of(offset);
  guarantee(entry != nullptr);
  // An extent written since the file was opened may have blocks still on their way to the disk,
  // which a wide read would fetch unfinished.
  return !entry->written_since_open && serializer->wants_read_ahead();
}

// Reads in one of three ways: a wide read that also offers neighbours, a widened read for an
// offset off the device-block grid, or a plain read straight into the result. The block must stay
// live during the wait, or its place could be reused.
buf_ptr_t data_block_manager_t::read_block(int64_t offset, uint32_t ser_block_size, file_account_t *io_account) {
  guarantee(state == state_ready);
  const uint32_t aligned = aligned_value(ser_block_size);
  buf_ptr_t data = buf_ptr_t::allocate_uninitialized(block_size_t::make_from_ser(ser_block_size));

  if (should_read_ahead(offset)) {
    read_ahead_read(offset, ser_block_size, &data, io_account);
    data.zero_padding();
    return data;
  }

  if (!divides(DEVICE_BLOCK_SIZE, offset)) {
    // Whole device blocks are read and the block is cut out: offset 700 with 1000 bytes reads 512
    // to 2048 and copies from byte 188 of the span.
    const int64_t span_start = offset - offset % DEVICE_BLOCK_SIZE;
    const int64_t span_end = static_cast<int64_t>(device_block_aligned(static_cast<uint64_t>(offset) + ser_block_size));
    scoped_device_block_aligned_ptr_t<char> span(static_cast<size_t>(span_end - span_start));
    co_read(file, span_start, static_cast<size_t>(span_end - span_start), span.get(), io_account);
    memcpy(data.ser_buffer(), span.get() + (offset - span_start), ser_block_size);
    stats->bytes_read(aligned);
    data.zero_padding();
    return data;
  }

  co_read(file, offset, aligned, data.ser_buffer(), io_account);
  stats->bytes_read(aligned);
  return data;
}

// Reads a stretch of the extent around the block, copies the block into *dest and offers the
// others in it that are still current. The tail of *dest is left to the caller.
void data_block_manager_t::read_ahead_read(int64_t offset, uint32_t ser_block_size, buf_ptr_t *dest,
                                           file_account_t *io_account) {
  const int64_t extent_size = static_cast<int64_t>(static_config->extent_size());
  const int64_t extent = offset - offset % extent_size;

  gc_entry_t *entry = entry_of(offset);
  guarantee(entry != nullptr);
  // Copies: while the read waits, the entry may change or go.
  const std::vector<uint32_t> boundaries = entry->block_boundaries();
  std::vector<uint32_t> block_sizes;
  block_sizes.reserve(entry->block_infos.size());
  for (const block_info_t &info : entry->block_infos) block_sizes.push_back(info.block_size);

  const std::pair<int64_t, int64_t> window =
      read_ahead_window(offset, ser_block_size, extent_size, DATA_BLOCK_READ_AHEAD_SIZE, boundaries);
  const size_t window_size = static_cast<size_t>(window.second - window.first);
  scoped_device_block_aligned_ptr_t<char> buffer(window_size);
  co_read(file, window.first, window_size, buffer.get(), io_account);
  stats->bytes_read(static_cast<int64_t>(window_size));

  // Neighbours are offered only while the extent is still the one whose blocks were copied above: had it been
  // given back and reused during the read, its entry would be gone or marked as written since the file was opened.
  gc_entry_t *entry_after_read = entries.get(static_cast<uint64_t>(extent) / static_config->extent_size());
  const bool offer_neighbours = entry_after_read != nullptr && !entry_after_read->written_since_open;
  lba_list_t *lba = serializer->lba_index();

  bool handled_required_block = false;
  // Each pair of neighbouring boundaries encloses one block; the last boundary is only an end.
  for (std::vector<uint32_t>::const_iterator lower_it = boundaries.begin(); lower_it + 1 < boundaries.end();
       ++lower_it) {
    const int64_t block_start = extent + *lower_it;
    const int64_t block_end = extent + *(lower_it + 1);
    // With a window from 0 to 4096, a block from 3584 to 4608 is not complete in the buffer and is
    // passed over.
    if (block_start < window.first || block_end > window.second)
      continue;
    const char *block = buffer.get() + (block_start - window.first);

    if (block_start == offset) {
      guarantee(!handled_required_block);
      memcpy(dest->ser_buffer(), block, ser_block_size);
      handled_required_block = true;
      continue;
    }
    if (!offer_neighbours)
      continue;

    // The header is read from disk: only a block that the index still places here, with this size, is current.
    const block_id_t block_id = block_id_in_header(block);
    if (!block_id_within_index(lba, block_id))
      continue;
    struct {
      int64_t offset;
      uint32_t ser_block_size;
    } info = {lba->get_block_offset(block_id), lba->get_ser_block_size(block_id)};
    // An older image of a block carries the same id, so the offset decides whether this one is
    // current.
    if (info.offset != block_start || info.ser_block_size != block_sizes[lower_it - boundaries.begin()])
      continue;
    guarantee(info.ser_block_size <= *(lower_it + 1) - *lower_it);

    buf_ptr_t buf = buf_ptr_t::allocate_uninitialized(block_size_t::make_from_ser(info.ser_block_size));
    memcpy(buf.ser_buffer(), block, info.ser_block_size);
    buf.zero_padding();
    block_token_t token = serializer->make_block_token(block_start, buf.block_size());
    serializer->offer_to_read_ahead_callbacks(block_id, std::move(buf), token);
  }
  guarantee(handled_required_block);
}

// ---- garbage collection ----

double data_block_manager_t::garbage_ratio() const {
  // The garbage of young and active extents is not in these totals; it counts only after make_old.
  return garbage_ratio_of(old_garbage_block_bytes, old_total_block_bytes, extent_manager->free_count(),
                          static_config->extent_size());
}

// Starting has a threshold of its own, while running workers go by GC_STOP_RATIO.
bool data_block_manager_t::should_start_gc() { return gc_enabled && garbage_ratio() > GC_START_RATIO; }

bool data_block_manager_t::is_gc_active() const { return !gc_states.empty(); }

// Asked anew for each request, so a worker can change accounts in the middle of an extent.
file_account_t *data_block_manager_t::choose_gc_io_account() {
  return garbage_ratio() > GC_HIGH_PRIORITY_RATIO ? gc_account_high.get() : gc_account_low.get();
}

void data_block_manager_t::make_old(gc_entry_t *entry) {
  // An extent that ages leaves from the front of the young list; a reconstructed one was never on
  // it.
  if (entry->state != gc_entry_t::state_reconstructing) {
    gc_entry_t *front = young_extents.pop_front();
    guarantee(front == entry);
    guarantee(entry->state == gc_entry_t::state_young);
  }
  entry->state = gc_entry_t::state_old;
  entry->pq_entry = gc_pq.push(entry);
  add_old_totals(static_cast<int64_t>(static_config->extent_size()), entry->garbage_bytes);
}

void data_block_manager_t::retire_young_extents() {
  while (young_extents.size() > MAX_YOUNG_EXTENTS) make_old(young_extents.head());
  // The list is in order of creation, so the loop may stop at the first extent that has not
  // expired.
  const int64_t now = static_cast<int64_t>(current_microtime());
  while (!young_extents.empty() && young_extent_expired(young_extents.head()->timestamp, now)) {
    make_old(young_extents.head());
  }
}

// Adds workers up to the wanted number and takes none away: surplus ones leave by themselves in
// run_gc. Each is listed before its coroutine runs, so a second call counts it.
void data_block_manager_t::start_gc() {
  if (state != state_ready)
    return;
  const size_t wanted = wanted_gc_workers(garbage_ratio());
  while (gc_states.size() < wanted) {
    gc_state_t *gc_state = new gc_state_t();
    gc_states.push_back(gc_state);
    coro_t::spawn_sometime([this, gc_state]() { run_gc(gc_state); });
  }
  gc_semaphore.set_capacity(std::max<int64_t>(gc_states.size(), 1));
}

void data_block_manager_t::disable_gc() { gc_enabled = false; }

// A worker collects extents until the ratio is low enough, collection is disabled, too many
// workers run or the manager shuts down. The last one to leave during a shutdown completes it.
void data_block_manager_t::run_gc(gc_state_t *gc_state) {
  while (!gc_pq.empty()) {
    if (!gc_enabled || old_total_block_bytes == 0)
      break;
    if (!(garbage_ratio() > GC_STOP_RATIO))
      break;
    // With three workers and two wanted, the first to get here leaves the list without waiting in
    // between; the next compares 2 with 2 and stays.
    if (!gc_enabled || wanted_gc_workers(garbage_ratio()) < gc_states.size())
      break;
    gc_one_extent(gc_state);
    if (state == state_shutting_down)
      break;
  }
  gc_states.remove(gc_state);
  gc_semaphore.set_capacity(std::max<int64_t>(gc_states.size(), 1));
  delete gc_state;
  // The shutdown may delete this manager: nothing may follow it.
  if (state == state_shutting_down && gc_states.empty())
    actually_shutdown();
}

// Copies the live blocks of one old extent to the active extent and has the index point at the
// copies, after which the old extent is given back. Blocks may die during each wait before the
// copying.
void data_block_manager_t::gc_one_extent(gc_state_t *gc_state) {
  // Held from here until the copies are queued for the index write; the worker never waits for it.
  new_semaphore_in_line_t semaphore_place(&gc_semaphore, 1);
  ++stats->pm_serializer_data_extents_gced.get();

  guarantee(!gc_pq.empty());
  guarantee(gc_state->current_entry == nullptr);
  gc_state->current_entry = gc_pq.pop();
  gc_state->current_entry->pq_entry = nullptr;
  guarantee(gc_state->current_entry->state == gc_entry_t::state_old);
  gc_state->current_entry->state = gc_entry_t::state_in_gc;
  // Taken out at the start, so that other workers judging the ratio do not count garbage already
  // being dealt with.
  add_old_totals(-static_cast<int64_t>(static_config->extent_size()), -int64_t(gc_state->current_entry->garbage_bytes));

  // Blocks placed here shortly before the extent became old may still be on their way to the disk (a gathered
  // write waits beside one in flight): reading them now would copy stale bytes, and the copy would take their
  // tokens while the index goes on pointing here.
  wait_for_writes_into(gc_state->current_entry->extent_id());

  // As large as the extent, so a block's relative offset is also its place in the buffer.
  scoped_device_block_aligned_ptr_t<char> read_buffer(static_config->extent_size());

  // Runs of live blocks are read with one request each, all in flight together; runs that little garbage parts are
  // read as one, longer stretches of garbage are not read. The extent may have become all garbage while its writes
  // landed: then it has been given back already.
  if (gc_state->current_entry != nullptr) {
    gc_entry_t *entry = gc_state->current_entry;
    const int64_t extent_offset = entry->extent_ref.offset();
    // Pulsed when the reads of the extent have all completed.
    io_countdown_t read_cb(1);
    uint32_t current_interval_begin = 0;
    uint32_t current_interval_end = 0;
    auto read_interval = [&]() {
      // read_cb starts at 1, and that count is dropped only after the last request, so early
      // completions cannot end the wait too soon.
      ++read_cb.refcount;
      const uint32_t length = current_interval_end - current_interval_begin;
      file->read_async(extent_offset + current_interval_begin, length, read_buffer.get() + current_interval_begin,
                       choose_gc_io_account(), &read_cb);
      stats->bytes_read(length);
    };
    for (unsigned int i = 0; i < entry->block_infos.size(); ++i) {
      if (entry->block_is_garbage(i))
        continue;
      const uint32_t block_start = entry->block_infos[i].relative_offset;
      const uint32_t block_end = block_start + aligned_value(entry->block_infos[i].block_size);
      // Equal bounds mean that no run is open yet. After a run ending at 4096, a block at 69632
      // still joins, exactly 65536 bytes on; one at 70144 starts a new request. The sum is 64-bit
      // because it could pass the 32-bit range in a very large extent.
      if (current_interval_begin == current_interval_end ||
          uint64_t{current_interval_end} + GC_READ_GAP_LIMIT < block_start) {
        if (current_interval_begin < current_interval_end)
          read_interval();
        current_interval_begin = block_start;
      }
      current_interval_end = block_end;
    }
    // The entry still exists, so it has a live block, and the loop has left the last run unsent.
    guarantee(current_interval_begin < current_interval_end);
    read_interval();
    read_cb.on_io_complete();
    read_cb.wait_lazily_unordered();
  }

  // The extent may have become all garbage (then or during the reads); then it has been given back already.
  if (gc_state->current_entry != nullptr) {
    gc_entry_t *entry = gc_state->current_entry;
    const int64_t extent_offset = entry->extent_ref.offset();
    // Taken afresh after the reads: blocks that died meanwhile are not copied, though their bytes
    // were read.
    const uint32_t num_writes = entry->live_blocks;
    std::vector<gc_write_t> gc_writes;
    gc_writes.reserve(num_writes);
    for (unsigned int i = 0; i < entry->block_infos.size(); ++i) {
      if (entry->block_is_garbage(i))
        continue;
      const block_info_t &info = entry->block_infos[i];
      gc_writes.push_back(gc_write_t{read_buffer.get() + info.relative_offset,
                                     extent_offset + static_cast<int64_t>(info.relative_offset), info.block_size});
    }
    guarantee(gc_writes.size() == num_writes);
    // Comes back only after the index write that covers these blocks. By then the old copies have
    // lost their references and handle_emptied_extent has cleared current_entry, which the
    // guarantee below insists on.
    rewrite_live_blocks(std::move(gc_writes), gc_state, &read_buffer, &semaphore_place);

    retire_young_extents();
    guarantee(gc_state->current_entry == nullptr,
              "%p: %u garbage bytes left on the extent, %u index-referenced bytes, %u token-referenced bytes, at "
              "offset %lli.  block dump:\n%s\n",
              static_cast<void *>(this), gc_state->current_entry->garbage_bytes,
              gc_state->current_entry->index_referenced_bytes(), gc_state->current_entry->token_referenced_bytes(),
              static_cast<long long>(gc_state->current_entry->extent_ref.offset()),
              gc_state->current_entry->block_dump().c_str());
  }
}

// Writes the copies, waits until they are on disk and only then queues them for the index, so the
// index does not point at a copy that is not there yet. The read buffer moves into the batch.
void data_block_manager_t::rewrite_live_blocks(std::vector<gc_write_t> &&gc_writes, gc_state_t *gc_state,
                                               scoped_device_block_aligned_ptr_t<char> *read_buffer,
                                               new_semaphore_in_line_t *semaphore_place) {
  guarantee(gc_state->current_entry != nullptr);

  // The old-copy tokens keep the old blocks live, and so the extent in place, until the index write.
  std::vector<block_token_t> old_block_tokens;
  std::vector<buf_write_info_t> writes;
  old_block_tokens.reserve(gc_writes.size());
  writes.reserve(gc_writes.size());
  for (const gc_write_t &gc_write : gc_writes) {
    const block_size_t block_size = block_size_t::make_from_ser(gc_write.block_size);
    old_block_tokens.push_back(serializer->make_block_token(gc_write.old_offset, block_size));
    writes.emplace_back(reinterpret_cast<ser_buffer_t *>(gc_write.buf), block_size, block_id_in_header(gc_write.buf));
  }

  io_cond_t block_write_cond;
  std::vector<block_token_t> new_block_tokens = many_writes(writes, choose_gc_io_account(), &block_write_cond);
  guarantee(new_block_tokens.size() == writes.size());
  block_write_cond.wait_lazily_unordered();
  // Holds even after the wait, because old_block_tokens keeps the old blocks live.
  guarantee(gc_state->current_entry != nullptr);

  gc_batches.push_back(gc_batch_t{std::move(old_block_tokens), std::move(new_block_tokens), std::move(gc_writes),
                                  gc_state, std::move(*read_buffer)});
  gc_index_writer.notify();
  // Must come before the flush: the index writer waits for half of the semaphore, and with a
  // single worker that is the one unit held here, so each would wait for the other.
  semaphore_place->reset();
  cond_t non_interruptor;
  gc_index_writer.flush(&non_interruptor);
}

void data_block_manager_t::write_gc_index() {
  // Having half of the units means that enough workers have queued their copies for one index
  // write to serve several. A capacity of 8 asks for 4; a capacity of 1 asks for 1, not 0.
  new_semaphore_in_line_t acquisition(&gc_semaphore, std::max<int64_t>(gc_semaphore.get_capacity() / 2, 1));
  acquisition.acquisition_signal()->wait_lazily_unordered();
  // Batches queued during the wait belong to this run too, so their notifications are taken in
  // before the batches are read.
  gc_index_writer.include_latest_notifications();

  lba_list_t *lba = serializer->lba_index();
  std::vector<index_write_op_t> index_write_ops;
  for (gc_batch_t &batch : gc_batches) {
    gc_entry_t *entry = batch.gc_state->current_entry;
    guarantee(entry != nullptr);
    for (size_t i = 0; i < batch.gc_writes.size(); ++i) {
      const gc_write_t &gc_write = batch.gc_writes[i];
      const unsigned int block_index = entry->find_block(gc_write.old_offset);
      // Only tokens hold this block now, so the index needs no change and the tokens alone move to
      // the copy.
      if (!entry->block_is_index_referenced(block_index))
        continue;
      // The header is read from disk: it must name a block id that points at this very image.
      const block_id_t block_id = block_id_in_header(gc_write.buf);
      if (!block_id_within_index(lba, block_id) || lba->get_block_offset(block_id) != gc_write.old_offset)
        continue;
      index_write_ops.emplace_back(block_id, batch.new_block_tokens[i], std::nullopt);
    }

    // The header bytes are no longer needed; no pointer may stay aimed at the buffer freed next.
    for (gc_write_t &gc_write : batch.gc_writes) gc_write.buf = nullptr;
    batch.read_buffer.reset();

    for (size_t i = 0; i < batch.gc_writes.size(); ++i) {
      // A block without an index reference can lose its last hold on the old place here, which may
      // end the entry; it is not used from this loop on.
      serializer->move_block_tokens(batch.gc_writes[i].old_offset, batch.new_block_tokens[i]->offset());
    }
    // The operations hold their own copies of the new tokens until the index write has applied them.
    batch.old_block_tokens.clear();
    batch.new_block_tokens.clear();
  }
  // Cleared before the index write: batches that workers queue while it is under way belong to the
  // next run and must not be lost.
  gc_batches.clear();

  new_mutex_in_line_t mutex_acq;
  serializer->index_write(
      &mutex_acq, []() {}, index_write_ops);
  index_write_ops.clear();
  acquisition.reset();
}

// True means that the shutdown is complete and cb will not be called. False means that workers
// still run: each finishes its extent, and the last one brings about the call.
bool data_block_manager_t::shutdown(data_block_manager::shutdown_callback_t *cb) {
  guarantee(state == state_ready);
  state = state_shutting_down;
  if (gc_states.empty()) {
    actually_shutdown();
    return true;
  }
  shutdown_callback = cb;
  return false;
}

// Reached with no worker left, so the remaining entries are the active one, the young ones and
// those in the queue.
void data_block_manager_t::actually_shutdown() {
  guarantee(state == state_shutting_down);
  state = state_shut_down;
  guarantee(reconstructed_extents.head() == nullptr);

  // The file keeps these extents for the next start: the references are dropped, not given back.
  if (active_extent != nullptr) {
    active_extent->extent_ref.release();
    delete active_extent;
    active_extent = nullptr;
  }
  for (extent_ref_t &ref : retired_empty_extents) ref.release();
  retired_empty_extents.clear();
  while (gc_entry_t *entry = young_extents.pop_front()) {
    entry->extent_ref.release();
    delete entry;
  }
  while (!gc_pq.empty()) {
    gc_entry_t *entry = gc_pq.pop();
    entry->pq_entry = nullptr;
    entry->extent_ref.release();
    delete entry;
  }

  if (shutdown_callback != nullptr) {
    // The callback may delete the manager, so the member is cleared first and the call goes
    // through a local copy.
    data_block_manager::shutdown_callback_t *cb = shutdown_callback;
    shutdown_callback = nullptr;
    cb->on_shutdown_done();
  }
}

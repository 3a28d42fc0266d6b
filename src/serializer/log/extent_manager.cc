// The extent manager: the table of extents, the queue of free ones, reference counts, trimming the file's tail and
// the transactions that hold back releases.

#include "serializer/log/extent_manager.hpp"

#include <functional>
#include <queue>
#include <utility>

#include "base/errors.hpp"
#include "disk/file.hpp"
#include "serializer/log/stats.hpp"

// What the pool knows of one extent.
class extent_info_t {
 public:
  enum state_t : int32_t { state_unreserved = 0, state_in_use = 1, state_free = 2 };

  extent_info_t() : state_(state_unreserved), extent_use_refcount(0) {}

  state_t state() const { return state_; }
  void set_state(state_t new_state) {
    guarantee(state_ != state_in_use || extent_use_refcount == 0);
    state_ = new_state;
  }

 private:
  state_t state_;

 public:
  int32_t extent_use_refcount;
};

// The allocation state: the table indexed by extent id and the min-heap of free ids. The heap may also hold stale
// ids at or past the table's end, left behind when the tail was trimmed; free_count counts only the others.
struct extent_pool_t {
  extent_pool_t(uint64_t extent_size_, file_t *file_, log_serializer_stats_t *stats_)
      : extent_size(extent_size_), file(file_), stats(stats_), free_count(0) {}

  extent_info_t *info_of(int64_t offset) {
    const uint64_t id = static_cast<uint64_t>(offset) / extent_size;
    guarantee(id < extents.size());
    return &extents[id];
  }

  // Adds the change of the file's size, measured around a resize, to the size statistic.
  template <class resize_t>
  void resize_file(const resize_t &resize) {
    const int64_t before = file->get_file_size();
    resize();
    stats->pm_bytes_in_use.get() += file->get_file_size() - before;
  }

  extent_ref_t make_extent_reference(int64_t offset);
  void release(int64_t offset);
  void trim_free_tail();

  const uint64_t extent_size;
  std::vector<extent_info_t> extents;
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t> > free_queue;
  file_t *const file;
  log_serializer_stats_t *const stats;
  uint32_t free_count;
};

extent_ref_t::extent_ref_t(extent_ref_t &&movee) noexcept : extent_offset_(movee.release()) {}

extent_ref_t &extent_ref_t::operator=(extent_ref_t &&movee) noexcept {
  guarantee(extent_offset_ == -1);
  extent_offset_ = movee.release();
  return *this;
}

extent_ref_t::~extent_ref_t() { guarantee(extent_offset_ == -1); }

int64_t extent_ref_t::offset() const {
  guarantee(extent_offset_ != -1);
  return extent_offset_;
}

int64_t extent_ref_t::release() {
  guarantee(extent_offset_ != -1);
  const int64_t offset = extent_offset_;
  extent_offset_ = -1;
  return offset;
}

void extent_transaction_t::push_extent(extent_ref_t &&ref) {
  guarantee(state_ == begun);
  refs.push_back(std::move(ref));
}

void extent_transaction_t::begin() {
  guarantee(state_ == uninitialized);
  state_ = begun;
}

void extent_transaction_t::end() {
  guarantee(state_ == begun);
  state_ = ended;
}

std::vector<extent_ref_t> extent_transaction_t::commit() {
  guarantee(state_ == ended);
  state_ = committed;
  return std::move(refs);
}

extent_ref_t extent_pool_t::make_extent_reference(int64_t offset) {
  extent_info_t *info = info_of(offset);
  guarantee(info->state() == extent_info_t::state_in_use);
  ++info->extent_use_refcount;
  return extent_ref_t(offset);
}

void extent_pool_t::release(int64_t offset) {
  const uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(offset) / extent_size);
  extent_info_t *info = info_of(offset);
  guarantee(info->extent_use_refcount > 0);
  --info->extent_use_refcount;
  if (info->extent_use_refcount == 0) {
    info->set_state(extent_info_t::state_free);
    free_queue.push(id);
    ++free_count;
    trim_free_tail();
  }
}

void extent_pool_t::trim_free_tail() {
  bool removed = false;
  while (!extents.empty() && extents.back().state() == extent_info_t::state_free) {
    extents.pop_back();
    --free_count;
    removed = true;
  }
  if (!removed) {
    return;
  }
  resize_file([this] { file->set_file_size(static_cast<int64_t>(extents.size() * extent_size)); });

  if (free_count < free_queue.size() / 2) {
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t> > kept;
    for (uint32_t i = 0; i < free_count; ++i) {
      kept.push(free_queue.top());
      free_queue.pop();
    }
    guarantee(free_queue.top() >= extents.size(), "Tried to discard valid held extents.");
    free_queue = std::move(kept);
  }
}

extent_manager_t::extent_manager_t(file_t *file, const log_serializer_on_disk_static_config_t *static_config,
                                   log_serializer_stats_t *stats_)
    : stats(stats_), extent_size(static_config->extent_size()) {
  guarantee(divides(512, extent_size));
  pool = std::make_unique<extent_pool_t>(extent_size, file, stats);
  pool->extents.reserve(static_cast<uint64_t>(file->get_file_size()) / extent_size);
  stats->pm_bytes_in_use.get() += file->get_file_size();
}

extent_manager_t::~extent_manager_t() {}

extent_ref_t extent_manager_t::reserve_extent(int64_t extent_offset) {
  // The offsets come from the file being opened: only the start of an extent is one, inside the file or right at
  // its end (the newest extent may have been recorded before its growth of the file reached the disk).
  guarantee(extent_offset >= 0 && divides(extent_size, static_cast<uint64_t>(extent_offset)) &&
                extent_offset <= pool->file->get_file_size(),
            "Extent offset %lli is not the start of an extent of the file (file size %lli).",
            static_cast<long long>(extent_offset), static_cast<long long>(pool->file->get_file_size()));
  ++stats->pm_extents_in_use.get();
  const uint64_t id = static_cast<uint64_t>(extent_offset) / extent_size;
  if (pool->extents.size() < id + 1) {
    pool->extents.resize(id + 1);
  }
  pool->extents[id].set_state(extent_info_t::state_in_use);
  return pool->make_extent_reference(extent_offset);
}

extent_ref_t extent_manager_t::allocate_extent() {
  ++stats->pm_extents_in_use.get();
  uint64_t id;
  bool at_end = false;
  if (!pool->free_queue.empty() && pool->free_queue.top() < pool->extents.size()) {
    id = pool->free_queue.top();
    pool->free_queue.pop();
    --pool->free_count;
  } else {
    // Nothing free inside the file (the queue holds stale ids at most): a new extent at the end.
    pool->free_queue = {};
    id = pool->extents.size();
    pool->extents.emplace_back();
    at_end = true;
  }
  const int64_t offset = static_cast<int64_t>(id * extent_size);
  pool->extents[id].set_state(extent_info_t::state_in_use);
  extent_ref_t ref = pool->make_extent_reference(offset);
  // A new extent at the end: the next one is likely to follow soon, and is written ahead while this one fills, so
  // the file takes it in as well.
  const int64_t next = offset + static_cast<int64_t>(extent_size);
  pool->resize_file(
      [&] { pool->file->set_file_size_at_least(next + (at_end ? static_cast<int64_t>(extent_size) : 0)); });
  if (at_end)
    pool->file->fill_ahead(next, static_cast<int64_t>(extent_size));
  return ref;
}

extent_ref_t extent_manager_t::copy_reference(const extent_ref_t &extent_ref) {
  return pool->make_extent_reference(extent_ref.offset());
}

void extent_manager_t::release_extent(extent_ref_t &&extent_ref) {
  --stats->pm_extents_in_use.get();
  release_reference(std::move(extent_ref));
}

void extent_manager_t::release_reference(extent_ref_t &&extent_ref) { pool->release(extent_ref.release()); }

void extent_manager_t::release_into_transaction(extent_ref_t &&extent_ref, extent_transaction_t *txn) {
  --stats->pm_extents_in_use.get();
  txn->push_extent(std::move(extent_ref));
}

void extent_manager_t::begin_transaction(extent_transaction_t *out) { out->begin(); }

void extent_manager_t::end_transaction(extent_transaction_t *t) { t->end(); }

void extent_manager_t::commit_transaction(extent_transaction_t *t) {
  std::vector<extent_ref_t> refs = t->commit();
  for (extent_ref_t &ref : refs) {
    release_reference(std::move(ref));
  }
}

uint32_t extent_manager_t::free_count() const { return pool->free_count; }

void extent_manager_t::fill_initial_metablock(extent_manager_metablock_mixin_t *mb) { mb->reserved = 0; }

void extent_manager_t::fill_metablock(extent_manager_metablock_mixin_t *mb) { fill_initial_metablock(mb); }

void extent_manager_t::start_existing(const extent_manager_metablock_mixin_t *) {
  for (uint64_t id = 0; id < pool->extents.size(); ++id) {
    extent_info_t *info = &pool->extents[id];
    if (info->state() == extent_info_t::state_unreserved) {
      info->set_state(extent_info_t::state_free);
      pool->free_queue.push(static_cast<uint32_t>(id));
      ++pool->free_count;
    }
  }
}

void extent_manager_t::shut_down() {}

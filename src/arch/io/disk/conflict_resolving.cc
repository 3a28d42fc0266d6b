// Ordering of overlapping disk actions.

#include "arch/io/disk/conflict_resolving.hpp"

#include <vector>

#include "arch/os/io_utils.hpp"

namespace {

// Whether source covers every byte of dest.
bool range_inside(const pool_diskmgr_action_t *source, const pool_diskmgr_action_t *dest) {
  return source->get_offset() <= dest->get_offset() &&
         source->get_offset() + source->get_count() >= dest->get_offset() + dest->get_count();
}

// Fills dest's buffer with the bytes of source's buffer at dest's place in the file.
void copy_covered_bytes(const pool_diskmgr_action_t *source, pool_diskmgr_action_t *dest) {
  guarantee(source->get_offset() <= dest->get_offset() &&
            source->get_offset() + source->get_count() >= dest->get_offset() + dest->get_count());
  if (dest->get_count() == 0)
    return;
  iovec dest_buf = dest->get_buffer();
  iovec source_buf = source->get_buffer();
  fill_bufs_from_source_bufs(&dest_buf, 1, &source_buf, 1,
                             static_cast<size_t>(dest->get_offset() - source->get_offset()));
}

}  // namespace

conflict_resolving_diskmgr_t::conflict_resolving_diskmgr_t(perfmon_collection_t *stats)
    : conflict_sampler_(secs_to_ticks(1), true), conflict_membership_(stats, &conflict_sampler_, "conflict") {}

conflict_resolving_diskmgr_t::~conflict_resolving_diskmgr_t() = default;

void conflict_resolving_diskmgr_t::get_chunk_range(const action_t *action, int64_t *first, int64_t *end) {
  int64_t start_byte, end_byte;
  if (action->get_is_resize()) {
    const int64_t new_size = action->get_offset();
    const int64_t old_size = new_size - action->get_size_change();
    start_byte = action->get_size_change() < 0 ? new_size : old_size;
    end_byte = action->get_size_change() < 0 ? old_size : new_size;
  } else {
    start_byte = action->get_offset();
    end_byte = action->get_offset() + static_cast<int64_t>(action->get_count());
  }
  *first = start_byte / chunk_size;
  *end = (end_byte + chunk_size - 1) / chunk_size;
}

void conflict_resolving_diskmgr_t::submit(conflict_resolving_diskmgr_action_t *action) {
  action->conflict_count = 0;
  const int fd = action->get_fd();

  int32_t *resize_count = &resize_counts_[fd];
  if (*resize_count > 0) {
    action->conflict_count += *resize_count;
    resize_waiters_[fd].push_back(action);
  }

  // A growing resize owns no chunks; a shrinking one only waits behind the chunks already in use.
  const bool is_resize = action->get_is_resize();
  if (is_resize)
    ++*resize_count;
  if (!is_resize || action->get_size_change() < 0) {
    int64_t first, end;
    get_chunk_range(action, &first, &end);
    chunk_map_t *chunks = &chunk_queues_[fd];
    if (is_resize) {
      for (auto it = chunks->lower_bound(first); it != chunks->end() && it->first < end; ++it) {
        ++action->conflict_count;
        it->second.push_back(action);
      }
    } else {
      for (int64_t chunk = first; chunk < end; ++chunk) {
        auto [it, created] = chunks->try_emplace(chunk);
        if (!created)
          ++action->conflict_count;
        it->second.push_back(action);
      }
    }
  }

  if (action->conflict_count > 0) {
    conflict_sampler_.record(1.0);
  } else {
    submit_fun(action);
  }
}

void conflict_resolving_diskmgr_t::release_resize_waiters(action_t *resize) {
  --resize_counts_[resize->get_fd()];
  std::deque<action_t *> *waiters = &resize_waiters_[resize->get_fd()];
  std::vector<action_t *> ready;
  ready.reserve(waiters->size());
  while (!waiters->empty()) {
    action_t *waiter = waiters->front();
    waiters->pop_front();
    --waiter->conflict_count;
    if (waiter->conflict_count == 0)
      ready.push_back(waiter);
    if (waiter->get_is_resize()) {
      // Everything behind the next resize was submitted after it and counts it as well, whether or not chunks
      // still hold it back: those stay queued for its completion, and only the one just finished is taken off.
      for (action_t *later : *waiters) --later->conflict_count;
      break;
    }
  }
  for (action_t *waiter : ready) submit_fun(waiter);
}

void conflict_resolving_diskmgr_t::release_chunks(action_t *action) {
  int64_t first, end;
  get_chunk_range(action, &first, &end);
  chunk_map_t *chunks = &chunk_queues_[action->get_fd()];
  // A read answered from memory below finishes at once and leaves its chunks (all at or before the current one),
  // so the position is looked up again after each chunk.
  auto it = chunks->lower_bound(first);
  while (it != chunks->end() && it->first < end) {
    const int64_t chunk = it->first;
    std::deque<action_t *> &queue = it->second;
    guarantee(!queue.empty());
    if (queue.front() != action) {
      // A shrinking resize is absent from the chunks first used after it.
      guarantee(action->get_is_resize());
    } else {
      queue.pop_front();
      if (queue.empty()) {
        chunks->erase(it);
      } else {
        action_t *waiter = queue.front();
        --waiter->conflict_count;
        if (waiter->conflict_count == 0) {
          // Only the bytes of an action that succeeded may stand in for the disk.
          if (!action->get_is_resize() && action->get_succeeded() && waiter->get_is_read() &&
              range_inside(action, waiter)) {
            copy_covered_bytes(action, waiter);
            waiter->set_successful();
            done(waiter);
          } else {
            submit_fun(waiter);
          }
        }
      }
    }
    it = chunks->upper_bound(chunk);
  }
}

void conflict_resolving_diskmgr_t::done(accounting_diskmgr_action_t *finished) {
  action_t *action = static_cast<action_t *>(finished);
  if (action->get_is_resize()) {
    release_resize_waiters(action);
    if (action->get_size_change() < 0)
      release_chunks(action);
  } else {
    release_chunks(action);
  }
  done_fun(action);
}

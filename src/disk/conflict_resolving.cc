// Ordering of overlapping disk actions.

#include "disk/conflict_resolving.hpp"

#include <vector>

#include "base/os/io_utils.hpp"

namespace {

// Whether source covers every byte of dest.
bool range_inside(const pool_diskmgr_action_t *source, const pool_diskmgr_action_t *dest) {
  return source->get_offset() <= dest->get_offset() &&
         source->get_offset() + source->get_count() >= dest->get_offset() + dest->get_count();
}

// Fills dest's buffers with the bytes of source's buffers at dest's place in the file.
void copy_covered_bytes(const pool_diskmgr_action_t *source, pool_diskmgr_action_t *dest) {
  guarantee(source->get_offset() <= dest->get_offset() &&
            source->get_offset() + source->get_count() >= dest->get_offset() + dest->get_count());
  if (dest->get_count() == 0)
    return;
  fill_bufs_from_source_bufs(dest->get_buffers(), dest->get_buffer_count(), source->get_buffers(),
                             source->get_buffer_count(),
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

conflict_resolving_diskmgr_t::file_state_t *conflict_resolving_diskmgr_t::file_of(int fd) {
  if (last_file_ == nullptr || last_fd_ != fd) {
    last_file_ = &files_[fd];
    last_fd_ = fd;
  }
  return last_file_;
}

void conflict_resolving_diskmgr_t::submit(conflict_resolving_diskmgr_action_t *action) {
  action->conflict_count = 0;
  file_state_t *file = file_of(action->get_fd());

  if (file->resize_count > 0) {
    action->conflict_count += file->resize_count;
    file->resize_waiters.push_back(action);
  }

  // A growing resize owns no chunks; a shrinking one only waits behind the chunks already in use.
  const bool is_resize = action->get_is_resize();
  if (is_resize)
    ++file->resize_count;
  if (!is_resize || action->get_size_change() < 0) {
    int64_t first, end;
    get_chunk_range(action, &first, &end);
    if (is_resize) {
      for (int64_t chunk : file->chunks.chunks_in(first, end)) {
        ++action->conflict_count;
        file->chunks.find(chunk)->push_back(action);
      }
    } else {
      for (int64_t chunk = first; chunk < end; ++chunk) {
        bool created;
        chunk_queue_t<action_t> *queue = file->chunks.find_or_insert(chunk, &created);
        if (!created)
          ++action->conflict_count;
        queue->push_back(action);
      }
    }
  }

  if (action->conflict_count > 0) {
    conflict_sampler_.record(1.0);
  } else {
    submit_fun(action);
  }
}

bool conflict_resolving_diskmgr_t::range_is_free(int fd, int64_t offset, int64_t count) {
  file_state_t *file = file_of(fd);
  if (file->resize_count > 0)
    return false;
  const int64_t end = (offset + count + chunk_size - 1) / chunk_size;
  for (int64_t chunk = offset / chunk_size; chunk < end; ++chunk) {
    if (file->chunks.find(chunk) != nullptr)
      return false;
  }
  return true;
}

void conflict_resolving_diskmgr_t::release_resize_waiters(action_t *resize) {
  file_state_t *file = file_of(resize->get_fd());
  --file->resize_count;
  std::deque<action_t *> *waiters = &file->resize_waiters;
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
  chunk_table_t<action_t> *chunks = &file_of(action->get_fd())->chunks;
  if (action->get_is_resize()) {
    // A shrinking resize may span far more chunks than are in use: only those are visited. What it passes on
    // goes to the disk, so no chunk of the range comes into use meanwhile.
    for (int64_t chunk : chunks->chunks_in(first, end)) leave_chunk(chunks, chunk, action);
  } else {
    // A read answered from memory finishes at once and leaves its chunks (all at or before the current one), so
    // each chunk is looked up afresh.
    for (int64_t chunk = first; chunk < end; ++chunk) leave_chunk(chunks, chunk, action);
  }
}

void conflict_resolving_diskmgr_t::leave_chunk(chunk_table_t<action_t> *chunks, int64_t chunk, action_t *action) {
  chunk_queue_t<action_t> *queue = chunks->find(chunk);
  if (queue == nullptr)
    return;
  if (queue->front() != action) {
    // A shrinking resize is absent from the chunks first used after it.
    guarantee(action->get_is_resize());
    return;
  }
  action_t *waiter = chunks->pop_front(chunk);
  if (waiter != nullptr)
    pass_on(action, waiter);
}

void conflict_resolving_diskmgr_t::pass_on(action_t *finished, action_t *waiter) {
  --waiter->conflict_count;
  if (waiter->conflict_count != 0)
    return;
  // Only the bytes of an action that succeeded may stand in for the disk.
  if (!finished->get_is_resize() && finished->get_succeeded() && waiter->get_is_read() &&
      range_inside(finished, waiter)) {
    copy_covered_bytes(finished, waiter);
    waiter->set_successful();
    done(waiter);
  } else {
    submit_fun(waiter);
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

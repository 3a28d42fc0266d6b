#pragma once
// The stage of the disk stack that keeps overlapping actions in order. Files are divided into 512-byte chunks; an
// action that touches a chunk an earlier, unfinished action touches waits until that one has finished, and every
// action waits for the resizes of its file submitted before it. A read held back behind a successful read or write
// that covers all of its bytes is answered from that action's buffer instead of the disk.

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>

#include "disk/accounting.hpp"
#include "disk/chunk_table.hpp"
#include "perfmon/core.hpp"
#include "perfmon/sampler.hpp"

class conflict_resolving_diskmgr_action_t : public accounting_diskmgr_action_t {
 public:
  // Earlier actions and resizes this one still waits for; it is passed down at 0.
  int32_t conflict_count = 0;
};

class conflict_resolving_diskmgr_t {
 public:
  static constexpr int64_t chunk_size = 512;

  // Registers "conflict" in the collection: a sample of 1 for every action that has to wait.
  explicit conflict_resolving_diskmgr_t(perfmon_collection_t *stats);
  ~conflict_resolving_diskmgr_t();
  conflict_resolving_diskmgr_t(const conflict_resolving_diskmgr_t &) = delete;
  conflict_resolving_diskmgr_t &operator=(const conflict_resolving_diskmgr_t &) = delete;

  // From the stage above.
  void submit(conflict_resolving_diskmgr_action_t *action);
  // From the stage below when an action has finished.
  void done(accounting_diskmgr_action_t *action);

  // Whether no action submitted and not yet finished touches the bytes [offset, offset + count) of the file or
  // resizes it: a write of those bytes made now would then come after every earlier action, as if submitted.
  bool range_is_free(int fd, int64_t offset, int64_t count);

  std::function<void(conflict_resolving_diskmgr_action_t *)> done_fun;
  std::function<void(accounting_diskmgr_action_t *)> submit_fun;

 private:
  typedef conflict_resolving_diskmgr_action_t action_t;

  // What the stage keeps of one file; made at the file's first action and kept from then on.
  struct file_state_t {
    chunk_table_t<action_t> chunks;
    // Actions submitted while resizes of the file were unfinished.
    std::deque<action_t *> resize_waiters;
    // Resizes submitted and not yet finished.
    int32_t resize_count = 0;
  };

  file_state_t *file_of(int fd);
  // The chunks [*first, *end) that the action touches.
  static void get_chunk_range(const action_t *action, int64_t *first, int64_t *end);
  // The finished resize lets the actions that waited for it go on.
  void release_resize_waiters(action_t *resize);
  // The action leaves its chunks; the actions that become first on them go on.
  void release_chunks(action_t *action);
  // The finished action leaves the chunk, if it is first there.
  void leave_chunk(chunk_table_t<action_t> *chunks, int64_t chunk, action_t *finished);
  // The waiter has just become first on a chunk that the finished action left.
  void pass_on(action_t *finished, action_t *waiter);

  std::map<int, file_state_t> files_;
  // The file of the last lookup: most actions in a row are on one file.
  int last_fd_ = -1;
  file_state_t *last_file_ = nullptr;
  perfmon_sampler_t conflict_sampler_;
  perfmon_membership_t conflict_membership_;
};

#pragma once
// The stage of the disk stack that keeps overlapping actions in order. Files are divided into 512-byte chunks; an
// action that touches a chunk an earlier, unfinished action touches waits until that one has finished, and every
// action waits for the resizes of its file submitted before it. A read held back behind a successful read or write
// that covers all of its bytes is answered from that action's buffer instead of the disk.

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>

#include "arch/io/disk/accounting.hpp"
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

  std::function<void(conflict_resolving_diskmgr_action_t *)> done_fun;
  std::function<void(accounting_diskmgr_action_t *)> submit_fun;

 private:
  typedef conflict_resolving_diskmgr_action_t action_t;
  // Chunk number to the actions on it: the front may go ahead, the others wait in submission order.
  typedef std::map<int64_t, std::deque<action_t *>> chunk_map_t;

  // The chunks [*first, *end) that the action touches.
  static void get_chunk_range(const action_t *action, int64_t *first, int64_t *end);
  // The finished resize lets the actions that waited for it go on.
  void release_resize_waiters(action_t *resize);
  // The action leaves its chunks; the actions that become first on them go on.
  void release_chunks(action_t *action);

  std::map<int, chunk_map_t> chunk_queues_;
  std::map<int, std::deque<action_t *>> resize_waiters_;
  std::map<int, int32_t> resize_counts_;
  perfmon_sampler_t conflict_sampler_;
  perfmon_membership_t conflict_membership_;
};

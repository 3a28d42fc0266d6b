#pragma once
// The time the durable write path spends in each of its stages, summed over the whole process, for finding where a
// write waits. Off unless the serving process was started with QM_STAGE_TIMES naming a file: then every stage's
// count and total time are added up as the writes go, and the server rewrites that file with them now and then
// (one line a stage: its name, its count, its total nanoseconds). Off, a stage costs one load and a branch.

#include <stdint.h>

#include <string>

#include "base/time.hpp"
#include "runtime/work_counts.hpp"

namespace stage_times {

enum class stage_t {
  // A committed page transaction, until the flush that holds it begins.
  queued_for_flush,
  // A flush's block writes, from its start until every block is on disk.
  flush_block_writes,
  // A flush whose blocks are on disk, until its index write may begin (the flushes before it have begun theirs).
  flush_index_turn,
  // A flush's index write, until the serializer reports it durable.
  flush_index_write,
  // A durable flush, until its transactions are told.
  flush_completion,
  // An index write of the log serializer, from its ops until its LBA entries are on disk.
  lba_write,
  // A metablock asked for, until it (or a newer one holding it) is known to be durable.
  metablock_durable,
  // One data sync of the metablock writer.
  metablock_sync,
  // One round of the metablock writer: its sync, the slot's write and, unless busy, a sync after it.
  metablock_slot_write,
  // A disk action, from its submission until the disk stack's home thread takes it.
  disk_to_stack,
  // A disk action in the stack, until a blocking thread begins it (conflicts, fair queuing, the pool's queue).
  disk_waiting,
  // A disk action on its blocking thread (the system calls).
  disk_running,
  // A performed disk action, until its callback runs on the submitting thread.
  disk_to_callback,
  // One data sync of a file, the system call alone: how much of a metablock round is the device's.
  data_sync,
  // A write sent by a query to its shard's primary, until the reply is back on the query's thread.
  write_round_trip,
  // A store's write opening its superblock: the cache's throttle, the write's turn and the superblock's lock.
  write_admission,
  // A store's write changing its rows, with the superblock held.
  write_rows,
  // A store's write committing its transaction, until it is as durable as the write asked (a hard one's flush).
  write_commit,
  count
};

void add(stage_t stage, ticks_t duration);

// Adds the time since `start` to the stage; `start` of 0 (taken while off) adds nothing.
inline void add_since(stage_t stage, ticks_t start) {
  if (start != 0) add(stage, get_ticks() - start);
}

// A start time for add_since: the time now while timing, otherwise 0. The stages are timed while the runtime's
// work is counted: one switch turns both on.
inline ticks_t start() { return work_counts::counting.load(std::memory_order_relaxed) ? get_ticks() : 0; }

// The lines of the file: "<stage> <count> <total nanoseconds>\n" for every stage, then the runtime's counts of
// work (runtime/work_counts.hpp) and, where the allocator counts them, the process's allocations
// (base/os/process_allocations.hpp) as lines of no time.
std::string report();

}  // namespace stage_times

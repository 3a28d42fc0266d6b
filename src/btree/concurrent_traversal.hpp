#pragma once
// The concurrent traversal: a read-only depth-first traversal that runs the work for each pair that must wait (for
// a block, or for its turn behind a pair still in flight) in a coroutine of its own while the results still come
// out in key order; a pair with nothing to wait for is done on the traversal's coroutine. Each pair does its
// order-independent work first, then waits for its turn and does what must happen in order. An adjustable
// semaphore bounds the pair coroutines in flight and tunes itself from how often pairs wait for their turn.

#include <stdint.h>

#include "btree/depth_first_traversal.hpp"
#include "btree/nodes/continue_bool.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "btree/superblock.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/semaphore.hpp"

class concurrent_traversal_adapter_t;
class signal_t;
namespace profile {
class trace_t;
}

// A pair's turn: granted once the pairs before it in traversal order have finished.
class concurrent_traversal_turn_signal_t {
 public:
  concurrent_traversal_turn_signal_t(fifo_enforcer_sink_t::exit_write_t *exit, concurrent_traversal_adapter_t *adapter)
      : exit_(exit), adapter_(adapter) {}

  // Never interrupted.
  void wait() const;
  // Throws interrupted_exc_t when some pair of the traversal has failed or fails meanwhile.
  void wait_or_fail() const;
  // Throws interrupted_exc_t when the interruptor is pulsed.
  void wait_interruptible(const signal_t *interruptor) const;

 private:
  fifo_enforcer_sink_t::exit_write_t *exit_;
  concurrent_traversal_adapter_t *adapter_;
};

// The caller's visitor.
class concurrent_traversal_callback_t {
 public:
  // May set *skip to skip a child's subtree.
  virtual void filter_child_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl, bool *skip);
  // The work for one pair, in a coroutine of its own unless the pair needs no wait. ABORT stops the traversal.
  virtual continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) = 0;
  // Whether visit_pair may wait for something other than its turn (a block to load); asked only when no pair is in
  // flight, so that a pair that would not is visited on the traversal's coroutine.
  virtual bool pair_may_wait(scoped_key_value_t *keyvalue);
  // As the depth-first visitor's: whether to be told of the pairs ahead in a leaf, and the value of one of them.
  virtual bool wants_coming_pairs();
  virtual void coming_pair(const void *value, buf_parent_t leaf, bool near);
  // The query profile that block waits are recorded in, or null.
  virtual profile::trace_t *profile_trace();
  virtual ~concurrent_traversal_callback_t() {}
};

// The depth-first visitor that hands every pair that must wait to a coroutine of its own and visits the others
// itself. Destroying it waits for every pair coroutine to end.
class concurrent_traversal_adapter_t : public depth_first_traversal_callback_t {
 public:
  // Pulses failure_cond (unless it is pulsed already) when a pair answers ABORT or its turn wait is interrupted.
  concurrent_traversal_adapter_t(concurrent_traversal_callback_t *cb, cond_t *failure_cond);

  continue_bool_t filter_child_range(const btree_key_t *left_excl_or_null, const btree_key_t *right_incl,
                                     signal_t *interruptor, bool *skip_out) override;
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *interruptor) override;
  bool wants_coming_pairs() override;
  void coming_pair(const void *value, buf_parent_t leaf, bool near) override;
  profile::trace_t *profile_trace() override;

  // The semaphore's capacity: the number of pairs that may be in flight.
  int64_t capacity() const { return capacity_; }

 private:
  friend class concurrent_traversal_turn_signal_t;

  static constexpr int64_t initial_capacity = 3;
  static constexpr int64_t min_capacity = 2;
  static constexpr int64_t max_capacity = 30;
  // A lone turn waiter widens the pipeline by one, a queue of them narrows it by one.
  void on_turn_wait(uint32_t waiters);
  // Visits the pair and passes its turn on, on the traversal's coroutine or the pair's own.
  void run_pair(scoped_key_value_t *keyvalue, fifo_enforcer_write_token_t token);

  adjustable_semaphore_t semaphore_;
  // The semaphore's capacity as last set.
  int64_t capacity_;
  fifo_enforcer_source_t source_;
  fifo_enforcer_sink_t sink_;
  // The pair coroutines waiting for their turn.
  uint32_t turn_waiters_;
  // The pair coroutines started and not ended.
  uint32_t pairs_in_flight_;
  concurrent_traversal_callback_t *cb_;
  cond_t *failure_cond_;
  int pairs_since_yield_;
  auto_drainer_t drainer_;
};

// Visits the range in the direction given and returns once every pair coroutine has ended: ABORT when some
// visit_pair answered ABORT or was interrupted, else CONTINUE.
continue_bool_t btree_concurrent_traversal(superblock_t *superblock, const key_range_t &range,
                                           concurrent_traversal_callback_t *cb, traversal_direction_t direction,
                                           release_superblock_t release);

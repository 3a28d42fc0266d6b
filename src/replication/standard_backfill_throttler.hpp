#pragma once
// The server's backfill throttler: at most 8 backfills admitted at once, the others waiting in priority order, and
// running ones asked to pause while more urgent ones wait.

#include <stddef.h>

#include <map>
#include <set>
#include <utility>

#include "core/concurrency/rwlock.hpp"
#include "replication/backfill_throttler.hpp"

class standard_backfill_throttler_t : public backfill_throttler_t {
 public:
  // How many backfills are admitted at once.
  static constexpr size_t max_active = 8;

  standard_backfill_throttler_t() = default;
  // No lock may be admitted or waiting.
  ~standard_backfill_throttler_t() override;

  // On the home thread: the locks admitted (including those asked to pause) and the locks waiting.
  size_t admitted_count() const { return active.size(); }
  size_t waiting_count() const { return waiting.size(); }

 private:
  void enter(lock_t *lock, const signal_t *interruptor) override;
  void leave(lock_t *lock) override;

  // Pulses the preempt signals of the weakest runners that a stronger waiter stands against.
  void preempt_outranked();

  // Ascending priority; a new entry goes after the entries of equal priority. Each with its caller's wake-up signal.
  std::multimap<priority_t, std::pair<lock_t *, cond_t *>> waiting;
  // Ascending priority, then lock address.
  std::set<std::pair<priority_t, lock_t *>> active;
  // Always taken for writing: one enter or leave at a time.
  rwlock_t rwlock;
};

// Admission, preemption and promotion of backfill locks, all on the throttler's home thread under its rwlock.

#include "replication/standard_backfill_throttler.hpp"

#include <optional>

#include "base/errors.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"

// Admits up to max_active locks and keeps the rest waiting by priority. A lock that finds no room
// in enter queues itself, has weaker runners asked to pause and sleeps; leave frees a place and
// hands it straight to the strongest waiter, moving that entry from waiting to active itself. So a
// free place means that nobody waits.
standard_backfill_throttler_t::~standard_backfill_throttler_t() {
  guarantee(active.empty());
  guarantee(waiting.empty());
}

void standard_backfill_throttler_t::enter(lock_t *lock, const signal_t *interruptor) {
  cross_thread_signal_t home_interruptor(interruptor, home_thread());
  on_thread_t thread_switcher(home_thread());
  std::optional<rwlock_acq_t> acq;
  acq.emplace(&rwlock, access_t::write, &home_interruptor);
  if (active.size() < max_active) {
    active.insert(std::make_pair(lock->priority, lock));
    return;
  }
  cond_t wake_up;
  const auto entry = waiting.insert(std::make_pair(lock->priority, std::make_pair(lock, &wake_up)));
  preempt_outranked();
  // Released before sleeping, since leave needs the same lock to promote anyone.
  acq.reset();

  wait_any_t woken_or_interrupted(&wake_up, &home_interruptor);
  woken_or_interrupted.wait_lazily_unordered();
  acq.emplace(&rwlock, access_t::write);
  // A promotion that comes with an interruption is an admission.
  if (wake_up.is_pulsed()) {
    guarantee(active.count(std::make_pair(lock->priority, lock)) == 1);
    return;
  }
  // Without a pulse the entry is still queued; it points at this frame's wake_up, so it must go
  // before the throw.
  waiting.erase(entry);
  throw interrupted_exc_t();
}

// Pairs the strongest waiter with the weakest runner, then the next of each: with waiters 9 and 5
// against runners 3 and 6, only 3 is asked, as 5 does not outrank 6. The caller holds rwlock, so
// no runner can leave meanwhile.
void standard_backfill_throttler_t::preempt_outranked() {
  auto waiter = waiting.rbegin();
  auto runner = active.begin();
  for (; waiter != waiting.rend() && runner != active.end(); ++waiter, ++runner) {
    if (!(runner->first < waiter->first))
      break;
    lock_t *outranked = runner->second;
    on_thread_t lock_thread(outranked->home_thread());
    ask_to_pause(outranked);
  }
}

void standard_backfill_throttler_t::leave(lock_t *lock) {
  on_thread_t thread_switcher(home_thread());
  rwlock_acq_t acq(&rwlock, access_t::write);
  const auto it = active.find(std::make_pair(lock->priority, lock));
  guarantee(it != active.end());
  active.erase(it);
  if (waiting.empty())
    return;
  // The highest priority; of several equal ones, the one that came last.
  const auto promoted = std::prev(waiting.end());
  promoted->second.second->pulse();
  active.insert(std::make_pair(promoted->first, promoted->second.first));
  waiting.erase(promoted);
}

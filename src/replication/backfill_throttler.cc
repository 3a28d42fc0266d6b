// The priority order of backfills and the lock that enters and leaves a throttler.

#include "replication/backfill_throttler.hpp"

bool backfill_throttler_t::priority_t::operator<(const priority_t &other) const {
  if (critical != other.critical)
    return critical == critical_t::NONCRITICAL;
  return num_changes_estimate > other.num_changes_estimate;
}

backfill_throttler_t::lock_t::lock_t(backfill_throttler_t *throttler, priority_t lock_priority,
                                     const signal_t *interruptor)
    : priority(lock_priority), parent_(throttler) {
  parent_->enter(this, interruptor);
}

backfill_throttler_t::lock_t::~lock_t() { parent_->leave(this); }

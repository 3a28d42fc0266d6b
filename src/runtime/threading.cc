// Home threads, scoped thread switches, the database-thread allocator and the placement of client connections.

#include "runtime/threading.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/message_hub.hpp"
#include "runtime/thread_pool.hpp"

// Ties objects and coroutines to threads and picks threads for long-lived work. An allocation adds
// its uses to the allocator's counts when constructed and takes them off when destroyed, so the
// allocator must outlive it. Client connections bypass those counts and go round by a cursor the
// caller keeps.
int get_num_db_threads() { return get_thread_count() - 1; }

home_thread_mixin_t::rethread_t::rethread_t(home_thread_mixin_t *mixin, threadnum_t thread)
    : mixin_(mixin), old_thread_(mixin->real_home_thread_) {
  mixin_->real_home_thread_ = thread;
}

home_thread_mixin_t::rethread_t::~rethread_t() { mixin_->real_home_thread_ = old_thread_; }

// The base class records the current thread as home before this body moves the coroutine, so the
// destructor can find the way back.
on_thread_t::on_thread_t(threadnum_t thread) { coro_t::move_to_thread(thread); }

on_thread_t::~on_thread_t() { coro_t::move_to_thread(home_thread()); }

thread_allocator_t::thread_allocator_t(std::function<bool(threadnum_t, threadnum_t)> tie_break)
    : tie_break_(std::move(tie_break)), use_counts_(get_num_db_threads(), 0) {}

thread_allocator_t::~thread_allocator_t() {
  for (uint32_t a : use_counts_) guarantee(a == 0);
}

thread_spread_t::thread_spread_t() : held_(get_num_db_threads(), 0) {}

threadnum_t thread_allocator_t::allocate(uint32_t uses, thread_spread_t *spread) {
  const threadnum_t count = static_cast<threadnum_t>(use_counts_.size());
  // Without a spread every thread may be chosen; with one, only those that hold fewest of it.
  const uint32_t fewest = spread == nullptr ? 0 : *std::min_element(spread->held_.begin(), spread->held_.end());
  const auto eligible = [&](threadnum_t i) { return spread == nullptr || spread->held_[i] == fewest; };
  threadnum_t best = 0;
  while (!eligible(best)) ++best;
  for (threadnum_t i = best + 1; i < count; ++i) {
    if (!eligible(i))
      continue;
    // With use counts 4, 1, 1 and no spread, thread 1 beats thread 0, then thread 2 ties and
    // tie_break_(2, 1) decides. A spread that holds 0, 1, 1 takes thread 0 despite its 4 uses.
    if (use_counts_[i] < use_counts_[best]) {
      best = i;
    } else if (use_counts_[i] == use_counts_[best] && tie_break_(i, best)) {
      best = i;
    }
  }
  use_counts_[best] += uses;
  if (spread != nullptr)
    ++spread->held_[best];
  return best;
}

void thread_allocator_t::release(threadnum_t thread, uint32_t uses) { use_counts_[thread] -= uses; }

namespace {

uint32_t uses_of(thread_use_t use) { return use == thread_use_t::store_home ? STORE_HOME_USES : 1; }

}  // namespace

threadnum_t next_client_thread(threadnum_t *cursor) {
  // With 4 database threads, a cursor of 3 gives thread 3 and becomes 0.
  const threadnum_t count = get_num_db_threads();
  const threadnum_t chosen = *cursor % count;
  *cursor = (chosen + 1) % count;
  return chosen;
}

thread_allocation_t::thread_allocation_t(thread_allocator_t *allocator, thread_use_t use)
    : use_(use), thread_(allocator->allocate(uses_of(use), nullptr)), allocator_(allocator) {}

thread_allocation_t::thread_allocation_t(thread_allocator_t *allocator, thread_spread_t *spread)
    : use_(thread_use_t::ordinary), thread_(allocator->allocate(1, spread)), allocator_(allocator) {}

// Takes off just what the constructor added, 4 for a store home; the spread's own count is not
// lowered.
thread_allocation_t::~thread_allocation_t() { allocator_->release(thread_, uses_of(use_)); }

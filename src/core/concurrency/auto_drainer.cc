// Counting drainer locks and waiting for the last one.

#include "core/concurrency/auto_drainer.hpp"

#include "core/concurrency/interruptor.hpp"

auto_drainer_t::lock_t::lock_t(auto_drainer_t *parent, draining_mode_t mode) : parent_(parent) {
  guarantee(parent != nullptr);
  // Tested before the guarantee below, so a draining drainer gives this mode an exception where
  // the default mode crashes.
  if (mode == throw_if_draining && parent->is_draining()) {
    parent_ = nullptr;
    throw interrupted_exc_t();
  }
  guarantee(!parent->is_draining(), "New processes should not acquire a draining `auto_drainer_t`.");
  parent->incref();
}

// Copying skips the draining check on purpose of the count: the source lock already keeps it above
// zero, so holders can still share their lock while the drainer drains.
auto_drainer_t::lock_t::lock_t(const lock_t &other) : parent_(other.parent_) {
  if (parent_ != nullptr)
    parent_->incref();
}

// The count stays as it is; the hold just changes hands and the source becomes empty.
auto_drainer_t::lock_t::lock_t(lock_t &&other) noexcept : parent_(other.parent_) { other.parent_ = nullptr; }

auto_drainer_t::lock_t &auto_drainer_t::lock_t::operator=(const lock_t &other) {
  // The new drainer counts first, so assigning a lock to itself is safe.
  if (other.parent_ != nullptr)
    other.parent_->incref();
  auto_drainer_t *old = parent_;
  parent_ = other.parent_;
  if (old != nullptr)
    old->decref();
  return *this;
}

auto_drainer_t::lock_t &auto_drainer_t::lock_t::operator=(lock_t &&other) noexcept {
  // Without this test a self-move would clear parent_ through `other` and then release the
  // drainer, losing the lock.
  if (&other != this) {
    auto_drainer_t *old = parent_;
    parent_ = other.parent_;
    other.parent_ = nullptr;
    if (old != nullptr)
      old->decref();
  }
  return *this;
}

auto_drainer_t::lock_t::~lock_t() { reset(); }

const signal_t *auto_drainer_t::lock_t::get_drain_signal() const {
  auto_drainer_t *parent = parent_;
  guarantee(parent, "calling `get_drain_signal()` on a nil `auto_drainer_t::lock_t`.");
  return &parent->draining_;
}

void auto_drainer_t::lock_t::assert_is_holding(auto_drainer_t *p) const {
  auto_drainer_t *parent = parent_;
  guarantee(p);
  guarantee(parent);
  guarantee(p == parent);
}

void auto_drainer_t::lock_t::reset() {
  if (parent_ != nullptr) {
    auto_drainer_t *old = parent_;
    // Cleared before the release, because the last decref() may let the drainer's destruction
    // proceed. It also makes a second reset() do nothing.
    parent_ = nullptr;
    old->decref();
  }
}

auto_drainer_t::~auto_drainer_t() {
  if (!is_draining())
    begin_draining();
  // Returns at once if drain() has already finished the wait.
  drained_.wait_lazily_unordered();
  int32_t refcount = refcount_;
  guarantee(refcount == 0);
}

void auto_drainer_t::decref() {
  --refcount_;
  // Reaching zero means nothing before draining begins, as locks may still be taken. With two
  // locks held at that point, the first release leaves 1 and the second wakes the waiter.
  if (refcount_ == 0 && is_draining())
    drained_.pulse();
}

void auto_drainer_t::begin_draining() {
  guarantee(!is_draining());
  draining_.pulse();
  if (refcount_ == 0)
    drained_.pulse();
}

// The drain signal stays pulsed afterwards, so the drainer gives out no further locks.
void auto_drainer_t::drain() {
  if (!is_draining())
    begin_draining();
  drained_.wait_lazily_unordered();
  int32_t refcount = refcount_;
  guarantee(refcount == 0);
}

void auto_drainer_t::rethread(threadnum_t new_thread) {
  const int32_t refcount = refcount_;
  guarantee(refcount == 0);
  real_home_thread_ = new_thread;
}

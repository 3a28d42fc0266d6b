// The spin lock over the POSIX spin lock.

#include "base/os/spinlock.hpp"

#include "base/errors.hpp"

spinlock_t::spinlock_t() {
  // Only threads of this process may share the lock. The pthread calls return their error code
  // rather than setting errno, so res is what gets reported.
  int res = pthread_spin_init(&lock_, PTHREAD_PROCESS_PRIVATE);
  guarantee_xerr(res == 0, res, "could not initialize spinlock");
}

spinlock_t::~spinlock_t() {
  int res = pthread_spin_destroy(&lock_);
  guarantee_xerr(res == 0, res, "could not destroy spinlock");
}

void spinlock_t::lock() {
  int res = pthread_spin_lock(&lock_);
  guarantee_xerr(res == 0, res, "could not lock spin lock");
}

void spinlock_t::unlock() {
  int res = pthread_spin_unlock(&lock_);
  guarantee_xerr(res == 0, res, "could not unlock spin lock");
}

// The guard keeps only a pointer, so the lock must outlive it.
spinlock_acq_t::spinlock_acq_t(spinlock_t *lock) : lock_(lock) { lock_->lock(); }

spinlock_acq_t::~spinlock_acq_t() { lock_->unlock(); }

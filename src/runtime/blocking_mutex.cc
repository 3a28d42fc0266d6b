// A mutex for plain threads, over the POSIX calls.

#include "runtime/blocking_mutex.hpp"

#include "base/errors.hpp"

blocking_mutex_t::blocking_mutex_t() {
  int res = pthread_mutex_init(&mutex_, nullptr);
  guarantee_xerr(res == 0, res, "Could not initialize pthread mutex.");
}

blocking_mutex_t::~blocking_mutex_t() {
  int res = pthread_mutex_destroy(&mutex_);
  guarantee_xerr(res == 0, res, "Could not destroy pthread mutex.");
}

void blocking_mutex_t::lock() {
  int res = pthread_mutex_lock(&mutex_);
  guarantee_xerr(res == 0, res, "Could not acquire pthread mutex.");
}

void blocking_mutex_t::unlock() {
  int res = pthread_mutex_unlock(&mutex_);
  guarantee_xerr(res == 0, res, "Could not release pthread mutex.");
}

// Calling this a second time trips the guarantee, since the mutex is no longer held through this
// holder.
void blocking_mutex_locker_t::unlock() {
  guarantee(parent);
  parent->unlock();
  // The null tells the destructor that the mutex has been released already, so it does not unlock
  // it again.
  parent = nullptr;
}

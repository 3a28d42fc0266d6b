#pragma once
// A mutex for plain threads (the blocker pools' job queues), with a scoped holder. Every failing platform call ends
// the process.

#include <pthread.h>

class blocking_mutex_t {
 public:
  blocking_mutex_t();
  ~blocking_mutex_t();
  blocking_mutex_t(const blocking_mutex_t &) = delete;
  blocking_mutex_t &operator=(const blocking_mutex_t &) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

class blocking_mutex_locker_t {
 public:
  explicit blocking_mutex_locker_t(blocking_mutex_t *mutex) : parent(mutex) { parent->lock(); }
  ~blocking_mutex_locker_t() {
    if (parent != nullptr) unlock();
  }
  blocking_mutex_locker_t(const blocking_mutex_locker_t &) = delete;
  blocking_mutex_locker_t &operator=(const blocking_mutex_locker_t &) = delete;

  // Releases the mutex before the holder ends.
  void unlock();

 private:
  blocking_mutex_t *parent;
};

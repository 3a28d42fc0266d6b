#pragma once
// A queued read/write lock for coroutines of one thread. Acquirers stand in one line in arrival order: the readers
// at the front read together; the first writer learns that it may read as soon as only readers are ahead of it, and
// may write once it is first; nobody behind a writer gets anything until that writer leaves.

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/access.hpp"
#include "core/concurrency/cond_var.hpp"

class rwlock_in_line_t;
class signal_t;

class rwlock_t {
 public:
  rwlock_t();
  // Every acquirer must have left.
  ~rwlock_t();
  rwlock_t(const rwlock_t &) = delete;
  rwlock_t &operator=(const rwlock_t &) = delete;

 private:
  friend class rwlock_in_line_t;

  void add_acq(rwlock_in_line_t *acq);
  void remove_acq(rwlock_in_line_t *acq);
  // Lets holders in, starting from `acq` (nothing happens for null).
  void pulse_chain(rwlock_in_line_t *acq);

  intrusive_list_t<rwlock_in_line_t> acqs_;
};

// A place in the line of an rwlock_t. Joining never waits: the read signal is pulsed when the place may read, the
// write signal (only for write access) when it may write. Leaving (reset or destruction) lets the next holders in.
class rwlock_in_line_t : public intrusive_list_node_t<rwlock_in_line_t> {
 public:
  rwlock_in_line_t();
  rwlock_in_line_t(rwlock_t *lock, access_t access);
  // The place in line, the lock, the access and both signals with their subscribers move to the new object.
  rwlock_in_line_t(rwlock_in_line_t &&movee) noexcept;
  rwlock_in_line_t &operator=(rwlock_in_line_t &&movee) noexcept;
  ~rwlock_in_line_t();

  // Leaves the line; the place becomes empty (read access, both signals reset).
  void reset();

  const signal_t *read_signal() const { return &read_cond_; }
  // Only for write access.
  const signal_t *write_signal() const;

  access_t access() const { return access_; }
  // The lock this place is in line for; null for an empty place.
  const rwlock_t *lock() const { return lock_; }

 private:
  friend class rwlock_t;

  void take_over(rwlock_in_line_t *movee);

  rwlock_t *lock_;
  access_t access_;
  cond_t read_cond_;
  cond_t write_cond_;
};

// A place in line that waits in its constructor until its access is granted (read signal for read access, write
// signal for write access). The interruptible form leaves the line before interrupted_exc_t propagates.
class rwlock_acq_t : public rwlock_in_line_t {
 public:
  rwlock_acq_t(rwlock_t *lock, access_t access);
  rwlock_acq_t(rwlock_t *lock, access_t access, const signal_t *interruptor);
};

// The read/write lock's line and the rule that lets holders in after every join and every departure.

#include "core/concurrency/rwlock.hpp"

#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/signal.hpp"

// Grants access by position in a single list, where holders stay linked until they leave. A
// joining place is examined against its predecessor, and a departure examines the successor of the
// place that left. The two signals in each place record what it has been granted, and
// pulse_chain() reads them to decide who follows.
rwlock_t::rwlock_t() {}

rwlock_t::~rwlock_t() { guarantee(acqs_.empty()); }

void rwlock_t::add_acq(rwlock_in_line_t *acq) {
  acqs_.push_back(acq);
  pulse_chain(acq);
}

void rwlock_t::remove_acq(rwlock_in_line_t *acq) {
  // The successor has to be read while acq is still linked.
  rwlock_in_line_t *next = acqs_.next(acq);
  acqs_.remove(acq);
  pulse_chain(next);
}

// Take the line reader A, reader B, writer C, reader D. A and B read, C gets only its read signal,
// and D waits. When A and B have left, C is first and may write; when C leaves, D has no
// predecessor and reads. If C gives up while A still reads, D is let in at once, because its
// predecessor is then a reader that has been granted.
void rwlock_t::pulse_chain(rwlock_in_line_t *acq) {
  if (acq == nullptr) return;
  if (!acq->read_cond_.is_pulsed()) {
    rwlock_in_line_t *prev = acqs_.prev(acq);
    // Everyone behind a place that may not read is itself still waiting, so each step pulses a fresh place.
    while (prev == nullptr || (prev->access_ == access_t::read && prev->read_cond_.is_pulsed())) {
      acq->read_cond_.pulse();
      if (acq->access_ == access_t::write) {
        if (prev == nullptr) acq->write_cond_.pulse();
        return;
      }
      prev = acq;
      acq = acqs_.next(acq);
      if (acq == nullptr) return;
    }
  } else if (acq->access_ == access_t::write && acqs_.prev(acq) == nullptr) {
    // A writer that could already read has become first, so only its write signal is left to
    // pulse.
    acq->write_cond_.pulse_if_not_already_pulsed();
  }
}

rwlock_in_line_t::rwlock_in_line_t() : lock_(nullptr), access_(access_t::read) {}

rwlock_in_line_t::rwlock_in_line_t(rwlock_t *lock, access_t access) : lock_(lock), access_(access) {
  lock_->add_acq(this);
}

rwlock_in_line_t::rwlock_in_line_t(rwlock_in_line_t &&movee) noexcept
    : intrusive_list_node_t<rwlock_in_line_t>(std::move(movee)),
      lock_(movee.lock_),
      access_(movee.access_),
      read_cond_(std::move(movee.read_cond_)),
      write_cond_(std::move(movee.write_cond_)) {
  movee.lock_ = nullptr;
  movee.access_ = access_t::read;
}

rwlock_in_line_t &rwlock_in_line_t::operator=(rwlock_in_line_t &&movee) noexcept {
  if (this != &movee) {
    reset();
    if (movee.lock_ != nullptr) {
      // Linking this next to movee before unlinking movee keeps the position. No pulse_chain() is
      // needed, since nobody's predecessor changes in access or grant.
      movee.lock_->acqs_.insert_before(&movee, this);
      movee.lock_->acqs_.remove(&movee);
    }
    lock_ = movee.lock_;
    access_ = movee.access_;
    read_cond_ = std::move(movee.read_cond_);
    write_cond_ = std::move(movee.write_cond_);
    movee.lock_ = nullptr;
    movee.access_ = access_t::read;
  }
  return *this;
}

rwlock_in_line_t::~rwlock_in_line_t() { reset(); }

void rwlock_in_line_t::reset() {
  if (lock_ != nullptr) {
    rwlock_t *lock = lock_;
    lock_ = nullptr;
    lock->remove_acq(this);
  }
  access_ = access_t::read;
  read_cond_.reset();
  write_cond_.reset();
}

const signal_t *rwlock_in_line_t::write_signal() const {
  // A reader's write signal is never pulsed, so waiting on it would not end.
  guarantee(access_ == access_t::write);
  return &write_cond_;
}

rwlock_acq_t::rwlock_acq_t(rwlock_t *lock, access_t access) : rwlock_in_line_t(lock, access) {
  if (access == access_t::read) {
    read_signal()->wait_lazily_ordered();
  } else {
    // The read signal would be too early here: it can come while readers ahead are still active.
    write_signal()->wait_lazily_ordered();
  }
}

rwlock_acq_t::rwlock_acq_t(rwlock_t *lock, access_t access, const signal_t *interruptor)
    : rwlock_in_line_t(lock, access) {
  try {
    wait_interruptible(access == access_t::read ? read_signal() : write_signal(), interruptor);
  } catch (const interrupted_exc_t &) {
    reset();
    throw;
  }
}

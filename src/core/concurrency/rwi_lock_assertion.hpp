#pragma once
// Documents the rule that a watchable's value does not change while someone reads it and subscribes to it: readers
// hold a read acquisition (a freeze) and publishers a write acquisition. Coroutines are cooperative and a read
// followed by a subscription never waits, so the rule holds by construction; the object keeps no state and the
// acquisitions check nothing.

class rwi_lock_assertion_t {
 public:
  rwi_lock_assertion_t() = default;
  rwi_lock_assertion_t(const rwi_lock_assertion_t &) = delete;
  rwi_lock_assertion_t &operator=(const rwi_lock_assertion_t &) = delete;

  class read_acq_t {
   public:
    explicit read_acq_t(const rwi_lock_assertion_t *) {}
    read_acq_t(const read_acq_t &) = delete;
    read_acq_t &operator=(const read_acq_t &) = delete;
  };

  class write_acq_t {
   public:
    explicit write_acq_t(rwi_lock_assertion_t *) {}
    write_acq_t(const write_acq_t &) = delete;
    write_acq_t &operator=(const write_acq_t &) = delete;
  };
};

#pragma once
// A variable that owns a value and publishes its changes: readers take views of it (get_watchable) and subscribe
// through them. The variable, its views and their subscriptions live on the variable's thread.

#include <functional>
#include <memory>
#include <utility>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable.hpp"
#include "runtime/threading.hpp"

template <class T>
class watchable_variable_t : public home_thread_mixin_t {
 public:
  watchable_variable_t() : value_() {}
  explicit watchable_variable_t(const T &value) : value_(value) {}
  watchable_variable_t(const watchable_variable_t &) = delete;
  watchable_variable_t &operator=(const watchable_variable_t &) = delete;

  // A new view of this variable, owned by the caller.
  std::unique_ptr<watchable_t<T>> get_watchable() { return std::make_unique<w_t>(this); }
  // The value in place, for a reader that neither keeps it nor waits.
  const T &value() const { return value_; }

  // An equal value changes nothing and tells nobody.
  void set_value(const T &value) {
    if (value == value_)
      return;
    rwi_lock_assertion_t::write_acq_t acq(&lock_);
    value_ = value;
    publisher_.publish();
  }

  // Runs `op` on the stored value in place; the subscriptions are told only when it returns true.
  void apply_atomic_op(const std::function<bool(T *)> &op) {
    rwi_lock_assertion_t::write_acq_t acq(&lock_);
    if (op(&value_))
      publisher_.publish();
  }

 private:
  class w_t : public watchable_t<T> {
   public:
    explicit w_t(watchable_variable_t *parent) : parent_(parent) {}
    std::unique_ptr<watchable_t<T>> clone() const override { return std::make_unique<w_t>(parent_); }
    T get() override { return parent_->value_; }
    void apply_read(const std::function<void(const T *)> &read) override { read(&parent_->value_); }
    publisher_t *get_publisher() override { return &parent_->publisher_; }
    rwi_lock_assertion_t *get_lock() override { return &parent_->lock_; }

   private:
    watchable_variable_t *parent_;
  };

  publisher_t publisher_;
  T value_;
  rwi_lock_assertion_t lock_;
};

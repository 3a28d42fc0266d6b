#pragma once
// Copies a watchable that lives on one thread (the input thread) to another (the output thread): the copy's view,
// used on the output thread only, follows the input, possibly skipping intermediate values but never out of
// order. Each change of the input notifies a pump, which runs one delivery at a time: read the input's latest
// value, move to the output thread, store it and tell the output subscriptions. Built and destroyed on the input
// thread; destruction waits for a delivery in progress.

#include <functional>
#include <memory>
#include <utility>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/pump_coro.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable.hpp"
#include "runtime/threading.hpp"

template <class T>
class cross_thread_watchable_variable_t {
 public:
  cross_thread_watchable_variable_t(watchable_t<T> *input, threadnum_t output_thread)
      : input_(input->clone()),
        value_(input_->get()),
        view_(this, output_thread),
        output_thread_(output_thread),
        pump_([this](const signal_t *) { deliver(); }, 1),
        subscription_([this]() { pump_.notify(); }) {
    watchable_freeze_t freeze(input_.get());
    subscription_.reset(input_->get_publisher());
  }
  cross_thread_watchable_variable_t(const cross_thread_watchable_variable_t &) = delete;
  cross_thread_watchable_variable_t &operator=(const cross_thread_watchable_variable_t &) = delete;

  // A view for the output thread, owned by the caller.
  std::unique_ptr<watchable_t<T>> get_watchable() const { return view_.clone(); }

  threadnum_t output_thread() const { return output_thread_; }

 private:
  class w_t : public watchable_t<T> {
   public:
    w_t(cross_thread_watchable_variable_t *parent, threadnum_t output_thread)
        : watchable_t<T>(output_thread), parent_(parent) {}
    std::unique_ptr<watchable_t<T>> clone() const override {
      return std::make_unique<w_t>(parent_, this->home_thread());
    }
    T get() override { return parent_->value_; }
    void apply_read(const std::function<void(const T *)> &read) override { read(&parent_->value_); }
    publisher_t *get_publisher() override { return &parent_->publisher_; }
    rwi_lock_assertion_t *get_lock() override { return &parent_->lock_; }

   private:
    cross_thread_watchable_variable_t *parent_;
  };

  // In the pump's coroutine, on the input thread.
  void deliver() {
    T copy = input_->get();
    on_thread_t thread_switcher(output_thread_);
    rwi_lock_assertion_t::write_acq_t acq(&lock_);
    value_ = std::move(copy);
    publisher_.publish();
  }

  std::unique_ptr<watchable_t<T>> input_;
  publisher_t publisher_;
  rwi_lock_assertion_t lock_;
  T value_;
  w_t view_;
  threadnum_t output_thread_;
  pump_coro_t pump_;
  // Last, so that no change reaches the pump once destruction has begun.
  watchable_subscription_t subscription_;
};

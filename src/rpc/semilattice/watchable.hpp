#pragma once
// A watchable over a semilattice read view: reading it reads the view's current value and its subscribers hear
// every change of the view. Views of it share the read view; it lives on the view's thread.

#include <functional>
#include <memory>
#include <utility>

#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable.hpp"
#include "rpc/semilattice/view.hpp"

template <class T>
class semilattice_watchable_t : public watchable_t<T> {
 public:
  explicit semilattice_watchable_t(std::shared_ptr<semilattice_read_view_t<T>> view) : view_(std::move(view)) {}

  std::unique_ptr<watchable_t<T>> clone() const override { return std::make_unique<semilattice_watchable_t<T>>(view_); }
  T get() override { return view_->get(); }
  void apply_read(const std::function<void(const T *)> &read) override {
    const T value = view_->get();
    read(&value);
  }
  publisher_t *get_publisher() override { return view_->get_publisher(); }
  rwi_lock_assertion_t *get_lock() override { return &lock_; }

 private:
  std::shared_ptr<semilattice_read_view_t<T>> view_;
  rwi_lock_assertion_t lock_;
};

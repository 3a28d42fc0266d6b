#pragma once
// Lens views: a watchable of a value computed from another watchable. A lens is a callable
// bool(const outer_t &input, result_t *current) that brings *current up to date with the input and reports
// whether it changed. The cache behind a view keeps the last result and tells the view's subscribers of a change
// only when the lens reports one. Views cloned from one another share one cache.

#include <functional>
#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"
#include "core/concurrency/watchable.hpp"
#include "runtime/threading.hpp"

// Turns a plain function (const outer_t & -> result) into a lens: recompute, compare with the cached result,
// store, and report whether it differs.
template <class outer_t, class callable_t>
class non_incremental_lens_wrapper_t {
 public:
  typedef std::decay_t<std::invoke_result_t<const callable_t &, const outer_t &>> result_t;

  explicit non_incremental_lens_wrapper_t(const callable_t &inner) : inner_(inner) {}

  bool operator()(const outer_t &input, result_t *current_out) const {
    guarantee(current_out != nullptr);
    result_t new_value = inner_(input);
    if (new_value == *current_out)
      return false;
    *current_out = std::move(new_value);
    return true;
  }

 private:
  callable_t inner_;
};

template <class result_t, class outer_t, class lens_t>
class lensed_value_cache_t : public home_thread_mixin_t {
 public:
  lensed_value_cache_t(const lens_t &lens, watchable_t<outer_t> *parent)
      : parent_(parent->clone()), lens_(lens), parent_subscription_([this]() { on_parent_changed(); }) {
    watchable_freeze_t freeze(parent_.get());
    parent_->apply_read([this](const outer_t *value) { lens_(*value, &cached_value_); });
    parent_subscription_.reset(parent_->get_publisher());
  }
  lensed_value_cache_t(const lensed_value_cache_t &) = delete;
  lensed_value_cache_t &operator=(const lensed_value_cache_t &) = delete;

  const result_t *value() const { return &cached_value_; }
  publisher_t *publisher() { return &publisher_; }
  rwi_lock_assertion_t *lock() { return &lock_; }

 private:
  void on_parent_changed() {
    bool changed = false;
    parent_->apply_read([this, &changed](const outer_t *value) { changed = lens_(*value, &cached_value_); });
    if (changed) {
      rwi_lock_assertion_t::write_acq_t acq(&lock_);
      publisher_.publish();
    }
  }

  result_t cached_value_{};
  publisher_t publisher_;
  rwi_lock_assertion_t lock_;
  std::unique_ptr<watchable_t<outer_t>> parent_;
  lens_t lens_;
  // Last, so that it leaves the parent first.
  watchable_subscription_t parent_subscription_;
};

template <class result_t, class outer_t, class lens_t>
class subview_watchable_t : public watchable_t<result_t> {
 public:
  typedef lensed_value_cache_t<result_t, outer_t, lens_t> cache_t;

  subview_watchable_t(const lens_t &lens, watchable_t<outer_t> *parent)
      : cache_(std::make_shared<cache_t>(lens, parent)) {}
  explicit subview_watchable_t(std::shared_ptr<cache_t> cache) : cache_(std::move(cache)) {}

  std::unique_ptr<watchable_t<result_t>> clone() const override {
    return std::make_unique<subview_watchable_t>(cache_);
  }
  result_t get() override { return *cache_->value(); }
  void apply_read(const std::function<void(const result_t *)> &read) override { read(cache_->value()); }
  publisher_t *get_publisher() override { return cache_->publisher(); }
  rwi_lock_assertion_t *get_lock() override { return cache_->lock(); }

 private:
  std::shared_ptr<cache_t> cache_;
};

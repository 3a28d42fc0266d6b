#pragma once
// The change notification of a watchable value: a publisher holds its subscriptions in the order they were made
// and, on each change, calls every one of them, oldest first, synchronously inside the change. Callbacks must not
// wait, and must not unlink or destroy a subscription of the publisher that is calling them (their own included):
// the walk reads a node's next link after its callback returns, so a subscription made during the walk is reached
// in the same walk. A subscription must be detached or destroyed before its publisher.

#include <stdint.h>

#include <functional>
#include <utility>

#include "base/containers/intrusive_list.hpp"
#include "core/concurrency/initial_call.hpp"
#include "core/concurrency/rwi_lock_assertion.hpp"

class watchable_subscription_t;

class publisher_t {
 public:
  publisher_t() = default;
  publisher_t(const publisher_t &) = delete;
  publisher_t &operator=(const publisher_t &) = delete;

  // Called by the owner of the value after each change.
  void publish();

  uint32_t subscription_count() const { return subscriptions_.size(); }

 private:
  friend class watchable_subscription_t;
  intrusive_list_t<watchable_subscription_t> subscriptions_;
};

class watchable_subscription_t : public intrusive_list_node_t<watchable_subscription_t> {
 public:
  // Detached.
  explicit watchable_subscription_t(std::function<void()> callback)
      : callback_(std::move(callback)), publisher_(nullptr) {}

  // Freezes the watchable, links to its publisher and, with YES, calls the callback once for the present value.
  template <class watchable_type>
  watchable_subscription_t(std::function<void()> callback, watchable_type *watchable, initial_call_t initial_call)
      : watchable_subscription_t(std::move(callback)) {
    rwi_lock_assertion_t::read_acq_t freeze(watchable->get_lock());
    reset(watchable->get_publisher());
    if (initial_call == initial_call_t::YES)
      callback_();
  }

  ~watchable_subscription_t() { reset(nullptr); }
  watchable_subscription_t(const watchable_subscription_t &) = delete;
  watchable_subscription_t &operator=(const watchable_subscription_t &) = delete;

  // Leaves the current publisher (if any), then links at the end of `publisher` (when not null).
  void reset(publisher_t *publisher);

 private:
  friend class publisher_t;

  std::function<void()> callback_;
  publisher_t *publisher_;
};

inline void publisher_t::publish() {
  for (watchable_subscription_t *s = subscriptions_.head(); s != nullptr; s = subscriptions_.next(s)) {
    s->callback_();
  }
}

inline void watchable_subscription_t::reset(publisher_t *publisher) {
  if (publisher_ != nullptr) {
    publisher_->subscriptions_.remove(this);
    publisher_ = nullptr;
  }
  if (publisher != nullptr) {
    publisher->subscriptions_.push_back(this);
    publisher_ = publisher;
  }
}

// Subscriptions of wait_any_t: inline slots first, then allocated ones.

#include "core/concurrency/wait_any.hpp"

#include <new>

void wait_any_t::add(const signal_t *signal) {
  wait_any_subscription_t *sub;
  if (inline_used_ < inline_slot_count) {
    sub = new (inline_storage_[inline_used_]) wait_any_subscription_t(this, false);
    ++inline_used_;
  } else {
    sub = new wait_any_subscription_t(this, true);
  }
  sub->reset(signal);
  subscriptions_.push_back(sub);
}

wait_any_t::~wait_any_t() {
  while (wait_any_subscription_t *sub = subscriptions_.pop_front()) {
    if (sub->allocated())
      delete sub;
  }
  for (uint32_t i = 0; i < inline_used_; ++i) {
    inline_slot(i)->~wait_any_subscription_t();
  }
}

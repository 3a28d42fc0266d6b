// Subscriptions of wait_any_t: inline slots first, then allocated ones.

#include "core/concurrency/wait_any.hpp"

#include <new>

void wait_any_t::add(const signal_t *signal) {
  wait_any_subscription_t *sub;
  if (inline_used_ < inline_slot_count) {
    sub = new (inline_storage_[inline_used_]) wait_any_subscription_t(this);
    ++inline_used_;
  } else {
    more_.push_back(std::make_unique<wait_any_subscription_t>(this));
    sub = more_.back().get();
  }
  // A null signal uses up a slot but links nothing.
  sub->reset(signal);
}

wait_any_t::~wait_any_t() {
  // Objects built by placement new are not destroyed with their storage; running the destructors
  // here unlinks them from the watched signals.
  for (uint32_t i = 0; i < inline_used_; ++i) {
    inline_slot(i)->~wait_any_subscription_t();
  }
}

#pragma once
// A signal pulsed by the first of the signals it watches. The first three watched signals use subscriptions built
// inside the object, so waits on up to three signals allocate nothing.

#include <stdint.h>

#include <memory>
#include <new>
#include <vector>

#include "core/concurrency/signal.hpp"

class wait_any_t : public signal_t {
 public:
  wait_any_t() : inline_used_(0) {}
  // Adds the given signals in argument order.
  template <class... rest_t>
  explicit wait_any_t(const signal_t *first, rest_t... rest) : wait_any_t() {
    add(first);
    (add(rest), ...);
  }
  ~wait_any_t();
  wait_any_t(const wait_any_t &) = delete;
  wait_any_t &operator=(const wait_any_t &) = delete;

  // Watches one more signal; a null signal is allowed and never fires. When `signal` is already pulsed, this
  // object is pulsed before add() returns.
  void add(const signal_t *signal);

 private:
  class wait_any_subscription_t : public signal_t::subscription_t {
   public:
    explicit wait_any_subscription_t(wait_any_t *parent) : parent_(parent) {}
    void run() override { parent_->pulse_if_not_already_pulsed(); }

   private:
    wait_any_t *parent_;
  };

  static constexpr uint32_t inline_slot_count = 3;

  void pulse_if_not_already_pulsed() {
    if (!is_pulsed())
      pulse();
  }
  wait_any_subscription_t *inline_slot(uint32_t i) {
    return std::launder(reinterpret_cast<wait_any_subscription_t *>(inline_storage_[i]));
  }

  // How many of the inline slots hold a subscription.
  uint32_t inline_used_;
  alignas(wait_any_subscription_t) unsigned char inline_storage_[inline_slot_count][sizeof(wait_any_subscription_t)];
  // The subscriptions past the inline slots.
  std::vector<std::unique_ptr<wait_any_subscription_t>> more_;
};

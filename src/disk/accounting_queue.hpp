/*
 * Keeps each account in one of two lists, active or inactive, according to whether its source has
 * an item. A source's availability callback moves its account between the lists and adjusts the
 * sum of active shares, and the queue as a whole is available while the active list is not empty.
 * pop() maps one running counter onto the active list to choose whose source to pop.
 */
#pragma once
// Merges several passive producers, one per account, into one by weighted round robin: an account with s shares
// delivers s x batch factor consecutive items per cycle, and the accounts take their turns in the order in which
// they last became active (had an item to give).

#include <stdint.h>

#include "base/containers/intrusive_list.hpp"
#include "base/errors.hpp"
#include "core/concurrency/queue/passive_producer.hpp"
#include "runtime/threading.hpp"

template <class T>
class accounting_queue_t : public passive_producer_t<T>, public home_thread_mixin_t {
 public:
  class account_t : private availability_callback_t, public intrusive_list_node_t<account_t> {
   public:
    account_t(accounting_queue_t *parent, passive_producer_t<T> *source, int32_t shares)
        : parent_(parent), source_(source), shares_(shares), active_(source->availability()->get()) {
      // The starting list comes from the source's present state; the callback set below reports
      // only what changes later.
      if (active_) {
        parent_->active_accounts_.push_back(this);
        parent_->total_shares_ += shares_;
      } else {
        parent_->inactive_accounts_.push_back(this);
      }
      source_->availability()->set_callback(this);
      parent_->update_availability();
    }

    ~account_t() override {
      // Unhooked first, so that no change of the source can move the account while it is being
      // taken out.
      source_->availability()->unset_callback();
      if (active_) {
        parent_->active_accounts_.remove(this);
        parent_->total_shares_ -= shares_;
      } else {
        parent_->inactive_accounts_.remove(this);
      }
      parent_->update_availability();
    }

    account_t(const account_t &) = delete;
    account_t &operator=(const account_t &) = delete;

   private:
    friend class accounting_queue_t;

    void on_source_availability_changed() override {
      const bool available = source_->availability()->get();
      // A notice that brings no real change matches neither branch, so the account keeps its place
      // and its shares are not counted twice.
      if (available && !active_) {
        parent_->inactive_accounts_.remove(this);
        parent_->active_accounts_.push_back(this);
        active_ = true;
        parent_->total_shares_ += shares_;
      } else if (!available && active_) {
        active_ = false;
        parent_->active_accounts_.remove(this);
        parent_->total_shares_ -= shares_;
        parent_->inactive_accounts_.push_back(this);
      }
      parent_->update_availability();
    }

    accounting_queue_t *const parent_;
    passive_producer_t<T> *const source_;
    const int32_t shares_;
    bool active_;
  };

  explicit accounting_queue_t(int32_t batch_factor)
      : passive_producer_t<T>(&availability_), total_shares_(0), selector_(0), batch_factor_(batch_factor) {}
  // Every account must have gone (the lists check it).
  ~accounting_queue_t() override = default;
  accounting_queue_t(const accounting_queue_t &) = delete;
  accounting_queue_t &operator=(const accounting_queue_t &) = delete;

  // Only while some account is active.
  T pop() override {
    guarantee(!active_accounts_.empty());
    // Reduced here rather than after the increment, because accounts may have come or gone since
    // the last pop. With batch factor 2 and shares 1 and 3 the cycle is 8 pops: counters 0 and 1
    // give index 0, the first account, and 2 to 7 give indexes 1 to 3, the second.
    selector_ %= total_shares_ * batch_factor_;
    const int32_t index = selector_ / batch_factor_;
    account_t *account = active_accounts_.head();
    int32_t running_sum = account->shares_;
    // The index is below total_shares_, so the walk ends within the list as long as that total
    // equals the sum of the active accounts' shares.
    while (running_sum <= index) {
      account = active_accounts_.next(account);
      running_sum += account->shares_;
    }
    // Advanced before the source is popped: giving up its last item can make the source
    // unavailable, which changes the lists and the total during that call.
    ++selector_;
    return account->source_->pop();
  }

 private:
  void update_availability() { availability_.set_available(!active_accounts_.empty()); }

  producer_availability_t availability_;
  intrusive_list_t<account_t> active_accounts_;
  intrusive_list_t<account_t> inactive_accounts_;
  // Sum over active accounts only; an idle account takes up no part of the cycle.
  int32_t total_shares_;
  int32_t selector_;
  const int32_t batch_factor_;
};

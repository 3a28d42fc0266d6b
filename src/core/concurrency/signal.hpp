#pragma once
// A one-shot event for coroutines. Once pulsed it stays pulsed until its owner resets it; everyone subscribed is
// told, in subscription order. Subscribers never run a waiter inside the pulse: waits queue the waiting coroutine on
// its thread, so a pulse can come from any code on the home thread. Everything here lives on one thread.

#include "base/containers/intrusive_list.hpp"
#include "runtime/threading.hpp"

class signal_t : public home_thread_mixin_t {
 public:
  // Watches at most one signal. run() is called when the watched signal is pulsed; it must not make any
  // subscription leave that signal (it only records the event or schedules work for later).
  class subscription_t : public intrusive_list_node_t<subscription_t> {
   public:
    subscription_t(const subscription_t &) = delete;
    subscription_t &operator=(const subscription_t &) = delete;

    // Leaves the watched signal.
    virtual ~subscription_t() { leave(); }

    virtual void run() = 0;

    // With a signal that is already pulsed: runs at once and changes nothing else (the subscription keeps what it
    // watched before). Otherwise leaves the watched signal, then watches `signal` (when not null).
    void reset(const signal_t *signal = nullptr);

   protected:
    subscription_t() : signal_(nullptr) {}

   private:
    friend class signal_t;
    void leave() {
      if (signal_ != nullptr) {
        signal_->subscribers_.remove(this);
        signal_ = nullptr;
      }
    }
    const signal_t *signal_;
  };

  // The new signal takes the home thread, the pulsed flag and every subscription; the source is left not pulsed
  // without subscribers. The target of an assignment must have no subscribers.
  signal_t(signal_t &&movee) noexcept;
  signal_t &operator=(signal_t &&movee) noexcept;
  signal_t(const signal_t &) = delete;
  signal_t &operator=(const signal_t &) = delete;

  bool is_pulsed() const { return pulsed_; }

  // Both return at once when pulsed; otherwise the calling coroutine waits until the pulse, and is resumed through
  // its thread's ordered message path or through the plain (unordered) one. The unordered form is the usual wait.
  void wait_lazily_ordered() const;
  void wait_lazily_unordered() const;

 protected:
  signal_t() : pulsed_(false) {}
  // Every subscription must have left.
  ~signal_t() { pulsed_ = false; }

  // Sets the flag and runs the subscribers in subscription order; they stay subscribed.
  void pulse();
  // Clears the flag only; for owners when nobody can be waiting.
  void reset() { pulsed_ = false; }

 private:
  void take_subscribers_of(signal_t *movee);

  bool pulsed_;
  mutable intrusive_list_t<subscription_t> subscribers_;
};

#pragma once
// Views of a replicated join-semilattice value on its home thread: a read view gives copies of the current value
// and announces every change (local or received from a peer); a read/write view also joins values into it. The
// semilattice managers provide the root views; persisters, field views and watchables are built over these.

#include <functional>
#include <memory>
#include <utility>

#include "core/concurrency/publisher.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "runtime/threading.hpp"

class signal_t;

template <class T>
class semilattice_read_view_t : public home_thread_mixin_t {
 public:
  // Calls its callback on the view's thread after every change of the view's value, until reset or destroyed.
  class subscription_t {
   public:
    explicit subscription_t(std::function<void()> callback) : subscription_(std::move(callback)) {}
    subscription_t(std::function<void()> callback, const std::shared_ptr<semilattice_read_view_t<T>> &view)
        : subscription_(std::move(callback)) {
      reset(view);
    }

    // Follows another view, or none.
    void reset(const std::shared_ptr<semilattice_read_view_t<T>> &view = nullptr) {
      subscription_.reset(view ? view->get_publisher() : nullptr);
    }

   private:
    watchable_subscription_t subscription_;
  };

  virtual T get() = 0;
  // Returns once every change the peer had made when asked has been joined here. Throws sync_failed_exc_t or
  // interrupted_exc_t.
  virtual void sync_from(peer_id_t peer, const signal_t *interruptor) = 0;
  virtual publisher_t *get_publisher() = 0;
  virtual ~semilattice_read_view_t() {}
};

template <class T>
class semilattice_readwrite_view_t : public semilattice_read_view_t<T> {
 public:
  // Joins the value into the replicated one; the change spreads to every server.
  virtual void join(const T &added) = 0;
  // Returns once the peer has joined every change made here so far. Throws sync_failed_exc_t or interrupted_exc_t.
  virtual void sync_to(peer_id_t peer, const signal_t *interruptor) = 0;
};

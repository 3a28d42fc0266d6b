#pragma once
// The heart of a region's primary: it starts a new branch from the store's versions, gives every write the next
// timestamp of that branch, queues it in timestamp order to every registered dispatchee (the primary's own replica
// and one proxy per secondary), passes each ready dispatchee's acknowledgement to the write's callback, sends each
// read to the freshest ready dispatchee and publishes the servers whose dispatchees are ready.

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/containers/counted.hpp"
#include "core/cache_types.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/coro_pool.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "core/concurrency/watchable_variable.hpp"
#include "perfmon/core.hpp"
#include "perfmon/counter.hpp"
#include "replication/version.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

class primary_dispatcher_t : public home_thread_mixin_debug_only_t {
 private:
  class incomplete_write_t;

 public:
  // A replica that receives the primary's operations. Every operation but is_primary throws interrupted_exc_t when
  // its interruptor fires before it completes.
  class dispatchee_t {
   public:
    // True only for the primary's own replica.
    virtual bool is_primary() const = 0;
    // On a state that holds every write up to and including min_timestamp.
    virtual void perform_read(const read_t &read, state_timestamp_t min_timestamp, const signal_t *interruptor,
                              read_response_t *response_out) = 0;
    // Returning means the write is applied.
    virtual void perform_write_acked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                                     write_durability_t durability, const signal_t *interruptor,
                                     write_response_t *response_out) = 0;
    virtual void perform_write_unacked(const write_t &write, state_timestamp_t timestamp, order_token_t order_token,
                                       const signal_t *interruptor) = 0;
    // Answers a dummy write without touching data or timestamps: the replica is reachable.
    virtual void perform_dummy_write(const signal_t *interruptor, write_response_t *response_out) = 0;

   protected:
    virtual ~dispatchee_t() {}
  };

  // The caller's view of one write it spawned. It stays attached to the write until on_write_finished or its own
  // destruction, after which it hears nothing more.
  class write_callback_t {
   public:
    write_callback_t() = default;
    write_callback_t(const write_callback_t &) = delete;
    write_callback_t &operator=(const write_callback_t &) = delete;

    // The durability of a write that asks for the default.
    virtual write_durability_t default_durability() = 0;
    // One ready dispatchee applied the write; at most once per dispatchee, in any order among them.
    virtual void on_replica_ack(const server_id_t &server, write_response_t &response) = 0;
    // No acknowledgement will follow; once, after every on_replica_ack.
    virtual void on_write_finished() = 0;

   protected:
    virtual ~write_callback_t();

   private:
    friend class primary_dispatcher_t;
    // Like the fields of the write it links to, named as the link's checks report it.
    incomplete_write_t *write = nullptr;
  };

  // Ties one dispatchee to the dispatcher for its lifetime: not ready (unacknowledged writes only), then ready
  // (acknowledged writes, dummy writes, reads). Destroying it leaves and waits for every delivery and read on it.
  class dispatchee_registration_t {
   public:
    // Every non-dummy write after *first_timestamp_out reaches the dispatchee, and none up to it.
    dispatchee_registration_t(primary_dispatcher_t *parent, dispatchee_t *dispatchee, const server_id_t &server_id,
                              double priority, state_timestamp_t *first_timestamp_out);
    ~dispatchee_registration_t();
    dispatchee_registration_t(const dispatchee_registration_t &) = delete;
    dispatchee_registration_t &operator=(const dispatchee_registration_t &) = delete;

    // Once.
    void set_ready();

   private:
    friend class primary_dispatcher_t;

    primary_dispatcher_t *parent_;
    dispatchee_t *dispatchee_;
    server_id_t server_id_;
    double priority_;
    bool is_ready_ = false;
    perfmon_counter_t queue_counter_;
    perfmon_membership_t queue_counter_membership_;
    unlimited_fifo_queue_t<std::function<void()>> queue_;
    calling_callback_t queue_caller_;
    coro_pool_t<std::function<void()>> worker_pool_;
    state_timestamp_t acked_timestamp_ = state_timestamp_t::zero();
    // Last: its destruction interrupts and waits for every delivery and read on this dispatchee.
    auto_drainer_t drainer_;
  };

  // base_version: the versions the primary's store holds for the region.
  primary_dispatcher_t(perfmon_collection_t *parent_perfmon_collection, const region_map_t<version_t> &base_version);
  // Every registration must be gone.
  ~primary_dispatcher_t();
  primary_dispatcher_t(const primary_dispatcher_t &) = delete;
  primary_dispatcher_t &operator=(const primary_dispatcher_t &) = delete;

  const branch_id_t &get_branch_id() const { return branch_id_; }
  branch_birth_certificate_t get_branch_birth_certificate() const { return birth_certificate_; }
  std::unique_ptr<watchable_t<std::set<server_id_t>>> get_ready_servers() { return ready_servers_.get_watchable(); }
  // The servers ready now, in place.
  const std::set<server_id_t> &ready_servers() const { return ready_servers_.value(); }

  // Gives the write its timestamp and queues it to every dispatchee; never waits. The callback must not be attached
  // to another write.
  void spawn_write(const write_t &write, order_token_t order_token, write_callback_t *callback);

  // Waits for the caller's turn, ends it, and performs the read on the freshest ready dispatchee at the greatest
  // acknowledged timestamp. Throws cannot_perform_query_exc_t or interrupted_exc_t.
  void read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *read_exiter, order_token_t order_token,
            const signal_t *interruptor, read_response_t *response_out);

 private:
  class incomplete_write_t : public single_threaded_countable_t<incomplete_write_t> {
   public:
    incomplete_write_t(const write_t &w, state_timestamp_t ts, order_token_t ot, write_durability_t d,
                       write_callback_t *cb)
        : write_op(w), timestamp(ts), order_token(ot), durability(d), callback(cb) {}
    // Tells the callback, if one is still attached, that the write is finished.
    ~incomplete_write_t();

    const write_t write_op;
    const state_timestamp_t timestamp;
    const order_token_t order_token;
    const write_durability_t durability;
    write_callback_t *callback;
  };

  static void deliver_write(dispatchee_registration_t *registration, const auto_drainer_t::lock_t &lock,
                            const counted_t<incomplete_write_t> &write);
  void refresh_ready_servers();

  branch_id_t branch_id_;
  branch_birth_certificate_t birth_certificate_;
  perfmon_collection_t perfmon_collection_;
  perfmon_membership_t perfmon_membership_;
  state_timestamp_t latest_timestamp_;
  state_timestamp_t acked_timestamp_;
  // By address; every write is queued to the registrations in this order.
  std::map<dispatchee_registration_t *, auto_drainer_t::lock_t> registrations_;
  watchable_variable_t<std::set<server_id_t>> ready_servers_;
};

#pragma once
// ql::changefeed::subscription_t: one changefeed query's view of a feed. It lives on the query's thread, keeps what
// the feed hands it until the reader asks for a batch, and hands batches out through collect_batch: the first batch
// at once, a later one when there is something (after the squash interval, cut short when the queue passes half
// its bound), one error document after an overflow, and the stored error once the subscription is stopped. After
// every batch the reader's right to read the table is checked again; a failed check drops the batch. What waits for
// the reader counts into the memory of all changefeed queues (queue_memory_t), and a subscription started for a
// client connection holds one of that connection's places (connection_subs_t).

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/user_context.hpp"
#include "changefeed/change_document.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "query/batcher.hpp"
#include "query/changefeed/connection_subs.hpp"
#include "query/changefeed/queue_memory.hpp"
#include "query/env.hpp"
#include "runtime/threading.hpp"
#include "shard/read_ops.hpp"

class namespace_interface_t;
class query_context_t;

namespace ql {

class datum_stream_t;

namespace changefeed {

class feed_t;

// YES: the subscription forgets its feed, so that it does not unregister from it again.
enum class detach_t { NO = 0, YES = 1 };

class subscription_t : public home_thread_mixin_t {
 public:
  virtual ~subscription_t();
  subscription_t(const subscription_t &) = delete;
  subscription_t &operator=(const subscription_t &) = delete;

  // The feed kind the stream reports: 1 point, 2 range and empty, 3 limit.
  virtual int cfeed_type() const = 0;

  // Starts the subscription on a user table: reads its start stamps through the table's interface and returns the
  // stream that takes it over from *self (which must hold it). The initial-values stream is set when the query asked
  // for include_initial.
  virtual counted_t<datum_stream_t> start_on_table(env_t *env, const std::string &table_name,
                                                   namespace_interface_t *ns, const changefeed_client_addr_t &addr,
                                                   counted_t<datum_stream_t> initial,
                                                   std::unique_ptr<subscription_t> *self, backtrace_id_t bt) = 0;

  // Ends the subscription: the reader gets the error (now if it waits for data, else at its next batch).
  void stop(std::exception_ptr exc, detach_t detach);
  bool active() const { return !exc_; }
  // Throws the stored error of a stopped subscription.
  void throw_if_stopped() const {
    if (exc_)
      std::rethrow_exception(exc_);
  }

  // One batch. Throws the stored error once stopped; interrupted_exc_t when the interruptor ends a wait.
  std::vector<datum_t> collect_batch(batcher_t *batcher, return_empty_normal_batches_t return_empty,
                                     const signal_t *interruptor);

  bool include_states() const { return include_states_; }
  bool include_types() const { return include_types_; }

  // Holds the place until the subscription goes or its query ends.
  void hold_place(connection_subs_t::place_t place) { place_ = std::move(place); }

 protected:
  subscription_t(query_context_t *query_context, auth::user_context_t user_context, feed_t *feed,
                 configured_limits_t limits, const datum_t &squash, bool include_states, bool include_types);

  virtual auto_drainer_t *own_drainer() = 0;
  virtual bool has_el() = 0;
  virtual datum_t take_queued() = 0;
  // Settles pending work before documents are counted.
  virtual void replay_queued_changes() = 0;

  // The first step of every concrete destructor: stores "Subscription destroyed (shutting down?)." and, while the
  // feed still knows the subscription, unregisters it with the function (once: the subscription then forgets it).
  void leave_feed(const std::function<void()> &unregister);

  // The stream that takes the subscription over from *self, which must hold it.
  counted_t<datum_stream_t> hand_to_stream(std::unique_ptr<subscription_t> *self, backtrace_id_t bt);

  // With include_types, the document with its "type".
  datum_t add_type(datum_t doc, change_type_t type) const;

  void wake_reader();
  void wake_interval_waiter();

  // Counts an overflow of the queue: the reader's next batch reports it.
  void note_skipped(size_t n) { skipped_ += n; }
  size_t queue_limit() const { return limits_.changefeed_queue_size(); }
  // What the changes waiting for the reader hold; the subscription keeps it up to date.
  queue_memory_t *memory() { return &memory_; }
  feed_t *feed() const { return feed_; }
  bool squash() const { return squash_; }

 private:
  // The minimum interval between batches, in milliseconds; clamped before it is made an integer.
  int64_t squash_interval_ms() const;
  // Throws the error a failed read check stores.
  void recheck_read();

  std::exception_ptr exc_;
  size_t skipped_ = 0;
  feed_t *feed_;
  const configured_limits_t limits_;
  const bool squash_;
  const bool include_states_;
  const bool include_types_;
  bool batch_was_full_ = false;
  const double squash_interval_;
  query_context_t *const query_context_;
  const auth::user_context_t user_context_;
  cond_t *cond_ = nullptr;
  cond_t *queue_nearly_full_cond_ = nullptr;
  // Destroyed after the subclass's queue, so that what it held is gone when it is given back.
  queue_memory_t memory_;
  connection_subs_t::place_t place_;
};

}  // namespace changefeed
}  // namespace ql

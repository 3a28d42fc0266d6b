#pragma once
// The union of several streams read at the same time: each child is read in a coroutine of the union's own (at
// most 32 table or array children at once, each changefeed child in a coroutine of its own), and the children's
// batches are handed out whole, in the order in which they arrive. A child is read again only once the union has
// handed out every batch it holds, so no child runs more than one batch ahead. The first error of a child read
// fails the union once the batches read before it are handed out. A union of changefeeds that include their
// states passes on one "initializing" and one "ready" state document for all of them.

#include <stddef.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/coro_pool.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "datum/profile.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "runtime/threading.hpp"

namespace ql {

class union_datum_stream_t;

// One child of a union: at most one read of it is queued or running at a time.
struct union_child_t {
  counted_t<datum_stream_t> stream;
  bool running = false;
  bool first_read = true;
  union_datum_stream_t *parent = nullptr;
};

class union_datum_stream_t : public datum_stream_t, public home_thread_mixin_t {
 public:
  // `ready_states_expected` is the number of changefeeds whose "ready" states are joined into one; 0 passes every
  // element on unchanged.
  union_datum_stream_t(env_t *env, std::vector<counted_t<datum_stream_t>> &&streams, backtrace_id_t bt,
                       size_t ready_states_expected);
  // Interrupts the children's reads and waits for them.
  ~union_datum_stream_t() override;

  std::vector<changefeed::changespec_t> changespecs() override;
  // Every child gets the transformation.
  void add_transformation(const transform_spec_t &transform, backtrace_id_t bt) override;
  bool is_array() const override;
  datum_t as_array(env_t *env) override;
  bool is_exhausted() const override { return batch_cache_exhausted() && all_exhausted_; }
  feed_type_t cfeed_type() const override { return union_type_; }
  bool is_infinite() const override { return infinite_; }
  // Each child in turn, on the caller's coroutine.
  void accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &terminal) override;
  void accumulate_all(env_t *env, eager_acc_t *acc) override;

 private:
  std::vector<datum_t> next_batch_impl(env_t *env, const batchspec_t &batchspec) override;
  void launch_read(union_child_t *child);
  void read_child(union_child_t *child, auto_drainer_t::lock_t lock);
  // The batch without the state documents that the union holds back.
  std::vector<datum_t> filter_states(std::vector<datum_t> &&batch);

  std::vector<std::unique_ptr<union_child_t>> children_;
  feed_type_t union_type_ = feed_type_t::not_feed;
  bool infinite_ = false;
  // Children's reads record no profile events: they go to a private trace that stays suspended.
  std::unique_ptr<profile::trace_t> coro_trace_;
  std::unique_ptr<profile::suspend_scope_t> coro_trace_suspension_;
  // The environment of every child read, interrupted only by the union's destruction.
  std::unique_ptr<env_t> coro_env_;
  // The limits of every child read: those of the union's first batch.
  std::optional<batchspec_t> coro_batchspec_;
  bool init_state_sent_ = false;
  size_t ready_states_expected_;
  unlimited_fifo_queue_t<std::function<void()>> read_requests_;
  calling_callback_t read_request_caller_;
  coro_pool_t<std::function<void()>> reader_pool_;
  // Children that are not exhausted.
  size_t active_ = 0;
  bool all_exhausted_ = false;
  promise_t<std::exception_ptr> child_error_;
  std::unique_ptr<cond_t> data_available_;
  std::deque<std::vector<datum_t>> queue_;
  auto_drainer_t drainer_;
};

}  // namespace ql

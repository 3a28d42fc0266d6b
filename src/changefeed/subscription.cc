// The batches of a subscription, its stop and its leaving the feed.

#include "changefeed/subscription.hpp"

#include <inttypes.h>

#include <cmath>
#include <string>

#include "auth/permission_error.hpp"
#include "changefeed/feed.hpp"
#include "changefeed/stream.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/datum_builder.hpp"
#include "datum/error.hpp"

namespace ql {
namespace changefeed {

namespace {

// An absent datum, null and false count as false; everything else, the number 0 included, counts
// as true. has() comes first, so an absent datum is never asked for its type.
bool is_truthy(const datum_t &d) {
  return d.has() && !(d.get_type() == datum_t::R_NULL ||
                      (d.get_type() == datum_t::R_BOOL && !d.as_bool()));
}

// Beyond any wait a query lasts: the bound the interval is clamped to before it is made an integer.
constexpr double max_interval_ms = 1e15;

}  // namespace

// A numeric squash both turns squashing on and sets the interval in seconds: 0.5 gives 500 ms,
// while plain true squashes with interval 0.
subscription_t::subscription_t(query_context_t *query_context, auth::user_context_t user_context, feed_t *feed,
                               configured_limits_t limits, const datum_t &squash, bool include_states,
                               bool include_types)
    : feed_(feed), limits_(limits), squash_(is_truthy(squash)), include_states_(include_states),
      include_types_(include_types),
      squash_interval_(squash.has() && squash.get_type() == datum_t::R_NUM ? squash.as_num() : 0),
      query_context_(query_context), user_context_(std::move(user_context)) {
  guarantee(feed_ != nullptr);
}

subscription_t::~subscription_t() {}

// The error is stored before the wake, so the woken reader finds it. A later stop replaces an
// earlier error. With detach_t::YES, leave_feed skips unregistering and recheck_read does nothing.
void subscription_t::stop(std::exception_ptr exc, detach_t detach) {
  if (detach == detach_t::YES)
    feed_ = nullptr;
  exc_ = std::move(exc);
  wake_reader();
}

// Storing the error first makes a reader blocked in collect_batch leave its loop and rethrow.
// Clearing feed_ makes a second call skip unregister.
void subscription_t::leave_feed(const std::function<void()> &unregister) {
  exc_ = std::make_exception_ptr(datum_exc_t(base_exc_t::OP_FAILED, "Subscription destroyed (shutting down?)."));
  wake_reader();
  if (feed_ != nullptr) {
    unregister();
    feed_ = nullptr;
  }
}

// Leaves *self null; from here on the subscription lives as long as the stream.
counted_t<datum_stream_t> subscription_t::hand_to_stream(std::unique_ptr<subscription_t> *self, backtrace_id_t bt) {
  std::unique_ptr<subscription_t> owned = std::move(*self);
  return make_counted<stream_t<subscription_t>>(std::move(owned), bt);
}

// Overwrites a "type" field the document already has.
datum_t subscription_t::add_type(datum_t doc, change_type_t type) const {
  if (!include_types_)
    return doc;
  object_builder_t builder(doc);
  builder.overwrite("type", change_type_name(type));
  return std::move(builder).to_datum();
}

// cond_ points at a local of collect_batch, so it is cleared before the pulse: a second wake then
// does nothing, and the reader can check that it was woken from here.
void subscription_t::wake_reader() {
  if (cond_ != nullptr) {
    cond_t *c = cond_;
    cond_ = nullptr;
    c->pulse();
  }
}

void subscription_t::wake_interval_waiter() {
  if (queue_nearly_full_cond_ != nullptr) {
    cond_t *c = queue_nearly_full_cond_;
    queue_nearly_full_cond_ = nullptr;
    c->pulse();
  }
}

int64_t subscription_t::squash_interval_ms() const {
  const double ms = squash_interval_ * 1000;
  // Written as a negation so that NaN also gives 0, as negative values do.
  if (!(ms > 0))
    return 0;
  return static_cast<int64_t>(std::min(ms, max_interval_ms));
}

// Failures become the stored error instead of being thrown, so the caller can still return its
// batch. detach_t::NO keeps feed_ set, so leave_feed still unregisters.
void subscription_t::recheck_read() {
  if (feed_ == nullptr || query_context_ == nullptr)
    return;
  try {
    feed_->check_read(query_context_, user_context_);
  } catch (const auth::permission_error_t &e) {
    const std::string what = e.what();
    stop(std::make_exception_ptr(
             datum_exc_t(base_exc_t::PERMISSION_ERROR, what.empty() ? std::string("Unknown exception") : what)),
         detach_t::NO);
  } catch (const std::runtime_error &e) {
    // The table is gone.
    stop(std::make_exception_ptr(datum_exc_t(base_exc_t::OP_FAILED, e.what())), detach_t::NO);
  }
}

std::vector<datum_t> subscription_t::collect_batch(batcher_t *batcher, return_empty_normal_batches_t return_empty,
                                                   const signal_t *interruptor) {
  // One reader at a time: cond_ has room for a single waiter.
  guarantee(cond_ == nullptr);
  auto_drainer_t::lock_t lock(own_drainer());
  std::vector<datum_t> ret;
  const bool first = batcher->get_batch_type() == batch_type_t::NORMAL_FIRST;
  // Leftovers of a full batch go out without another interval: with squash 2, a reader that just
  // got a full batch and still has documents queued does not wait two seconds.
  const bool waits =
      !exc_ && skipped_ == 0 && (!has_el() || (!batch_was_full_ && squash_interval_ms() > 0));
  if (waits) {
    std::unique_ptr<signal_timer_t> timeout;
    // A first batch gets a timeout of 0, so an empty queue yields an empty batch rather than a
    // block.
    if (first) {
      timeout = std::make_unique<signal_timer_t>(0);
    } else if (return_empty == return_empty_normal_batches_t::YES) {
      timeout = std::make_unique<signal_timer_t>(batcher->time_left() / 1000);
    }
    if (squash_interval_ms() > 0 && !first) {
      signal_timer_t interval(squash_interval_ms());
      wait_any_t interval_or_interrupt(interruptor, &interval);
      cond_t nearly_full;
      queue_nearly_full_cond_ = &nearly_full;
      try {
        wait_interruptible(&nearly_full, &interval_or_interrupt);
      } catch (const interrupted_exc_t &) {
        // The condition is about to go out of scope, so the pointer must not outlive it. Expiry of
        // the interval is the normal way on; only a real interruption is rethrown.
        queue_nearly_full_cond_ = nullptr;
        if (!interval.is_pulsed())
          throw;
      }
      if (queue_nearly_full_cond_ != nullptr)
        sanity_check_failed(__FILE__, __LINE__, "queue_nearly_full_cond == 0");
    }
    replay_queued_changes();
    // Replaying may leave nothing to hand out, so a wake alone does not end the wait.
    while (!has_el() && !exc_ && skipped_ == 0) {
      cond_t wake;
      cond_ = &wake;
      try {
        if (timeout != nullptr) {
          wait_any_t interrupt_or_timeout(interruptor, timeout.get());
          wait_interruptible(&wake, &interrupt_or_timeout);
        } else {
          wait_interruptible(&wake, interruptor);
        }
      } catch (const interrupted_exc_t &) {
        cond_ = nullptr;
        // A timeout returns the empty batch, without the read check below; any other interruption
        // propagates.
        if (timeout == nullptr || !timeout->is_pulsed())
          throw;
        if (ret.size() != 0)
          sanity_check_failed(__FILE__, __LINE__, "ret.size() == 0");
        return ret;
      }
      if (cond_ != nullptr)
        sanity_check_failed(__FILE__, __LINE__, "cond == 0");
      replay_queued_changes();
    }
  }
  // A stored error takes precedence over both the overflow report and documents still queued.
  if (exc_)
    std::rethrow_exception(exc_);
  // The report is a batch of its own: after 3 skipped elements it holds one error document, and
  // whatever is queued waits for the next call.
  if (skipped_ > 0) {
    object_builder_t builder;
    builder.overwrite(
        "error", datum_t(strprintf("Changefeed cache over array size limit, skipped %zu elements.", skipped_).c_str()));
    ret.push_back(std::move(builder).to_datum());
    skipped_ = 0;
  } else {
    if (!has_el())
      sanity_check_failed(__FILE__, __LINE__, "false");
    while (has_el() && !batcher->batch_is_full(true)) {
      datum_t el = take_queued();
      batcher->note_el(el);
      ret.push_back(std::move(el));
    }
    batch_was_full_ = batcher->should_send_batch();
  }
  // A lost right to read stops the subscription: the batch already collected still goes out, and the next call
  // fails with the error.
  recheck_read();
  if (ret.size() == 0)
    sanity_check_failed(__FILE__, __LINE__, "ret.size() != 0");
  return ret;
}

}  // namespace changefeed
}  // namespace ql

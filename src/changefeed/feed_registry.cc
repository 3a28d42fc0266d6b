// The registry of a server's feeds: finding or building a table's feed, the subscription of a spec's kind, its
// start, the one retry after a start without stamps, and the feeds' leaving.

#include "changefeed/feed_registry.hpp"

#include "changefeed/feed_subs.hpp"
#include "changefeed/limit_sub.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "datum/error.hpp"
#include "query/changefeed/bounds.hpp"
#include "query/datum_stream.hpp"
#include "query/env.hpp"
#include "runtime/thread_pool.hpp"

namespace ql {
namespace changefeed {

// The thread that runs this becomes the home thread, on which feeds are later built, taken out and
// deleted.
feed_registry_t::feed_registry_t(mailbox_manager_t *manager, table_access_source_t table_access_source,
                                 table_read_check_t read_check)
    : manager_(manager), table_access_source_(std::move(table_access_source)), read_check_(std::move(read_check)) {
  guarantee(manager_ != nullptr);
}

feed_registry_t::~feed_registry_t() {
  guarantee(get_thread_id() == home_thread());
  // Draining comes first: it waits for attempts holding a drainer lock and turns away new ones, so
  // no feed can be added while the map is emptied.
  drainer_.drain();
  std::vector<std::unique_ptr<real_feed_t>> left;
  {
    rwlock_acq_t acq(&feeds_lock_, access_t::write);
    while (!feeds_.empty()) left.push_back(erase_locked(feeds_.begin()));
  }
  // The feeds are ended and deleted outside the lock. Ending precedes deletion because the feed's
  // destructor insists on a subscription count of zero.
  for (std::unique_ptr<real_feed_t> &feed : left) {
    feed->end_subscriptions();
    feed.reset();
  }
}

// The feed is moved out before the entry is erased, as erasing would otherwise delete it. The
// caller decides when it dies, and the iterator is invalid afterwards.
std::unique_ptr<real_feed_t> feed_registry_t::erase_locked(std::map<uuid_u, entry_t>::iterator it) {
  std::unique_ptr<real_feed_t> feed = std::move(it->second.feed);
  feed->detach();
  feeds_.erase(it);
  return feed;
}

void feed_registry_t::check_spec(const streamspec_t &spec) {
  if (spec.include_offsets) {
    // Indexed by the position of the key kind in the spec's variant, so the order here must match
    // the variant's. Position 2, the limit kind, has no refusal; position 3 yields the point
    // message.
    static const char *const refusals[] = {"Cannot include offsets for range subs.",
                                           "Cannot include offsets for empty subs.", nullptr,
                                           "Cannot include offsets for point subs."};
    const char *refusal = refusals[spec.spec.index()];
    if (refusal != nullptr)
      throw datum_exc_t(base_exc_t::QUERY_LOGIC, refusal);
  }
  const size_t queue_size = spec.limits.changefeed_queue_size();
  // The bound itself is allowed: 1000000 passes and 1000001 is refused.
  if (queue_size > max_queue_size) {
    throw datum_exc_t(base_exc_t::QUERY_LOGIC,
                      strprintf("Illegal changefeed queue size `%zu`.  (Must be <= %zu.)", queue_size, max_queue_size));
  }
}

connection_subs_t::place_t feed_registry_t::take_place(env_t *env) {
  return env->query_subs != nullptr ? env->query_subs->take() : connection_subs_t::place_t();
}

// Must run on the thread the subscription is to live on, since the feed files it by its home
// thread.
std::unique_ptr<subscription_t> feed_registry_t::make_subscription(env_t *env, feed_t *feed, const streamspec_t &spec) {
  check_spec(spec);
  const sub_args_t args{env->get_query_context(), env->user_context, feed, spec.limits, spec.squash,
                        spec.include_states,      spec.include_types};
  return std::visit(
      [&](const auto &kind) -> std::unique_ptr<subscription_t> {
        // The visitor receives a const reference, so the type is stripped before it is compared.
        typedef std::decay_t<decltype(kind)> kind_t;
        if constexpr (std::is_same_v<kind_t, keyspec_t::range_t>) {
          return std::make_unique<range_sub_t>(args, env, kind);
        } else if constexpr (std::is_same_v<kind_t, keyspec_t::empty_t>) {
          return std::make_unique<empty_sub_t>(args);
        } else if constexpr (std::is_same_v<kind_t, keyspec_t::point_t>) {
          return std::make_unique<point_sub_t>(args, kind.key);
        } else {
          // Every kind not named above lands here, so a new key kind needs its own branch. Limit
          // subscriptions alone are told about offsets.
          return std::make_unique<limit_sub_t>(args, spec.include_offsets, kind);
        }
      },
      spec.spec);
}

counted_t<datum_stream_t> feed_registry_t::subscribe(env_t *env, const streamspec_t &spec, const uuid_u &table_id,
                                                     backtrace_id_t bt) {
  // Refused before a feed is built, so that none is left without subscriptions.
  check_spec(spec);
  // Held across both attempts: try_subscribe moves it into the subscription only after a
  // successful start, so a failed first attempt leaves it for the second.
  connection_subs_t::place_t place = take_place(env);
  uint64_t serial = 0;
  try {
    try {
      return try_subscribe(env, spec, table_id, bt, std::nullopt, &serial, &place);
    } catch (const base_exc_t &e) {
      if (e.get_type() != base_exc_t::OP_FAILED_RETRYABLE)
        throw;
    }
    // The shards changed under the feed: once more, on a fresh feed.
    try {
      // The serial goes in by value and is then overwritten. If feed 4 failed, it is replaced only
      // while 4 is still the table's feed; if another caller has already put feed 5 there, this
      // attempt joins it.
      return try_subscribe(env, spec, table_id, bt, serial, &serial, &place);
    } catch (const base_exc_t &e) {
      if (e.get_type() != base_exc_t::OP_FAILED_RETRYABLE)
        throw;
      // A second failure of this sort becomes a plain OP_FAILED, so there is no third attempt.
      throw datum_exc_t(base_exc_t::OP_FAILED, e.what());
    }
  } catch (const cannot_perform_query_exc_t &e) {
    throw datum_exc_t(base_exc_t::OP_FAILED,
                      strprintf("cannot subscribe to table `%s`: %s", spec.table_name.c_str(), e.what()));
  }
}

// Finds or builds the feed on the home thread, creates the subscription back on the caller's
// thread, then starts it there with the registry's lock released.
counted_t<datum_stream_t> feed_registry_t::try_subscribe(env_t *env, const streamspec_t &spec, const uuid_u &table_id,
                                                         backtrace_id_t bt, std::optional<uint64_t> failed_serial,
                                                         uint64_t *serial_out, connection_subs_t::place_t *place) {
  const threadnum_t caller = get_thread_id();
  std::unique_ptr<subscription_t> sub;
  raw_mailbox_t::address_t addr;
  {
    // Made before the thread switch, so that the query's interruption can be observed on the home
    // thread.
    cross_thread_signal_t interruptor(env->interruptor, home_thread());
    on_thread_t home(home_thread());
    // Deleted on the home thread, once the lock is released.
    std::unique_ptr<real_feed_t> replaced;
    auto_drainer_t::lock_t lock(&drainer_, auto_drainer_t::lock_t::throw_if_draining);
    rwlock_acq_t acq(&feeds_lock_, access_t::write);
    auto it = feeds_.find(table_id);
    // Comparing serials protects a newer feed of the same table, which must not be ended for its
    // predecessor's failure.
    if (it != feeds_.end() && failed_serial && it->second.serial == *failed_serial) {
      // The failed attempt's feed is still there for other subscriptions: they end with it.
      replaced = erase_locked(it);
      replaced->end_subscriptions();
      it = feeds_.end();
    }
    if (it == feeds_.end()) {
      // Building under the write lock keeps a second caller from making another feed for the
      // table. If anything throws before the emplace, the map is left without an entry.
      namespace_interface_access_t access = table_access_source_(table_id, &interruptor);
      // Capturing the registry is sound because its destructor deletes the feeds still in the map
      // before its members go.
      feed_t::read_check_t check = [this, table_id](query_context_t *qc, const auth::user_context_t &uc) {
        read_check_(table_id, qc, uc);
      };
      auto feed = std::make_unique<real_feed_t>(this, manager_, access.get(), table_id, std::move(check), &interruptor);
      it = feeds_.emplace(table_id, entry_t{std::move(feed), next_serial_++}).first;
    }
    *serial_out = it->second.serial;
    real_feed_t *feed = it->second.feed.get();
    // Copied while the lock protects the feed, because the start below uses it after the lock is
    // released.
    addr = feed->get_addr();
    {
      // Registered while the lock is held, so that the feed cannot go between being found and its subscription.
      on_thread_t back(caller);
      sub = make_subscription(env, feed, spec);
    }
  }
  // A second access is needed because the one above was obtained on the home thread, while this
  // one serves the caller's.
  namespace_interface_access_t access = table_access_source_(table_id, env->interruptor);
  // Kept as a plain pointer because the start takes ownership through &sub, which can no longer be
  // relied on afterwards.
  subscription_t *started = sub.get();
  counted_t<datum_stream_t> stream =
      started->start_on_table(env, spec.table_name, access.get(), addr, spec.maybe_src, &sub, bt);
  // The stream holds the subscription now.
  started->hold_place(std::move(*place));
  return stream;
}

// Hands ownership to the caller, or returns null when the table's entry is gone or belongs to a
// different feed. The given feed is detached either way.
std::unique_ptr<real_feed_t> feed_registry_t::take_out_feed(real_feed_t *feed) {
  guarantee(get_thread_id() == home_thread());
  rwlock_acq_t acq(&feeds_lock_, access_t::write);
  auto it = feeds_.find(feed->get_table_id());
  if (it == feeds_.end() || it->second.feed.get() != feed) {
    feed->detach();
    return nullptr;
  }
  return erase_locked(it);
}

void feed_registry_t::remove_feed_if_unused(real_feed_t *feed) {
  guarantee(get_thread_id() == home_thread());
  std::unique_ptr<real_feed_t> unused;
  {
    rwlock_acq_t acq(&feeds_lock_, access_t::write);
    auto it = feeds_.find(feed->get_table_id());
    // The count is tested again under the lock, since a subscription may have joined while this
    // call waited for it. The pointer comparison spares a successor feed.
    if (it != feeds_.end() && it->second.feed.get() == feed && feed->sub_count() == 0)
      unused = erase_locked(it);
  }
  unused.reset();
}

}  // namespace changefeed
}  // namespace ql

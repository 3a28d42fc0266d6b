// The subscriptions of a feed and the handing of applied messages to them.

#include "changefeed/feed.hpp"

#include "core/concurrency/pmap.hpp"
#include "datum/error.hpp"

namespace ql {
namespace changefeed {

// The empty and range sets get one slot per thread here, because a subscription's home thread is
// used directly as the index. Point sets are sized when their key is first registered, and limit
// subscriptions have no slots at all.
feed_t::feed_t(uuid_u table_id, read_check_t read_check)
    : table_id_(table_id), read_check_(std::move(read_check)), empty_subs_(get_thread_count()),
      range_subs_(get_thread_count()) {}

// A feed with a nil table id skips the check even when it has one.
void feed_t::check_read(query_context_t *query_context, const auth::user_context_t &user_context) const {
  if (read_check_ && !table_id_.is_nil())
    read_check_(query_context, user_context);
}

// Whoever deletes a feed must have detached it and seen every subscription counted off first;
// otherwise the process stops here.
feed_t::~feed_t() {
  guarantee(num_subs_ == 0);
  guarantee(detached_);
}

// Shared path of every registration. The count changes on the feed's home thread, while the
// insertion runs under the write lock of the one kind concerned.
template <class insert_fn_t>
void feed_t::register_sub_locked(rwlock_t *lock, const insert_fn_t &insert) {
  on_thread_t thread_switcher(home_thread());
  guarantee(!detached_);
  // Counted before the wait for the write lock, so that a test of sub_count() for zero already
  // sees the newcomer.
  ++num_subs_;
  auto_drainer_t::lock_t drainer_lock = lock_drainer();
  rwlock_acq_t acq(lock, access_t::write);
  insert();
}

// Shared path of every removal. The callback returns how many entries it erased, and zero means
// the subscription was no longer filed.
template <class erase_fn_t>
void feed_t::unregister_sub_locked(rwlock_t *lock, const erase_fn_t &erase) {
  on_thread_t thread_switcher(home_thread());
  size_t erased;
  {
    // Both locks end with this block, before remove_feed_if_unused may delete the feed: a drainer
    // waits for its outstanding locks, so one still held here would block that deletion.
    auto_drainer_t::lock_t drainer_lock = lock_drainer();
    rwlock_acq_t acq(lock, access_t::write);
    erased = erase();
  }
  if (erased == 0) {
    // Cleared already by stop_all_subs.
    guarantee(detached_);
    // stop_all_subs has also taken this subscription off num_subs_, so counting it down here would
    // do so twice.
    return;
  }
  guarantee(num_subs_ > 0);
  // Must stay the last use of members, since the feed may be gone after the call. With two
  // subscriptions, the first removal leaves 1 and keeps the feed; the second reaches 0.
  if (--num_subs_ == 0)
    remove_feed_if_unused();
}

namespace {

// Files the subscription under its own home thread, where its messages are later handed over. A
// duplicate is fatal: the set would hold it once while num_subs_ counted it twice.
template <class sub_t>
void insert_into(std::vector<std::set<sub_t *>> *subs, sub_t *sub) {
  const bool inserted = (*subs)[sub->home_thread()].insert(sub).second;
  guarantee(inserted);
}

// Erases the subscription and, when none of the key's sets holds any, the key.
template <class key_t, class sub_t>
size_t erase_keyed(std::map<key_t, std::vector<std::set<sub_t *>>> *subs, const key_t &key, sub_t *sub) {
  auto it = subs->find(key);
  if (it == subs->end())
    return 0;
  // The result is kept before the key may be dropped. If a key has subscriptions on threads 0 and
  // 3, erasing the one on 0 returns 1 and leaves the key for the other.
  const size_t erased = it->second[sub->home_thread()].erase(sub);
  for (const auto &set : it->second) {
    if (!set.empty())
      return erased;
  }
  subs->erase(it);
  return erased;
}

}  // namespace

void feed_t::register_point_sub(point_sub_t *sub, const store_key_t &pkey) {
  register_sub_locked(&point_subs_lock_, [&]() {
    auto it = point_subs_.find(pkey);
    // The first subscription on a key creates a set for every thread, so later lookups can index
    // by thread without a bounds test.
    if (it == point_subs_.end())
      it = point_subs_.emplace(pkey, per_thread_t<point_sub_t>(get_thread_count())).first;
    insert_into(&it->second, sub);
  });
}

void feed_t::register_empty_sub(empty_sub_t *sub) {
  register_sub_locked(&empty_subs_lock_, [&]() { insert_into(&empty_subs_, sub); });
}

void feed_t::register_range_sub(range_sub_t *sub) {
  register_sub_locked(&range_subs_lock_, [&]() { insert_into(&range_subs_, sub); });
}

void feed_t::unregister_point_sub(point_sub_t *sub, const store_key_t &pkey) {
  unregister_sub_locked(&point_subs_lock_, [&]() { return erase_keyed(&point_subs_, pkey, sub); });
}

void feed_t::unregister_empty_sub(empty_sub_t *sub) {
  unregister_sub_locked(&empty_subs_lock_, [&]() { return empty_subs_[sub->home_thread()].erase(sub); });
}

void feed_t::unregister_range_sub(range_sub_t *sub) {
  unregister_sub_locked(&range_subs_lock_, [&]() { return range_subs_[sub->home_thread()].erase(sub); });
}

// The map holds one subscription per uuid, since a limit message carries just that uuid to find
// its receiver.
void feed_t::register_limit_sub(limit_sub_t *sub, const uuid_u &uuid) {
  register_sub_locked(&limit_subs_lock_, [&]() {
    const bool inserted = limit_subs_.emplace(uuid, sub).second;
    guarantee(inserted);
  });
}

void feed_t::unregister_limit_sub(limit_sub_t *sub, const uuid_u &uuid) {
  // Both values are read before unregister_sub_locked switches to the feed's home thread, so the
  // subscription is not read from there.
  const std::vector<raw_mailbox_t::address_t> addrs = sub->limit_stop_addrs();
  const std::optional<std::string> sindex = sub->index_name();
  unregister_sub_locked(&limit_subs_lock_, [&]() -> size_t {
    auto it = limit_subs_.find(uuid);
    // An entry already cleared returns here, before any stop request goes to the change servers.
    if (it == limit_subs_.end())
      return 0;
    stop_limit_managers(addrs, sindex, uuid);
    limit_subs_.erase(it);
    return 1;
  });
}

// pmap returns once every call has finished, so the callbacks may refer to the caller's locals and
// rely on locks the caller holds.
template <class fn_t>
void feed_t::on_each_thread(const std::vector<threadnum_t> &threads, const fn_t &fn) {
  pmap(static_cast<int64_t>(threads.size()), [&](int64_t i) {
    on_thread_t thread_switcher(threads[i]);
    fn(threads[i]);
  });
}

template <class sub_t, class fn_t>
void feed_t::visit_subs_per_thread(const per_thread_t<sub_t> &subs, const fn_t &fn) {
  // Threads with empty sets are left out, which spares a thread switch that would do nothing.
  std::vector<threadnum_t> threads;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (!subs[i].empty())
      threads.push_back(static_cast<threadnum_t>(i));
  }
  on_each_thread(threads, [&](threadnum_t thread) {
    for (sub_t *sub : subs[thread]) fn(sub);
  });
}

// Takes the kinds one after another, holding a single lock at a time. Within each, the
// subscriptions are stopped on their own threads, then subtracted from the count, then forgotten.
void feed_t::stop_all_subs(const auto_drainer_t::lock_t &lock) {
  guarantee(lock.has_lock());
  const std::exception_ptr exc =
      std::make_exception_ptr(datum_exc_t(base_exc_t::OP_FAILED, "Changefeed aborted (unavailable)."));
  const auto stop = [&](subscription_t *sub) { sub->stop(exc, detach_t::YES); };
  const auto count = [](const auto &per_thread) {
    int64_t n = 0;
    for (const auto &set : per_thread) n += static_cast<int64_t>(set.size());
    return n;
  };
  {
    rwlock_acq_t acq(&range_subs_lock_, access_t::write);
    visit_subs_per_thread(range_subs_, stop);
    // Subtracted before the sets are cleared, as the number comes from their sizes: two on thread
    // 0 and one on thread 3 take 3 off.
    num_subs_ -= count(range_subs_);
    for (auto &set : range_subs_) set.clear();
  }
  {
    rwlock_acq_t acq(&empty_subs_lock_, access_t::write);
    visit_subs_per_thread(empty_subs_, stop);
    num_subs_ -= count(empty_subs_);
    for (auto &set : empty_subs_) set.clear();
  }
  {
    rwlock_acq_t acq(&point_subs_lock_, access_t::write);
    for (const auto &pair : point_subs_) {
      visit_subs_per_thread(pair.second, stop);
      num_subs_ -= count(pair.second);
    }
    point_subs_.clear();
  }
  {
    rwlock_acq_t acq(&limit_subs_lock_, access_t::write);
    // This map is not split by thread, so the subscriptions are visited one by one, with a switch
    // to each one's home thread.
    for (const auto &pair : limit_subs_) {
      on_thread_t thread_switcher(pair.second->home_thread());
      stop(pair.second);
    }
    num_subs_ -= static_cast<int64_t>(limit_subs_.size());
    limit_subs_.clear();
  }
  guarantee(num_subs_ == 0);
}

namespace {

// The limit subscription a limit message names; none for other messages.
const uuid_u *limit_sub_named(const msg_t &msg) {
  // The returned pointer points into the message and is valid only as long as the message is.
  const auto &op = msg.op.as_variant();
  if (const auto *start = std::get_if<msg_t::limit_start_t>(&op))
    return &start->sub;
  if (const auto *change = std::get_if<msg_t::limit_change_t>(&op))
    return &change->sub;
  if (const auto *stop = std::get_if<msg_t::limit_stop_t>(&op))
    return &stop->sub;
  return nullptr;
}

}  // namespace

// Works out where a batch must go before any thread is visited. With a range subscription on
// thread 1 and a changed key watched on thread 3, the result is 1 and 3, in ascending order.
std::vector<threadnum_t> feed_t::threads_concerned(const std::vector<stamped_msg_t> &msgs) const {
  std::vector<bool> concerned(get_thread_count(), false);
  // Range subscriptions take every change, so their threads count whatever the batch holds.
  for (size_t i = 0; i < range_subs_.size(); ++i) concerned[i] = !range_subs_[i].empty();
  for (const stamped_msg_t &stamped : msgs) {
    if (const auto *change = std::get_if<msg_t::change_t>(&stamped.body.op.as_variant())) {
      auto it = point_subs_.find(change->pkey);
      if (it == point_subs_.end())
        continue;
      for (size_t i = 0; i < it->second.size(); ++i) {
        if (!it->second[i].empty())
          concerned[i] = true;
      }
    } else if (const uuid_u *uuid = limit_sub_named(stamped.body)) {
      auto it = limit_subs_.find(*uuid);
      if (it != limit_subs_.end())
        concerned[it->second->home_thread()] = true;
    }
  }
  std::vector<threadnum_t> threads;
  for (size_t i = 0; i < concerned.size(); ++i) {
    if (concerned[i])
      threads.push_back(static_cast<threadnum_t>(i));
  }
  return threads;
}

// Runs once per message on each concerned thread and touches just that thread's subscriptions, so
// none is called from a foreign thread.
void feed_t::apply_on_this_thread(const stamped_msg_t &stamped) {
  const threadnum_t thread = get_thread_id();
  const auto &op = stamped.body.op.as_variant();
  if (const auto *change = std::get_if<msg_t::change_t>(&op)) {
    for (range_sub_t *sub : range_subs_[thread]) sub->apply_change(stamped.server_id, stamped.stamp, *change);
    auto it = point_subs_.find(change->pkey);
    if (it == point_subs_.end())
      return;
    // A missing side becomes nullopt: an inserted row has no old value, a deleted one no new
    // value. A point subscription has no index value to pass along.
    const auto side = [](const datum_t &d) {
      return d.has() ? std::optional<indexed_datum_t>(indexed_datum_t(d, std::nullopt)) : std::nullopt;
    };
    for (point_sub_t *sub : it->second[thread]) {
      sub->queue_change(stamped.server_id, stamped.stamp, change->pkey, std::nullopt, side(change->old_val),
                        side(change->new_val));
    }
    return;
  }
  // A server's stop message names no subscription and ends here; apply_stamped_msgs deals with it
  // after the pass.
  const uuid_u *uuid = limit_sub_named(stamped.body);
  if (uuid == nullptr)
    return;
  auto it = limit_subs_.find(*uuid);
  // A subscription that went already, or one of another thread.
  if (it == limit_subs_.end() || it->second->home_thread() != thread)
    return;
  limit_sub_t *sub = it->second;
  if (const auto *start = std::get_if<msg_t::limit_start_t>(&op)) {
    sub->init(start->initial_items);
  } else if (const auto *limit_change = std::get_if<msg_t::limit_change_t>(&op)) {
    sub->take_limit_change(limit_change->old_key, limit_change->new_val);
  } else if (const auto *stop = std::get_if<msg_t::limit_stop_t>(&op)) {
    // The entry stays in limit_subs_, unlike in stop_all_subs, so unregister_limit_sub still finds
    // it and counts it off.
    sub->stop(std::make_exception_ptr(stop->exc), detach_t::NO);
  }
}

void feed_t::apply_stamped_msgs(const auto_drainer_t::lock_t &lock, const std::vector<stamped_msg_t> &msgs) {
  guarantee(lock.has_lock());
  {
    // Empty subscriptions get nothing.
    rwlock_acq_t range_acq(&range_subs_lock_, access_t::read);
    // All three read locks are held from choosing the threads to the end of the pass, so no
    // subscription joins or leaves in between.
    rwlock_acq_t point_acq(&point_subs_lock_, access_t::read);
    rwlock_acq_t limit_acq(&limit_subs_lock_, access_t::read);
    on_each_thread(threads_concerned(msgs), [&](threadnum_t) {
      for (const stamped_msg_t &stamped : msgs) apply_on_this_thread(stamped);
    });
  }
  // Later messages overwrite earlier ones: stamps 4 and 5 from one server and 9 from another leave
  // 5 and 9. This relies on each server's messages being in stamp order.
  std::map<uuid_u, uint64_t> last;
  for (const stamped_msg_t &stamped : msgs) {
    last[stamped.server_id] = stamped.stamp;
    // Handled after the read locks are released, because stop_all_subs takes the same locks for
    // writing.
    if (std::holds_alternative<msg_t::stop_t>(stamped.body.op.as_variant()))
      handle_server_stop();
  }
  // Recorded after the handing out, so a stamp seen in copy_applied_stamps belongs to a message
  // whose pass is over. Servers absent from the batch keep their earlier stamp.
  pmap(get_thread_count(), [&](int64_t i) {
    on_thread_t thread_switcher(static_cast<threadnum_t>(i));
    rwlock_acq_t acq(&stamps_.get()->lock, access_t::write);
    for (const auto &[server, stamp] : last) stamps_.get()->last[server] = stamp;
  });
}

// Reads the calling thread's own copy without a thread switch; the lock keeps out an update under
// way on that thread.
std::map<uuid_u, uint64_t> feed_t::copy_applied_stamps() {
  rwlock_acq_t acq(&stamps_.get()->lock, access_t::read);
  return stamps_.get()->last;
}

}  // namespace changefeed
}  // namespace ql

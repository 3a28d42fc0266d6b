#pragma once
// ql::changefeed::feed_t: the query side of one table's changefeeds on this server. It keeps the subscriptions of
// every kind, filed by the thread they live on (point subscriptions also by primary key, limit subscriptions by
// their uuid), hands each applied change to the subscriptions it concerns on their own threads, and each limit
// message to the limit subscription it names, records on every thread the last stamp applied from each
// change server, and stops every subscription when the feed is taken out of service.

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "changefeed/feed_subs.hpp"
#include "changefeed/limit_sub.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "query/changefeed/msg.hpp"

class query_context_t;
namespace auth {
class user_context_t;
}  // namespace auth

namespace ql {
namespace changefeed {

class feed_t : public home_thread_mixin_t {
 public:
  // Raises auth::permission_error_t when the user may not read the table, and the lookup's std::runtime_error when
  // the table is gone.
  typedef std::function<void(query_context_t *, const auth::user_context_t &)> read_check_t;

  // Without a read check, subscriptions are not checked after their batches.
  feed_t(uuid_u table_id, read_check_t read_check);
  virtual ~feed_t();
  feed_t(const feed_t &) = delete;
  feed_t &operator=(const feed_t &) = delete;

  // Registration and removal switch to the feed's home thread. No subscription joins a detached feed.
  void register_point_sub(point_sub_t *sub, const store_key_t &pkey);
  void register_empty_sub(empty_sub_t *sub);
  void register_range_sub(range_sub_t *sub);
  void unregister_point_sub(point_sub_t *sub, const store_key_t &pkey);
  void unregister_empty_sub(empty_sub_t *sub);
  void unregister_range_sub(range_sub_t *sub);
  void register_limit_sub(limit_sub_t *sub, const uuid_u &uuid);
  // First asks the change servers to drop the subscription's limit managers.
  void unregister_limit_sub(limit_sub_t *sub, const uuid_u &uuid);

  // On the calling thread: the last stamp applied from each change server.
  std::map<uuid_u, uint64_t> copy_applied_stamps();

  bool is_detached() const { return detached_; }
  int64_t sub_count() const { return num_subs_; }
  const uuid_u &get_table_id() const { return table_id_; }
  void check_read(query_context_t *query_context, const auth::user_context_t &user_context) const;

 protected:
  // Stops every subscription with "Changefeed aborted (unavailable)." and forgets them all.
  void stop_all_subs(const auto_drainer_t::lock_t &lock);
  // Hands the messages (each server's in stamp order, a stop only last) to the subscriptions they concern, in one
  // pass over the messages on each thread that has any of those subscriptions, then records on every thread the
  // last stamp of each server. A stop message stops the feed once the earlier messages are handed out.
  void apply_stamped_msgs(const auto_drainer_t::lock_t &lock, const std::vector<stamped_msg_t> &msgs);
  // A change server dropped the feed.
  virtual void handle_server_stop() = 0;
  // A lock on the feed's drainer, which must not be draining.
  virtual auto_drainer_t::lock_t lock_drainer() = 0;
  // The last subscription went.
  virtual void remove_feed_if_unused() = 0;
  // Asks each change server at the addresses to drop the limit managers of the subscription; a feed without change
  // servers has none.
  virtual void stop_limit_managers(const std::vector<raw_mailbox_t::address_t> &, const std::optional<std::string> &,
                                   const uuid_u &) {}

  bool detached_ = false;

 private:
  template <class sub_t>
  using per_thread_t = std::vector<std::set<sub_t *>>;
  struct stamps_t {
    rwlock_t lock;
    std::map<uuid_u, uint64_t> last;
  };

  template <class insert_fn_t>
  void register_sub_locked(rwlock_t *lock, const insert_fn_t &insert);
  template <class erase_fn_t>
  void unregister_sub_locked(rwlock_t *lock, const erase_fn_t &erase);
  // Calls the function on every subscription of the sets, on each subscription's thread, in parallel over the
  // threads that have any. The caller holds the kind's lock for writing.
  template <class sub_t, class fn_t>
  void visit_subs_per_thread(const per_thread_t<sub_t> &subs, const fn_t &fn);
  // Calls the function on each of the threads, in parallel.
  template <class fn_t>
  static void on_each_thread(const std::vector<threadnum_t> &threads, const fn_t &fn);
  // The threads whose subscriptions one of the messages concerns; the caller holds the kinds' locks for reading.
  std::vector<threadnum_t> threads_concerned(const std::vector<stamped_msg_t> &msgs) const;
  // Hands the message to the subscriptions it concerns that live on the calling thread; the caller holds the kinds'
  // locks for reading.
  void apply_on_this_thread(const stamped_msg_t &msg);

  int64_t num_subs_ = 0;
  const uuid_u table_id_;
  const read_check_t read_check_;
  std::map<store_key_t, per_thread_t<point_sub_t>> point_subs_;
  rwlock_t point_subs_lock_;
  per_thread_t<empty_sub_t> empty_subs_;
  rwlock_t empty_subs_lock_;
  per_thread_t<range_sub_t> range_subs_;
  rwlock_t range_subs_lock_;
  std::map<uuid_u, limit_sub_t *> limit_subs_;
  rwlock_t limit_subs_lock_;
  one_per_thread_t<stamps_t> stamps_;
};

}  // namespace changefeed
}  // namespace ql

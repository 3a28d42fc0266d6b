#pragma once
// ql::changefeed::feed_registry_t: the owner of this server's feeds of user tables, one per table at most. The first
// changefeed on a table builds the table's feed (which subscribes at every shard's change server); each `changes`
// gets a subscription of its kind on that feed, started on its own thread; the feed goes when its last
// subscription goes or when it fails. A start that finds no start stamps (the shards changed) is retried once on a
// fresh feed. What no subscription may be asked for (see check_spec), and a subscription beyond what the query's
// connection may hold, is refused before any feed is built.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>

#include "changefeed/real_feed.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "query/changefeed/connection_subs.hpp"
#include "query/changefeed_streamspec.hpp"
#include "query/changefeed_subscriber.hpp"
#include "query/namespace_interface_access.hpp"

namespace ql {
namespace changefeed {

class subscription_t;

class feed_registry_t : public feed_owner_t, public table_subscriber_t, public home_thread_mixin_t {
 public:
  // The table's query interface on the calling thread; cannot_perform_query_exc_t when it cannot be had.
  typedef std::function<namespace_interface_access_t(const uuid_u &table_id, const signal_t *interruptor)>
      table_access_source_t;
  // The read check of the table's subscriptions after each batch.
  typedef std::function<void(const uuid_u &table_id, query_context_t *, const auth::user_context_t &)>
      table_read_check_t;

  // On the thread that becomes the home thread of every feed.
  feed_registry_t(mailbox_manager_t *manager, table_access_source_t table_access_source, table_read_check_t read_check);
  // Waits for the subscribe calls under way, then ends every feed left (their subscriptions end with "Changefeed
  // aborted (unavailable).").
  ~feed_registry_t() override;

  counted_t<datum_stream_t> subscribe(env_t *env, const streamspec_t &spec, const uuid_u &table_id,
                                      backtrace_id_t bt) override;

  std::unique_ptr<real_feed_t> take_out_feed(real_feed_t *feed) override;
  void remove_feed_if_unused(real_feed_t *feed) override;

  // The subscription of the stream's key kind on the feed. The spec's check comes first, so that a refused stream
  // leaves nothing on the feed.
  static std::unique_ptr<subscription_t> make_subscription(env_t *env, feed_t *feed, const streamspec_t &spec);
  // Refuses include_offsets for every key kind but limits (limit feeds take offsets), and a changefeed_queue_size
  // above max_queue_size: "Illegal changefeed queue size `%zu`.  (Must be <= 1000000.)".
  static void check_spec(const streamspec_t &spec);
  // A place among the subscriptions of the query's connection; none for a query of no connection.
  static connection_subs_t::place_t take_place(env_t *env);

 private:
  struct entry_t {
    std::unique_ptr<real_feed_t> feed;
    // Tells a feed from a later one of the same table.
    uint64_t serial;
  };

  // One attempt; `failed_serial` names the feed of a failed attempt, which this one replaces.
  // The started subscription takes the place.
  counted_t<datum_stream_t> try_subscribe(env_t *env, const streamspec_t &spec, const uuid_u &table_id,
                                          backtrace_id_t bt, std::optional<uint64_t> failed_serial,
                                          uint64_t *serial_out, connection_subs_t::place_t *place);
  // Takes the entry's feed out of the map, detached; the caller holds the lock for writing.
  std::unique_ptr<real_feed_t> erase_locked(std::map<uuid_u, entry_t>::iterator it);

  mailbox_manager_t *const manager_;
  const table_access_source_t table_access_source_;
  const table_read_check_t read_check_;
  std::map<uuid_u, entry_t> feeds_;
  rwlock_t feeds_lock_;
  uint64_t next_serial_ = 0;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql

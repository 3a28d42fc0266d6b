#pragma once
// ql::changefeed::artificial_t: the changefeed source of a system table. A system table has no shards and no change
// servers; its backend finds its changes itself and hands each to deliver_to_all, which stamps it with the source's
// own id and applies it at once to the subscriptions of the source's one feed. subscribe starts a changefeed on the
// table from the rows the backend read for it. Feeds of system tables never squash.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "changefeed/feed.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "query/changefeed_streamspec.hpp"

namespace ql {

class datum_stream_t;
class env_t;

namespace changefeed {

class artificial_t;

// The feed of a system table: messages come by direct call; a stop ends every subscription and leaves the feed in
// place for later ones.
class artificial_feed_t : public feed_t {
 public:
  explicit artificial_feed_t(artificial_t *parent);
  // Waits for the deliveries under way. No subscription may be left.
  ~artificial_feed_t() override;

  // Applies one stamped message.
  void apply(const uuid_u &source, uint64_t stamp, const msg_t &msg);

 private:
  void handle_server_stop() override;
  auto_drainer_t::lock_t lock_drainer() override { return drainer_.lock(); }
  void remove_feed_if_unused() override;

  artificial_t *const parent_;
  auto_drainer_t drainer_;
};

class artificial_t : public home_thread_mixin_t {
 public:
  artificial_t();
  // No subscription may be left.
  virtual ~artificial_t();
  artificial_t(const artificial_t &) = delete;
  artificial_t &operator=(const artificial_t &) = delete;

  // A change (old and new value of one row, at least one of them present) or a stop, applied to the subscriptions
  // before it returns; the messages of one source are applied one at a time in stamp order. On the home thread.
  void deliver_to_all(const msg_t &msg);

  // A changefeed on the table, started from the rows the backend read for it (their primary-key field is named
  // `primary_key_name`). Limit changefeeds must have been refused before.
  counted_t<datum_stream_t> subscribe(env_t *env, const streamspec_t &spec, const std::string &primary_key_name,
                                      const std::vector<datum_t> &initial_values, backtrace_id_t bt);

  // Whether the feed has no subscription. On the home thread.
  bool can_be_removed() const { return feed_->sub_count() == 0; }

  // The feed ran out of subscriptions (or was stopped). On the home thread.
  virtual void on_last_subscription_gone() = 0;

 private:
  rwlock_t lock_;
  uint64_t stamp_ = 0;
  const uuid_u uuid_;
  std::unique_ptr<artificial_feed_t> feed_;
};

}  // namespace changefeed
}  // namespace ql

#pragma once
// ql::changefeed::real_feed_t: the feed of a user table. It subscribes at the change server of every shard of the
// table, receives their stamped messages in its mailbox (only from the servers it subscribed at), applies each
// server's messages strictly in stamp order, and when a server drops it, a server's peer goes away, or a server
// sends what no correct server sends (an unknown server id, a stamp applied already, a change without either value,
// more messages waiting than a feed keeps), it has its owner take it out of service and ends every subscription with
// "Changefeed aborted (unavailable).". The mailbox's handler only files a message; one applier at a time hands the
// messages whose stamps have come up to the subscriptions, in batches, so that however fast the messages come, the
// feed holds no more than one coroutine of its own besides those of the batch being handed out.

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "changefeed/feed.hpp"
#include "changefeed/server_queue.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "rpc/mailbox/typed.hpp"
#include "shard/namespace_interface.hpp"

namespace ql {
namespace changefeed {

class real_feed_t;

// What owns real feeds (one per table): it hands a failed feed back to be deleted, unless it replaced it already,
// and deletes a feed whose last subscription went.
class feed_owner_t {
 public:
  virtual ~feed_owner_t() {}
  // Marks the feed detached and gives up ownership of it when it still holds this very feed; null otherwise.
  virtual std::unique_ptr<real_feed_t> take_out_feed(real_feed_t *feed) = 0;
  // Deletes the feed when it still has no subscription.
  virtual void remove_feed_if_unused(real_feed_t *feed) = 0;
};

class real_feed_t : public feed_t {
 public:
  typedef mailbox_t<void(stamped_msg_t)> feed_mailbox_t;

  // Subscribes at every shard's change server through the table's query interface; the exceptions of that read
  // (interruption, routing failure) leave the constructor, with the feed detached.
  real_feed_t(feed_owner_t *owner, mailbox_manager_t *manager, namespace_interface_t *ns, uuid_u table_id,
              read_check_t read_check, const signal_t *interruptor);
  // Asks every change server to drop the feed, then waits for the message handlers and the watcher.
  ~real_feed_t() override;

  raw_mailbox_t::address_t get_addr() const { return mailbox_.get_address().addr; }
  // The ids of the change servers the feed subscribed at, with the next stamp each is expected to send.
  std::map<uuid_u, uint64_t> next_stamps();

  // Marks the feed detached; its owner does so when it takes the feed out of service.
  void detach() { detached_ = true; }
  // Ends every subscription with "Changefeed aborted (unavailable).", for an owner that replaces the feed.
  void end_subscriptions();

 private:
  void handle_server_stop() override;
  auto_drainer_t::lock_t lock_drainer() override { return drainer_.lock(); }
  void remove_feed_if_unused() override { owner_->remove_feed_if_unused(this); }
  void stop_limit_managers(const std::vector<raw_mailbox_t::address_t> &addrs,
                           const std::optional<std::string> &sindex, const uuid_u &uuid) override;

  void on_stamped_msg(const peer_id_t &sender, stamped_msg_t &&msg);
  // Files the message with its server's others, or ends the feed when the message is one no correct server sends.
  void file(const peer_id_t &sender, stamped_msg_t &&msg);
  // Unless an applier runs already, applies batches of the messages whose stamps have come up until none is left.
  void apply_ready();
  // The messages whose stamps have come up, at most max_batch, each server's in stamp order; a stop ends the batch.
  std::vector<stamped_msg_t> next_batch();
  // Drops the message with a log line and ends the feed.
  void fail(const char *what, const stamped_msg_t &msg);
  void watch_servers(auto_drainer_t::lock_t lock);

  // The most messages one batch hands out.
  static constexpr size_t max_batch = 256;

  feed_owner_t *const owner_;
  mailbox_manager_t *const manager_;
  feed_mailbox_t mailbox_;
  std::vector<raw_mailbox_t::address_t> server_stop_addrs_;
  // The peers of the change servers: the only senders whose messages are taken.
  std::set<peer_id_t> server_peers_;
  std::vector<std::unique_ptr<disconnect_watcher_t>> peer_watchers_;
  std::map<uuid_u, std::unique_ptr<server_queue_t>> queues_;
  // What came before the subscribe read named the servers, with its senders; filed once they are known.
  std::vector<std::pair<peer_id_t, stamped_msg_t>> early_;
  bool applying_ = false;
  cond_t queues_built_;
  cond_t stop_signal_;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql

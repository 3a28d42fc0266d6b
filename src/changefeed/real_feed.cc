// A user table's feed: its subscription at the change servers, the ordering and applying of their messages, and
// its end.

#include "changefeed/real_feed.hpp"

#include <inttypes.h>

#include <algorithm>

#include "auth/permissions.hpp"
#include "base/logger.hpp"
#include "core/concurrency/wait_any.hpp"
#include "runtime/coroutines.hpp"

namespace ql {
namespace changefeed {

// Carries messages from a table's change servers to the feed's subscriptions. The constructor
// subscribes and builds one queue per server, while messages that arrive before that are set aside
// in early_. Later ones go from on_stamped_msg() through file() into their server's queue, and
// apply_ready() hands out what next_batch() finds in order. Faults only pulse stop_signal_; the
// watcher coroutine waits on it and on the peers, takes the feed from its owner, ends the
// subscriptions and deletes the feed.
real_feed_t::real_feed_t(feed_owner_t *owner, mailbox_manager_t *manager, namespace_interface_t *ns, uuid_u table_id,
                         read_check_t read_check, const signal_t *interruptor)
    : feed_t(table_id, std::move(read_check)), owner_(owner), manager_(manager),
      mailbox_(manager, feed_mailbox_t::sender_function_t(
                            [this](const signal_t *, const peer_id_t &sender, const stamped_msg_t &msg) {
                              on_stamped_msg(sender, stamped_msg_t(msg));
                            })) {
  try {
    read_t read(changefeed_subscribe_t(get_addr(), region_t::universe()), profile_flag_t::DONT_PROFILE,
                read_mode_t::SINGLE);
    read_response_t response;
    // The feed reads nothing but the change servers' answers: a context that may read only.
    const auth::user_context_t read_only(auth::permissions_t(true, false, false, false));
    ns->read(read_only, read, &response, order_token_t(), interruptor);
    const auto *resp = std::get_if<changefeed_subscribe_response_t>(&response.response);
    guarantee(resp != nullptr);
    server_stop_addrs_.assign(resp->addrs.begin(), resp->addrs.end());
    for (const raw_mailbox_t::address_t &addr : server_stop_addrs_) {
      // One peer can hold several change servers; the set gives it a single watcher.
      if (server_peers_.insert(addr.get_peer()).second)
        peer_watchers_.push_back(std::make_unique<disconnect_watcher_t>(manager_, addr.get_peer()));
    }
    // The ids are a set: each server has one queue.
    for (const uuid_u &id : resp->servers) queues_.emplace(id, std::make_unique<server_queue_t>());
    queues_built_.pulse();
    if (!early_.empty()) {
      for (auto &[sender, msg] : early_) file(sender, std::move(msg));
      early_.clear();
      auto_drainer_t::lock_t applier_lock = drainer_.lock();
      coro_t::spawn_sometime([this, applier_lock]() { apply_ready(); });
    }
    auto_drainer_t::lock_t watcher_lock = drainer_.lock();
    // Started after the constructor has returned, so that a server already gone ends a feed its owner holds.
    coro_t::spawn_later_ordered([this, watcher_lock]() mutable { watch_servers(std::move(watcher_lock)); });
  } catch (...) {
    // A constructor that throws never reaches the destructor, so the flag is set here to have
    // on_stamped_msg() ignore what still arrives while the members are torn down.
    detached_ = true;
    throw;
  }
}

real_feed_t::~real_feed_t() {
  guarantee(sub_count() == 0);
  // Set before the drain: the drain signal wakes the watcher, which returns on seeing this flag
  // instead of asking the owner for a feed already being deleted.
  detached_ = true;
  if (queues_built_.is_pulsed()) {
    for (const raw_mailbox_t::address_t &addr : server_stop_addrs_) {
      mailbox_addr_t<void(changefeed_client_addr_t)> dest;
      dest.addr = addr;
      send_mailbox(manager_, dest, get_addr());
    }
  }
  drainer_.drain();
}

std::map<uuid_u, uint64_t> real_feed_t::next_stamps() {
  std::map<uuid_u, uint64_t> out;
  for (const auto &pair : queues_) out[pair.first] = pair.second->next();
  return out;
}

void real_feed_t::end_subscriptions() {
  auto_drainer_t::lock_t lock = drainer_.lock();
  stop_all_subs(lock);
}

void real_feed_t::stop_limit_managers(const std::vector<raw_mailbox_t::address_t> &addrs,
                                      const std::optional<std::string> &sindex, const uuid_u &uuid) {
  for (const raw_mailbox_t::address_t &addr : addrs) {
    mailbox_addr_t<void(changefeed_client_addr_t, std::optional<std::string>, uuid_u)> dest;
    dest.addr = addr;
    send_mailbox(manager_, dest, get_addr(), sindex, uuid);
  }
}

// Only signals, since watch_servers() does the ending in its own coroutine and the caller may be
// in the middle of handling a message. Several faults can report in turn, hence the pulse that
// tolerates a repeat.
void real_feed_t::handle_server_stop() { stop_signal_.pulse_if_not_already_pulsed(); }

void real_feed_t::fail(const char *what, const stamped_msg_t &msg) {
  logWRN("Changefeed of table %s: dropped a message from change server %s with stamp %" PRIu64
         " (%s); the feed's subscriptions end.",
         uuid_to_str(get_table_id()).c_str(), uuid_to_str(msg.server_id).c_str(), msg.stamp, what);
  handle_server_stop();
}

void real_feed_t::on_stamped_msg(const peer_id_t &sender, stamped_msg_t &&msg) {
  if (detached_ || stop_signal_.is_pulsed())
    return;
  if (!queues_built_.is_pulsed()) {
    // Until the servers are known, the bound that later holds for each queue holds for all early
    // messages together.
    if (early_.size() >= server_queue_t::max_waiting) {
      fail("too many messages wait to be applied", msg);
      return;
    }
    early_.emplace_back(sender, std::move(msg));
    return;
  }
  file(sender, std::move(msg));
  apply_ready();
}

void real_feed_t::file(const peer_id_t &sender, stamped_msg_t &&msg) {
  if (stop_signal_.is_pulsed())
    return;
  // A foreign peer loses just its message and the feed goes on, whereas a known peer that names an
  // unknown server id ends the feed.
  if (server_peers_.count(sender) == 0) {
    logWRN("Changefeed of table %s: dropped a message from peer %s, which holds none of its change servers.",
           uuid_to_str(get_table_id()).c_str(), uuid_to_str(sender.get_uuid()).c_str());
    return;
  }
  auto it = queues_.find(msg.server_id);
  if (it == queues_.end()) {
    fail("unknown change server", msg);
    return;
  }
  if (const auto *change = std::get_if<msg_t::change_t>(&msg.body.op.as_variant())) {
    // Without transformations range_sub_t::apply_change() guarantees at least one value, so such a
    // change would fail there instead of ending only this feed.
    if (!change->old_val.has() && !change->new_val.has()) {
      fail("a change without either value", msg);
      return;
    }
  }
  // push() may move msg away, so the id and stamp that fail() logs are kept, without the document
  // values.
  const stamped_msg_t copy_for_log{msg.server_id, msg.stamp, msg_t()};
  switch (it->second->push(std::move(msg))) {
    case server_queue_t::push_result_t::OLD_STAMP:
      fail("stamp applied or waiting already", copy_for_log);
      return;
    case server_queue_t::push_result_t::OVERFLOW:
      fail("too many messages wait to be applied", copy_for_log);
      return;
    case server_queue_t::push_result_t::ACCEPTED:
      return;
  }
}

std::vector<stamped_msg_t> real_feed_t::next_batch() {
  std::vector<stamped_msg_t> batch;
  if (queues_.empty())
    return batch;
  // Every server gets its share of a batch.
  const size_t share = std::max<size_t>(1, max_batch / queues_.size());
  // With three servers each gives at most 256 / 3 = 85 messages. Above 256 servers the quotient is
  // 0; raising it to 1 keeps the batch from coming out empty while messages are ready, which
  // apply_ready() would take as the end.
  for (auto &pair : queues_) {
    server_queue_t *queue = pair.second.get();
    for (size_t n = 0; n < share && queue->front_is_next(); ++n) {
      batch.push_back(queue->pop_next());
      if (std::holds_alternative<msg_t::stop_t>(batch.back().body.op.as_variant()))
        return batch;
    }
  }
  return batch;
}

void real_feed_t::apply_ready() {
  // Draining starts only once the feed is detached.
  if (applying_ || detached_)
    return;
  // Messages can be filed while a batch is being applied, and each calls apply_ready() again.
  // Those calls return at once and the loop below finds their messages in its next round; a second
  // applier could overtake the first and break the stamp order.
  applying_ = true;
  auto_drainer_t::lock_t lock(&drainer_);
  try {
    while (!detached_ && !stop_signal_.is_pulsed()) {
      const std::vector<stamped_msg_t> batch = next_batch();
      if (batch.empty())
        break;
      apply_stamped_msgs(lock, batch);
    }
  } catch (...) {
    // Left set, the flag would turn away every later call and nothing more would be applied.
    applying_ = false;
    throw;
  }
  applying_ = false;
}

void real_feed_t::watch_servers(auto_drainer_t::lock_t lock) {
  {
    // The inner block destroys this waiter before peer_watchers_.clear() frees the watchers it was
    // given.
    wait_any_t any(&stop_signal_, lock.get_drain_signal());
    for (const auto &watcher : peer_watchers_) any.add(watcher.get());
    any.wait_lazily_unordered();
  }
  peer_watchers_.clear();
  if (detached_)
    return;
  // From here this coroutine owns the feed, unless the owner had given it up before; then self is
  // null and the subscriptions must be gone already.
  std::unique_ptr<real_feed_t> self = owner_->take_out_feed(this);
  guarantee(detached_);
  if (self != nullptr)
    stop_all_subs(lock);
  guarantee(sub_count() == 0);
  lock.reset();
  // Deleting the feed waits for this coroutine's lock, released above; nothing of the feed is touched after.
  self.reset();
}

}  // namespace changefeed
}  // namespace ql

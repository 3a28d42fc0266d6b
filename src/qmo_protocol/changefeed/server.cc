// The change server of a store region: its clients, their stamps, the sending of changes and the dropping of
// clients.

#include "qmo_protocol/changefeed/server.hpp"

#include "arch/runtime/coroutines.hpp"
#include "concurrency/wait_any.hpp"
#include "logger.hpp"
#include "qmo_protocol/btree_store.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"

namespace ql {
namespace changefeed {

// Keeps the clients of a store region and sends them stamped messages. Registering a new client
// starts a watcher coroutine, which is the one place that erases the entry; a stop request merely
// pulses the client's condition to wake it. The client map is guarded by clients_lock_, and each
// message takes its number from the client's own counter. Where the store's stamp lock is needed
// too, it is taken before clients_lock_, and a broadcast sends its messages after leaving both.
server_t::server_t(mailbox_manager_t *manager, store_t *parent)
    : uuid_(generate_uuid()), manager_(manager), store_(parent),
      drop_client_mailbox_(std::make_unique<drop_client_mailbox_t>(
          manager, drop_client_mailbox_t::sender_function_t(
                       [this](const signal_t *interruptor, const peer_id_t &sender,
                              const changefeed_client_addr_t &addr) { on_stop_request(interruptor, sender, addr); }))) {
  guarantee(manager_ != nullptr);
}

server_t::~server_t() {
  guarantee(get_thread_id() == home_thread());
  // Waits for the requests being handled.
  drop_client_mailbox_.reset();
  // Every watcher wakes on the drain signal, stops its client and erases it.
  drainer_.drain();
  // Holds because each watcher keeps its drainer lock until it has erased its client, and the
  // drain waits for those locks.
  guarantee(clients_.empty());
}

void server_t::send_stamped(const changefeed_client_addr_t &addr, uint64_t stamp, const msg_t &msg) {
  mailbox_addr_t<void(stamped_msg_t)> dest;
  dest.addr = addr;
  send_mailbox(manager_, dest, stamped_msg_t{uuid_, stamp, msg});
}

void server_t::send_to_client(const auto_drainer_t::lock_t &keepalive, clients_t::iterator client,
                              const msg_t &msg) {
  keepalive.assert_is_holding(&drainer_);
  // Taken and incremented in one step: nothing else runs between them.
  const uint64_t stamp = client->second.stamp++;
  send_stamped(client->first, stamp, msg);
}

void server_t::register_client(const changefeed_client_addr_t &addr, const region_t &region,
                               const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  guarantee(get_thread_id() == home_thread());
  rwlock_in_line_t spot(&clients_lock_, access_t::write);
  spot.write_signal()->wait_lazily_unordered();
  // Creates the entry when the address is new; the null cond below is what tells a new client from
  // a known one. A known client keeps its stamp and its watcher and just gains a region.
  client_info_t *info = &clients_[addr];
  info->regions.push_back(region);
  if (info->cond == nullptr) {
    info->stamp = 0;
    info->cond = std::make_unique<cond_t>();
    const signal_t *stop = info->cond.get();
    // The watcher needs a lock of its own, since it goes on long after the caller's may be gone.
    auto_drainer_t::lock_t watcher_keepalive = keepalive;
    // Runs until its first wait; the entry's erase is the watcher's alone, so stop outlives the wait.
    coro_t::spawn_now_dangerously([this, stop, addr, watcher_keepalive]() mutable {
      watch_client(stop, addr, std::move(watcher_keepalive));
    });
  }
}

void server_t::watch_client(const signal_t *stop, changefeed_client_addr_t addr, auto_drainer_t::lock_t keepalive) {
  {
    // This scope ends before the erase below, so nothing is still waiting on stop when its
    // condition is destroyed with the entry.
    disconnect_watcher_t disconnected(manager_, addr.get_peer());
    wait_any_t any(&disconnected, stop, keepalive.get_drain_signal());
    any.wait_lazily_unordered();
  }
  rwlock_in_line_t spot(&clients_lock_, access_t::write);
  // Queues as a writer but sends the stop message as soon as reading is granted; the erase then
  // waits for full write access.
  spot.read_signal()->wait_lazily_unordered();
  auto it = clients_.find(addr);
  // The client must still be there, as no other code erases entries.
  guarantee(it != clients_.end());
  send_to_client(keepalive, it, msg_t(msg_t::stop_t()));
  spot.write_signal()->wait_lazily_unordered();
  const size_t erased = clients_.erase(addr);
  guarantee(erased == 1);
}

void server_t::on_stop_request(const signal_t *, const peer_id_t &sender, const changefeed_client_addr_t &addr) {
  // Only the client's own server may drop it.
  if (sender != addr.peer) {
    logWRN("A changefeed stop request from peer %s for a client of peer %s was dropped.",
           uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(addr.peer.get_uuid()).c_str());
    return;
  }
  // Keeps the drain from finishing while this request is handled.
  auto_drainer_t::lock_t keepalive = drainer_.lock();
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  auto it = clients_.find(addr);
  // The client may already be gone, and a repeated request may find the condition pulsed; both do
  // nothing. Reading access is enough, since the map itself is changed by the watcher.
  if (it != clients_.end())
    it->second.cond->pulse_if_not_already_pulsed();
}

std::optional<uint64_t> server_t::current_stamp(const changefeed_client_addr_t &addr,
                                                const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_in_line_t stamps;
  if (store_ != nullptr) {
    // Waiting here lets the writes ahead in line take their stamps first. The order, stamp lock
    // and then clients_lock_, is that of broadcast_change; reversing it in one of them could make
    // the two wait for each other.
    store_->enter_stamp_lock(&stamps, access_t::read);
    stamps.read_signal()->wait_lazily_unordered();
  }
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  auto it = clients_.find(addr);
  if (it == clients_.end())
    return std::nullopt;
  return it->second.stamp;
}

bool server_t::has_limit_managers(const std::optional<std::string> &, const auto_drainer_t::lock_t &keepalive) const {
  keepalive.assert_is_holding(const_cast<auto_drainer_t *>(&drainer_));
  return false;
}

void server_t::broadcast_change(msg_t &&msg, const store_key_t &key, rwlock_in_line_t *stamp_spot,
                                const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  if (stamp_spot != nullptr) {
    guarantee(store_ == nullptr || stamp_spot->lock() == &store_->stamp_lock);
    guarantee(stamp_spot->access() == access_t::write);
    stamp_spot->write_signal()->wait_lazily_unordered();
  }
  // Stamps are collected under the locks and used for sending after both are released.
  std::map<changefeed_client_addr_t, uint64_t> stamps;
  {
    rwlock_acq_t acq(&clients_lock_, access_t::read);
    for (auto &pair : clients_) {
      for (const region_t &region : pair.second.regions) {
        if (region_contains_key(region, key)) {
          // Counts up under a read lock, which works because the loop never waits and so no other
          // coroutine runs in between. A client at 7 gets this message as 7 and moves to 8.
          stamps[pair.first] = pair.second.stamp++;
          // One stamp per client, even if several of its regions hold the key; a second one would
          // leave a gap in the numbers it receives.
          break;
        }
      }
    }
  }
  if (stamp_spot != nullptr)
    stamp_spot->reset();
  for (const auto &pair : stamps) send_stamped(pair.first, pair.second, msg);
}

size_t server_t::client_count() {
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  return clients_.size();
}

}  // namespace changefeed
}  // namespace ql

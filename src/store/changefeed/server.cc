// The change server of a store region: its clients, their stamps, the sending of changes, the dropping of
// clients, and the limit managers of the clients' limit subscriptions.

#include "store/changefeed/server.hpp"

#include "base/containers/printf_buffer.hpp"
#include "base/logger.hpp"
#include "core/concurrency/wait_any.hpp"
#include "datum/error.hpp"
#include "rpc/mailbox/mailbox_manager.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_store.hpp"

namespace ql {
namespace changefeed {

// The handlers capture `this` and use the client map, its lock and the drainer. Those members are
// declared ahead of the two mailboxes, so they are already constructed when the first request can
// arrive.
server_t::server_t(mailbox_manager_t *manager, store_t *parent)
    : uuid_(generate_uuid()),
      manager_(manager),
      store_(parent),
      drop_client_mailbox_(std::make_unique<drop_client_mailbox_t>(
          manager, drop_client_mailbox_t::sender_function_t(
                       [this](const signal_t *interruptor, const peer_id_t &sender,
                              const changefeed_client_addr_t &addr) { on_stop_request(interruptor, sender, addr); }))),
      drop_limit_mailbox_(std::make_unique<drop_limit_mailbox_t>(
          manager, drop_limit_mailbox_t::sender_function_t(
                       [this](const signal_t *, const peer_id_t &sender, const changefeed_client_addr_t &addr,
                              const std::optional<std::string> &sindex,
                              const uuid_u &uuid) { on_limit_stop_request(sender, addr, sindex, uuid); }))) {
  guarantee(manager_ != nullptr);
}

// The order matters. The stop handlers take locks on `drainer_`, so both mailboxes go before the
// drain. Each client's watcher holds a drainer lock until it has erased its entry, so a finished
// drain implies an empty map, which the last guarantee checks.
server_t::~server_t() {
  guarantee(get_thread_id() == home_thread());
  // Waits for the requests being handled.
  drop_limit_mailbox_.reset();
  drop_client_mailbox_.reset();
  // Every watcher wakes on the drain signal, stops its client and erases it.
  drainer_.drain();
  guarantee(clients_.empty());
}

// Needs no lock, since it works from a copied address and a stamp already taken. Stamps count per
// client within this server, so the message carries the server's uuid beside the number.
void server_t::send_stamped(const changefeed_client_addr_t &addr, uint64_t stamp, const msg_t &msg) {
  mailbox_addr_t<void(stamped_msg_t)> dest;
  dest.addr = addr;
  send_mailbox(manager_, dest, stamped_msg_t{uuid_, stamp, msg});
}

// The stamp is fixed before the send, so overlapping sends to one client still carry different
// numbers. With the counter at 4, this message carries 4 and the next one 5. The caller's hold on
// `clients_lock_` keeps the iterator valid during the send.
void server_t::send_to_client(const auto_drainer_t::lock_t &keepalive, clients_t::iterator client, const msg_t &msg) {
  keepalive.assert_is_holding(&drainer_);
  // Taken and incremented in one step: nothing else runs between them.
  const uint64_t stamp = client->second.stamp++;
  send_stamped(client->first, stamp, msg);
}

// May be called repeatedly for one address. The first call creates the entry and its watcher; a
// later one only appends a region, while the stamps run on and no second watcher starts.
void server_t::register_client(const changefeed_client_addr_t &addr, const region_t &region,
                               const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  guarantee(get_thread_id() == home_thread());
  rwlock_in_line_t spot(&clients_lock_, access_t::write);
  spot.write_signal()->wait_lazily_unordered();
  client_info_t *info = &clients_[addr];
  info->regions.push_back(region);
  // A null `cond` marks an entry that the lookup above has just created.
  if (info->cond == nullptr) {
    info->stamp = 0;
    info->cond = std::make_unique<cond_t>();
    const signal_t *stop = info->cond.get();
    // The watcher outlives this call, so it gets its own copy of the drainer lock. That copy makes
    // the destructor's drain wait until the client has been erased.
    auto_drainer_t::lock_t watcher_keepalive = keepalive;
    // Runs until its first wait; the entry's erase is the watcher's alone, so stop outlives the wait.
    coro_t::spawn_now_dangerously(
        [this, stop, addr, watcher_keepalive]() mutable { watch_client(stop, addr, std::move(watcher_keepalive)); });
  }
}

// The single place that removes a client, whichever of the three signals fired. `keepalive` lasts
// until the coroutine ends, after the erase, so the server cannot finish draining with an entry
// left.
void server_t::watch_client(const signal_t *stop, changefeed_client_addr_t addr, auto_drainer_t::lock_t keepalive) {
  {
    // The inner scope ends the subscriptions to the signals before the entry is erased, because
    // `stop` points to a condition that the entry owns.
    disconnect_watcher_t disconnected(manager_, addr.get_peer());
    wait_any_t any(&disconnected, stop, keepalive.get_drain_signal());
    any.wait_lazily_unordered();
  }
  // The spot queues for writing but first waits only for the read signal, which is enough to find
  // the client and stamp its stop message. Requests that come later queue behind it.
  rwlock_in_line_t spot(&clients_lock_, access_t::write);
  spot.read_signal()->wait_lazily_unordered();
  auto it = clients_.find(addr);
  guarantee(it != clients_.end());
  send_to_client(keepalive, it, msg_t(msg_t::stop_t()));
  // Readers ahead may still be walking `clients_` or using this entry, so the erase has to wait
  // until they have left.
  spot.write_signal()->wait_lazily_unordered();
  const size_t erased = clients_.erase(addr);
  guarantee(erased == 1);
}

// Only signals the watcher, which does the removal, so a read lock is enough. An address that is
// no longer a client is ignored.
void server_t::on_stop_request(const signal_t *, const peer_id_t &sender, const changefeed_client_addr_t &addr) {
  // Only the client's own server may drop it.
  if (sender != addr.peer) {
    logWRN("A changefeed stop request from peer %s for a client of peer %s was dropped.",
           uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(addr.peer.get_uuid()).c_str());
    return;
  }
  auto_drainer_t::lock_t keepalive = drainer_.lock();
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  auto it = clients_.find(addr);
  // A client may ask twice before its watcher has erased it, so the second request must not pulse
  // the condition again.
  if (it != clients_.end())
    it->second.cond->pulse_if_not_already_pulsed();
}

// Takes the store's stamp lock before `clients_lock_`, the same order as `broadcast_change`; the
// reverse order could deadlock with it. A client that has been sent stamps 0, 1 and 2 gets 3, a
// new one gets 0, and an unknown address gets no value instead of 0.
std::optional<uint64_t> server_t::current_stamp(const changefeed_client_addr_t &addr,
                                                const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_in_line_t stamps;
  if (store_ != nullptr) {
    store_->enter_stamp_lock(&stamps, access_t::read);
    stamps.read_signal()->wait_lazily_unordered();
  }
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  auto it = clients_.find(addr);
  if (it == clients_.end())
    return std::nullopt;
  return it->second.stamp;
}

// When the address is not a client the editor never runs: no manager is made, no message goes out,
// and the caller is not told. The lambda can capture by reference because `edit_limit_managers`
// runs it before returning.
void server_t::register_limit_client(const changefeed_client_addr_t &addr, const region_t &region,
                                     const std::string &table, const std::optional<uuid_u> &sindex_id,
                                     query_context_t *ctx, const global_optargs_t &optargs,
                                     const auth::user_context_t &user_context, const uuid_u &uuid,
                                     const keyspec_t::limit_t &spec, limit_order_t order,
                                     std::vector<item_t> &&initial_items, const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  edit_limit_managers(addr, spec.range.sindex, true,
                      [&](rwlock_in_line_t *clients_spot, rwlock_in_line_t *spot, limit_managers_t *managers) {
                        // Its first message takes the client's next stamp, before any change can be stamped for it.
                        auto manager = std::make_unique<limit_manager_t>(clients_spot, region, table, sindex_id, ctx,
                                                                         optargs, user_context, uuid, this, addr, spec,
                                                                         order, std::move(initial_items));
                        // Building the manager needs only the read signals. The append needs the
                        // write signal, since it may reallocate the vector while a visit ahead in
                        // line is iterating over it.
                        spot->write_signal()->wait_lazily_unordered();
                        managers->push_back(std::move(manager));
                      });
}

// The presence of a key is enough because `edit_limit_managers` erases a vector once it is empty.
// The locks are released on return, so the answer can be outdated by the time the caller uses it.
bool server_t::has_limit_managers(const std::optional<std::string> &sindex, const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_in_line_t clients_spot(&clients_lock_, access_t::read);
  clients_spot.read_signal()->wait_lazily_unordered();
  for (auto &pair : clients_) {
    rwlock_acq_t acq(pair.second.limit_managers_lock.get(), access_t::read);
    if (pair.second.limit_managers.count(sindex) != 0)
      return true;
  }
  return false;
}

// Locks are taken from the outside in: the client map, the client's managers, then the single
// manager. The two outer ones are held for reading, so the map and the vectors stay unchanged
// during the walk, while the write lock on the manager gives the visitor that manager alone. A
// null `pkey` visits managers whatever their key range.
void server_t::visit_limit_managers(const std::optional<std::string> &sindex, const std::optional<uuid_u> &sindex_id,
                                    const store_key_t *pkey, const limit_visitor_t &visitor,
                                    const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  rwlock_in_line_t clients_spot(&clients_lock_, access_t::read);
  clients_spot.read_signal()->wait_lazily_unordered();
  for (auto &pair : clients_) {
    rwlock_in_line_t limit_clients_spot(pair.second.limit_managers_lock.get(), access_t::read);
    limit_clients_spot.read_signal()->wait_lazily_unordered();
    auto found = pair.second.limit_managers.find(sindex);
    if (found == pair.second.limit_managers.end())
      continue;
    bool any_aborted = false;
    for (const std::unique_ptr<limit_manager_t> &lm : found->second) {
      guarantee(lm != nullptr);
      if (lm->is_aborted() || lm->get_drainer()->is_draining())
        continue;
      if (pkey != nullptr && !lm->key_range().contains_key(*pkey))
        continue;
      // Declared before the spot, so it is released after it. The manager's destructor waits for
      // this lock, which keeps the manager and the rwlock inside it alive until the spot has left
      // the line.
      auto_drainer_t::lock_t lm_keepalive = lm->get_drainer()->lock();
      rwlock_in_line_t manager_spot(lm->get_lock(), access_t::write);
      manager_spot.write_signal()->wait_lazily_unordered();
      try {
        // The name alone does not identify an index. If an index is dropped and another is created
        // under the same name, managers of the first are still filed there with the old id, and
        // the first visit with the new id aborts them.
        if (lm->get_sindex_id() == sindex_id) {
          visitor(&clients_spot, &limit_clients_spot, &manager_spot, lm.get());
        } else if (sindex) {
          throw exc_t(base_exc_t::OP_FAILED,
                      strprintf("The secondary index `%s` was replaced by a different one.", sindex->c_str()),
                      backtrace_id_t::empty());
        } else {
          // Reached only without an index name, so the check always fails here: a primary-key
          // visit and a primary-key manager are both expected to carry no index id.
          r_sanity_check(sindex != std::nullopt);
        }
      } catch (const exc_t &e) {
        // The error ends this one subscription and the loop goes on. The manager stays in the
        // vector for now, because the walk is iterating over it with only a read lock.
        lm->abort(e);
        any_aborted = true;
      }
    }
    // One coroutine per client is enough, however many of its managers failed, since it removes
    // every aborted one under the name. It must not be waited for here: it needs the write lock
    // that this walk is blocking. The address is copied because the coroutine may outlive the map
    // entry.
    if (any_aborted) {
      auto_drainer_t::lock_t removal_keepalive = drainer_.lock();
      const changefeed_client_addr_t addr = pair.first;
      // In line behind this walk: it takes the client's lock for writing once the walk has let it go.
      coro_t::spawn_now_dangerously([this, removal_keepalive, addr, sindex]() mutable {
        remove_aborted_limit_managers(std::move(removal_keepalive), addr, sindex);
      });
    }
  }
}

// A read lock on `clients_lock_` is enough, because the edit stays inside one client's entry,
// which has its own lock. The editor starts with the read signal only, so one that finds nothing
// to change never waits for the readers ahead.
void server_t::edit_limit_managers(const changefeed_client_addr_t &addr, const std::optional<std::string> &sindex,
                                   bool create, const limit_editor_t &edit) {
  rwlock_in_line_t clients_spot(&clients_lock_, access_t::read);
  clients_spot.read_signal()->wait_lazily_unordered();
  auto it = clients_.find(addr);
  if (it == clients_.end())
    return;
  rwlock_in_line_t spot(it->second.limit_managers_lock.get(), access_t::write);
  spot.read_signal()->wait_lazily_unordered();
  // Inserting into a `std::map` leaves existing iterators valid, so a visit ahead in line keeps
  // its place even though the write signal has not been waited for.
  auto found = create ? it->second.limit_managers.try_emplace(sindex).first : it->second.limit_managers.find(sindex);
  if (found == it->second.limit_managers.end())
    return;
  edit(&clients_spot, &spot, &found->second);
  // Keeps the rule that no empty vector stays filed. When a stop request removes the only manager
  // under a name, the key goes too. Emptying the vector required the write signal, so the
  // guarantee catches an editor that skipped that wait.
  if (found->second.empty()) {
    guarantee(spot.write_signal()->is_pulsed());
    it->second.limit_managers.erase(found);
  }
}

// Several visits may each have started a removal. The first to run takes all the managers aborted
// by then, and a later one may find none, or no vector at all.
void server_t::remove_aborted_limit_managers(auto_drainer_t::lock_t keepalive, changefeed_client_addr_t addr,
                                             std::optional<std::string> sindex) {
  // Declared outside the editor so that the managers outlive the locks taken in
  // `edit_limit_managers`. With the first and third of three aborted, those two move here and the
  // second stays filed.
  std::vector<std::unique_ptr<limit_manager_t>> doomed;
  edit_limit_managers(addr, sindex, false, [&](rwlock_in_line_t *, rwlock_in_line_t *spot, limit_managers_t *managers) {
    spot->write_signal()->wait_lazily_unordered();
    for (auto lm = managers->begin(); lm != managers->end();) {
      if ((*lm)->is_aborted()) {
        doomed.push_back(std::move(*lm));
        lm = managers->erase(lm);
      } else {
        ++lm;
      }
    }
  });
  // Each waits for its own work here, with no lock held.
  doomed.clear();
  // Released last, because the managers hold a pointer to this server while they are being
  // destroyed.
  keepalive.reset();
}

void server_t::on_limit_stop_request(const peer_id_t &sender, const changefeed_client_addr_t &addr,
                                     const std::optional<std::string> &sindex, const uuid_u &uuid) {
  // Only the client's own server may end its subscriptions.
  if (sender != addr.peer) {
    logWRN("A limit changefeed stop request from peer %s for a client of peer %s was dropped.",
           uuid_to_str(sender.get_uuid()).c_str(), uuid_to_str(addr.peer.get_uuid()).c_str());
    return;
  }
  // Outlives the block below, so the manager is destroyed after the locks and the drainer lock are
  // gone. The server still exists then, since its destructor waits for the handlers of this
  // mailbox first.
  std::unique_ptr<limit_manager_t> removed;
  {
    auto_drainer_t::lock_t keepalive = drainer_.lock();
    edit_limit_managers(addr, sindex, false,
                        [&](rwlock_in_line_t *, rwlock_in_line_t *spot, limit_managers_t *managers) {
                          for (auto lm = managers->begin(); lm != managers->end(); ++lm) {
                            guarantee(*lm != nullptr);
                            // Aborted managers are passed over, as `remove_aborted_limit_managers`
                            // takes them out. A uuid that matches nothing changes nothing.
                            if (!(*lm)->is_aborted() && (*lm)->get_uuid() == uuid) {
                              // The iterator survives this wait: the spot already holds its read
                              // signal, so no writer is ahead of it, and later ones queue behind.
                              spot->write_signal()->wait_lazily_unordered();
                              removed = std::move(*lm);
                              managers->erase(lm);
                              return;
                            }
                          }
                        });
  }
  // Waits for the manager's work with no lock held; it sends nothing more.
  removed.reset();
}

// An `exc_t` thrown by `fn` passes through the visitor to `visit_limit_managers`, which aborts
// that manager.
server_t::limit_visitor_t server_t::hook(std::function<void(rwlock_in_line_t *, limit_manager_t *)> fn,
                                         bool keep_alive) {
  return [fn = std::move(fn), keep_alive](rwlock_in_line_t *clients_spot, rwlock_in_line_t *limit_clients_spot,
                                          rwlock_in_line_t *manager_spot, limit_manager_t *lm) {
    guarantee(clients_spot->read_signal()->is_pulsed());
    guarantee(limit_clients_spot->read_signal()->is_pulsed());
    if (!keep_alive) {
      fn(manager_spot, lm);
      return;
    }
    if (lm->get_drainer()->is_draining())
      return;
    auto_drainer_t::lock_t lm_keepalive = lm->get_drainer()->lock();
    fn(manager_spot, lm);
  };
}

// Takes no lock on `clients_lock_`, because the managers send while their caller holds a read spot
// on it. Queuing for a second one could deadlock: with a watcher waiting to write, the new spot
// would wait for the watcher, and the watcher for the first spot. The held spot is also why the
// client must be found.
void server_t::send_to_limit_client(const changefeed_client_addr_t &addr, msg_t &&msg) {
  auto_drainer_t::lock_t keepalive = drainer_.lock();
  auto it = clients_.find(addr);
  guarantee(it != clients_.end());
  send_to_client(keepalive, it, msg);
}

// Works in two phases: it takes all stamps under the locks, then sends with none held, so slow
// sends do not hold up other writes. Writers stamp in the order of their places on the stamp lock.
// With a null `stamp_spot` that ordering step is left out.
void server_t::broadcast_change(msg_t &&msg, const store_key_t &key, rwlock_in_line_t *stamp_spot,
                                const auto_drainer_t::lock_t &keepalive) {
  keepalive.assert_is_holding(&drainer_);
  if (stamp_spot != nullptr) {
    guarantee(store_ == nullptr || stamp_spot->lock() == &store_->stamp_lock);
    guarantee(stamp_spot->access() == access_t::write);
    stamp_spot->write_signal()->wait_lazily_unordered();
  }
  // Holds copies of the addresses, since an entry may be erased once the client lock is released.
  std::map<changefeed_client_addr_t, uint64_t> stamps;
  {
    rwlock_acq_t acq(&clients_lock_, access_t::read);
    for (auto &pair : clients_) {
      for (const region_t &region : pair.second.regions) {
        if (region_contains_key(region, key)) {
          stamps[pair.first] = pair.second.stamp++;
          // Overlapping regions must not use up two stamps for one change. If two of a client's
          // regions hold the key and its counter is 7, it gets one message with 7 and the counter
          // becomes 8. A client without a matching region keeps its counter, so its sequence shows
          // no gap.
          break;
        }
      }
    }
  }
  if (stamp_spot != nullptr)
    stamp_spot->reset();
  for (const auto &pair : stamps) send_stamped(pair.first, pair.second, msg);
}

// A client that has asked to stop is still counted until its watcher has erased it.
size_t server_t::client_count() {
  rwlock_acq_t acq(&clients_lock_, access_t::read);
  return clients_.size();
}

}  // namespace changefeed
}  // namespace ql

/*
 * Callers reach the value through a shared root view whose calls go straight to the manager: a
 * join bumps the local version, publishes and spawns one send per peer, while the two syncs
 * register a waiter, send a query and block. Incoming messages come in through on_message, which
 * picks a handler by message code; that handler either updates the value and wakes waiters or
 * sends a reply. Waiters are pointers to objects on the blocked coroutine's stack, kept in maps by
 * query id or by peer. Sends of every kind share one small semaphore. Lookups and updates of the
 * maps rely on running on the home thread, as there is no lock around them.
 */
#pragma once
// Keeps one cluster-wide join-semilattice value the same on every server. A local change is joined here and sent,
// as the change alone, to every connected peer (this process's loopback connection included), which joins it into
// its copy; a newly connected peer is sent the whole value once. Each server numbers its local changes, so that a
// caller can wait until a peer's changes have arrived here (sync_from) or this server's have arrived there
// (sync_to). All state lives on the home thread, the constructing one; messages are parsed on the thread they
// arrive on and handled in coroutines that move to the home thread.

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>

#include "base/logger.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/one_per_thread.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/publisher.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/watchable_map.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/message_writer.hpp"
#include "rpc/semilattice/semilattice_message.hpp"
#include "rpc/semilattice/sync_failed.hpp"
#include "rpc/semilattice/view.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/threading.hpp"

// The join must be idempotent and indifferent to order: the loopback connection brings each local
// change back to the value that already has it, and a new peer may receive one change both inside
// the whole value and by itself.
template <class metadata_t>
class semilattice_manager_t : public cluster_message_handler_t, public home_thread_mixin_t {
 public:
  typedef connectivity_cluster_t::connection_t connection_t;

  // Before the cluster run exists: no connection may exist yet, so that every peer is first heard of here.
  semilattice_manager_t(connectivity_cluster_t *cluster, uint8_t tag, const metadata_t &initial)
      : cluster_message_handler_t(cluster, tag),
        root_view_(std::make_shared<root_view_t>(this)),
        metadata_(initial),
        semaphore_(max_sends),
        connection_subscription_(
            cluster->get_connections(),
            [this](const peer_id_t &peer, const connection_pair_t *value) { on_connection_change(peer, value); },
            initial_call_t::NO) {
    // The subscription makes no initial call, so a connection that already existed would never
    // enter peer_connections_ and would get neither the whole value nor later changes.
    guarantee(get_connectivity_cluster()->get_connections()->get_all().empty());
  }

  // The view is shared and can outlive the manager. Clearing the pointer turns a later use into a
  // guarantee failure instead of an access to freed memory.
  ~semilattice_manager_t() override {
    root_view_->parent = nullptr;
  }

  semilattice_manager_t(const semilattice_manager_t &) = delete;
  semilattice_manager_t &operator=(const semilattice_manager_t &) = delete;

  std::shared_ptr<semilattice_readwrite_view_t<metadata_t>> get_root_view() { return root_view_; }

 private:
  typedef std::pair<connection_t *, auto_drainer_t::lock_t> connection_pair_t;
  // Units shared by value sends, queries and replies; a fifth send waits until one of the four
  // finishes.
  static constexpr int64_t max_sends = 4;
  // The most sync-to queries of one peer that may wait here for its changes at a time. A peer's own syncs wait
  // one at a time each; more than this would only pile up coroutines on a peer's say-so.
  static constexpr size_t max_waiting_sync_to_answers = 1024;

  // Forwards without changing threads, so it has to be used on the manager's home thread.
  class root_view_t : public semilattice_readwrite_view_t<metadata_t> {
   public:
    explicit root_view_t(semilattice_manager_t *p) : parent(p) {}
    metadata_t get() override { return manager()->metadata_; }
    void sync_from(peer_id_t peer, const signal_t *interruptor) override { manager()->sync_from(peer, interruptor); }
    publisher_t *get_publisher() override { return &manager()->metadata_publisher_; }
    void join(const metadata_t &added) override { manager()->join_locally(added); }
    void sync_to(peer_id_t peer, const signal_t *interruptor) override { manager()->sync_to(peer, interruptor); }

    semilattice_manager_t *parent;

   private:
    semilattice_manager_t *manager() {
      guarantee(parent, "accessing `semilattice_manager_t` root view when cluster no longer exists");
      return parent;
    }
  };

  // Removes a waiter's entry whenever the waiting function is left.
  template <class map_t>
  class erase_on_exit_t {
   public:
    // Declare it after the object the entry points to. It is then destroyed first, and no handler
    // can find a pointer to an object that is gone. Nothing else may erase the entry, or the
    // stored iterator would dangle.
    erase_on_exit_t(map_t *map, typename map_t::iterator it) : map_(map), it_(it) {}
    ~erase_on_exit_t() { map_->erase(it_); }
    erase_on_exit_t(const erase_on_exit_t &) = delete;
    erase_on_exit_t &operator=(const erase_on_exit_t &) = delete;

   private:
    map_t *map_;
    typename map_t::iterator it_;
  };

  // Query ids come from counters that only go up, so a key already present means broken
  // bookkeeping and stops the process.
  template <class map_t, class value_t>
  static typename map_t::iterator insert_new(map_t *map, uint64_t key, value_t value) {
    auto iterator_and_is_new = map->insert(std::make_pair(key, value));
    guarantee(iterator_and_is_new.second, "value to be inserted already exists. don't do that.");
    return iterator_and_is_new.first;
  }

  // Holds a unit of the semaphore (taken in line, interruptibly when an interruptor is given) and sends.
  void send_with_unit(connection_t *conn, const auto_drainer_t::lock_t &keepalive,
                      std::function<void(write_message_t *)> append, const signal_t *interruptor = nullptr) {
    // The unit is given back when the function is left, also when the wait is interrupted or the
    // send throws.
    new_semaphore_in_line_t unit(&semaphore_, 1);
    if (interruptor != nullptr)
      wait_interruptible(unit.acquisition_signal(), interruptor);
    else
      unit.acquisition_signal()->wait_lazily_unordered();
    function_message_writer_t writer(std::move(append));
    get_connectivity_cluster()->send_message(conn, keepalive, get_tag(), &writer);
  }

  // Each coroutine owns a copy of the change and of the keepalive, since the caller's reference
  // and the map entry may be gone by the time it runs. The version is raised before anything is
  // sent, so the first local change travels as version 1.
  void join_locally(const metadata_t &added) {
    const uint64_t version = ++metadata_version_;
    semilattice_join(&metadata_, added);
    metadata_publisher_.publish();
    for (const auto &entry : peer_connections_) {
      coro_t::spawn_sometime([this, conn = entry.second.first, keepalive = entry.second.second, version, added,
                              drainer_lock = drainers_.get()->lock()]() {
        send_with_unit(conn, keepalive,
                       [&](write_message_t *wm) { write_semilattice_metadata(wm, added, version); });
      });
    }
  }

  void on_connection_change(const peer_id_t &peer, const connection_pair_t *value) {
    if (value == nullptr) {
      // Erasing the entry also drops the keepalive lock stored in it, which would otherwise hold
      // up the draining of the connection.
      peer_connections_.erase(peer);
      return;
    }
    // A further notice for a peer already listed keeps the first pair and does not send the whole
    // value again.
    if (!peer_connections_.insert(std::make_pair(peer, *value)).second)
      return;
    coro_t::spawn_sometime([this, conn = value->first, keepalive = value->second,
                            drainer_lock = drainers_.get()->lock()]() {
      // Taken before the wait for a unit. If this reads 7 and a local join makes it 8 during the
      // wait, the message holds change 8 but is labelled 7; the peer counts 8 as seen when that
      // change's own message arrives.
      const uint64_t version = metadata_version_;
      // The value as it is when written: never older than the version it carries.
      send_with_unit(conn, keepalive,
                     [&](write_message_t *wm) { write_semilattice_metadata(wm, metadata_, version); });
    });
  }

  // The stream is read completely before the coroutine is spawned, so the coroutine depends only
  // on the parsed message. It holds the keepalive for the connection and a lock on this thread's
  // drainer for the manager.
  void on_message(connection_t *conn, auto_drainer_t::lock_t keepalive, read_stream_t *stream) override {
    semilattice_message_t<metadata_t> message;
    if (read_semilattice_message(stream, &message) != archive_result_t::SUCCESS)
      throw fake_archive_exc_t();
    const threadnum_t arrived_on = get_thread_id();
    const peer_id_t sender = conn->get_peer_id();
    coro_t::spawn_sometime([this, conn, keepalive, sender, arrived_on, message = std::move(message),
                            drainer_lock = drainers_.get()->lock()]() {
      switch (message.code) {
        case semilattice_code_t::metadata:
          received_metadata(sender, message.value, message.version);
          break;
        case semilattice_code_t::sync_from_query:
          answer_sync_from(conn, keepalive, message.query_id, arrived_on);
          break;
        case semilattice_code_t::sync_from_reply:
          received_sync_from_reply(message.query_id, message.version);
          break;
        case semilattice_code_t::sync_to_query:
          answer_sync_to(conn, keepalive, drainer_lock, sender, message.query_id, message.version, arrived_on);
          break;
        case semilattice_code_t::sync_to_reply:
          received_sync_to_reply(message.query_id);
          break;
      }
    });
  }

  void received_metadata(const peer_id_t &sender, const metadata_t &value, uint64_t version) {
    on_thread_t home(home_thread());
    semilattice_join(&metadata_, value);
    metadata_publisher_.publish();
    auto it = last_versions_seen_.find(sender);
    if (it == last_versions_seen_.end())
      last_versions_seen_[sender] = version;
    else
      it->second = std::max(it->second, version);
    auto range = version_waiters_.equal_range(sender);
    // A message with version 7 wakes those waiting for 5 or 7 but not for 8. Entries are not
    // removed here; each waiter erases its own once it resumes, so one may be met again already
    // pulsed.
    for (auto w = range.first; w != range.second; ++w) {
      if (w->second.first <= version)
        w->second.second->pulse_if_not_already_pulsed();
    }
  }

  void answer_sync_from(connection_t *conn, const auto_drainer_t::lock_t &keepalive, uint64_t query_id,
                        threadnum_t arrived_on) {
    on_thread_t home(home_thread());
    // Read before queueing for a unit, so the asker is not made to wait for changes joined here
    // after its query was handled.
    const uint64_t version = metadata_version_;
    new_semaphore_in_line_t unit(&semaphore_, 1);
    unit.acquisition_signal()->wait_lazily_unordered();
    // The reply goes out on the thread the connection and keepalive came from. Destruction runs in
    // reverse, so the coroutine is back on the home thread when the semaphore unit is released.
    on_thread_t reply_thread(arrived_on);
    function_message_writer_t writer([&](write_message_t *wm) {
      write_semilattice_query(wm, semilattice_code_t::sync_from_reply, query_id, version);
    });
    get_connectivity_cluster()->send_message(conn, keepalive, get_tag(), &writer);
  }

  void answer_sync_to(connection_t *conn, const auto_drainer_t::lock_t &keepalive,
                      const auto_drainer_t::lock_t &drainer_lock, const peer_id_t &asker, uint64_t query_id,
                      uint64_t version, threadnum_t arrived_on) {
    // Both signals belong to the arrival thread, so the combined one is carried over to the home
    // thread before the switch. Waiting ends when either the connection or this manager drains.
    wait_any_t stop(keepalive.get_drain_signal(), drainer_lock.get_drain_signal());
    cross_thread_signal_t stop_at_home(&stop, home_thread());
    on_thread_t home(home_thread());
    size_t *waiting = &waiting_sync_to_answers_[asker];
    // With 1024 waiting, the next query gets no reply, and its asker stays blocked until it is
    // interrupted or the connection drains. The count is then nonzero, so the lookup above has not
    // left an empty entry behind.
    if (*waiting >= max_waiting_sync_to_answers) {
      logWRN("A peer has more sync_to() calls waiting than are allowed; one is not answered.");
      return;
    }
    ++*waiting;
    try {
      // No semaphore unit is held during this wait, so slow peers cannot use up the sends. Both
      // exceptions are swallowed so that the count below is always lowered.
      wait_for_version_from_peer(asker, version, &stop_at_home);
    } catch (const interrupted_exc_t &) {
    } catch (const sync_failed_exc_t &) {
    }
    // The map is node-based: the count stays where it is while others come and go.
    if (--*waiting == 0)
      waiting_sync_to_answers_.erase(asker);
    // The wait may have ended by failure, so the version is checked again: a reply is a promise
    // that the change has arrived.
    if (stop_at_home.is_pulsed() || !has_version_from(asker, version))
      return;
    new_semaphore_in_line_t unit(&semaphore_, 1);
    unit.acquisition_signal()->wait_lazily_unordered();
    on_thread_t reply_thread(arrived_on);
    function_message_writer_t writer(
        [&](write_message_t *wm) { write_semilattice_query(wm, semilattice_code_t::sync_to_reply, query_id); });
    get_connectivity_cluster()->send_message(conn, keepalive, get_tag(), &writer);
  }

  void received_sync_from_reply(uint64_t query_id, uint64_t version) {
    on_thread_t home(home_thread());
    // No entry means the caller has already left, for example through an interruption, and the
    // late reply is dropped.
    auto it = sync_from_waiters_.find(query_id);
    if (it == sync_from_waiters_.end())
      return;
    if (it->second->is_pulsed()) {
      logWRN("Got duplicate reply to a sync_from() call. TCP checksum failure?");
      return;
    }
    it->second->pulse(version);
  }

  void received_sync_to_reply(uint64_t query_id) {
    on_thread_t home(home_thread());
    auto it = sync_to_waiters_.find(query_id);
    if (it == sync_to_waiters_.end())
      return;
    if (it->second->is_pulsed()) {
      logWRN("Got duplicate reply to a sync_to() call. TCP checksum failure?");
      return;
    }
    it->second->pulse();
  }

  // The connection to `peer` on this thread, with its keepalive; throws sync_failed_exc_t when there is none.
  connection_t *connection_or_fail(const peer_id_t &peer, auto_drainer_t::lock_t *keepalive) {
    connection_t *conn = get_connectivity_cluster()->get_connection(peer, keepalive);
    if (conn == nullptr)
      throw sync_failed_exc_t();
    return conn;
  }

  // Works in two steps: ask the peer for its current version, then wait until that version has
  // arrived here. If the reply says 12 and 10 is the latest seen, the call blocks until a metadata
  // message with 12 or more is handled.
  void sync_from(const peer_id_t &peer, const signal_t *interruptor) {
    auto_drainer_t::lock_t keepalive;
    connection_t *conn = connection_or_fail(peer, &keepalive);
    const uint64_t query_id = next_sync_from_query_id_++;
    promise_t<uint64_t> reply;
    // Registered before the query is sent, because the reply may be handled before the send
    // returns.
    erase_on_exit_t<std::map<uint64_t, promise_t<uint64_t> *>> entry(
        &sync_from_waiters_, insert_new(&sync_from_waiters_, query_id, &reply));
    send_with_unit(
        conn, keepalive,
        [&](write_message_t *wm) { write_semilattice_query(wm, semilattice_code_t::sync_from_query, query_id); },
        interruptor);
    wait_any_t done(reply.get_ready_signal(), keepalive.get_drain_signal());
    wait_interruptible(&done, interruptor);
    if (keepalive.get_drain_signal()->is_pulsed())
      throw sync_failed_exc_t();
    wait_for_version_from_peer(peer, reply.assert_get_value(), interruptor);
  }

  void sync_to(const peer_id_t &peer, const signal_t *interruptor) {
    auto_drainer_t::lock_t keepalive;
    connection_t *conn = connection_or_fail(peer, &keepalive);
    const uint64_t query_id = next_sync_to_query_id_++;
    cond_t response_cond;
    erase_on_exit_t<std::map<uint64_t, cond_t *>> entry(&sync_to_waiters_,
                                                        insert_new(&sync_to_waiters_, query_id, &response_cond));
    // Fixed before the wait for a unit, so the peer is asked only for changes joined up to this
    // call.
    const uint64_t version = metadata_version_;
    send_with_unit(
        conn, keepalive,
        [&](write_message_t *wm) {
          write_semilattice_query(wm, semilattice_code_t::sync_to_query, query_id, version);
        },
        interruptor);
    wait_any_t done(&response_cond, keepalive.get_drain_signal());
    wait_interruptible(&done, interruptor);
    if (keepalive.get_drain_signal()->is_pulsed())
      throw sync_failed_exc_t();
    guarantee(response_cond.is_pulsed());
  }

  // A peer not heard from yet fails even for version 0. The whole value sent on connecting creates
  // the entry, carrying 0 if that peer has made no local change.
  bool has_version_from(const peer_id_t &peer, uint64_t version) const {
    auto seen = last_versions_seen_.find(peer);
    return seen != last_versions_seen_.end() && seen->second >= version;
  }

  void wait_for_version_from_peer(const peer_id_t &peer, uint64_t version, const signal_t *interruptor) {
    // Checked before the connection is looked up, so a version already seen succeeds even if the
    // peer has since disconnected.
    if (has_version_from(peer, version))
      return;
    auto_drainer_t::lock_t keepalive;
    // Called for the keepalive and the failure when there is no connection; the returned pointer
    // is not needed.
    connection_or_fail(peer, &keepalive);
    cond_t caught_up;
    typedef std::multimap<peer_id_t, std::pair<uint64_t, cond_t *>> waiters_t;
    erase_on_exit_t<waiters_t> entry(&version_waiters_,
                                     version_waiters_.insert(std::make_pair(peer, std::make_pair(version, &caught_up))));
    wait_any_t done(&caught_up, keepalive.get_drain_signal());
    wait_interruptible(&done, interruptor);
    if (keepalive.get_drain_signal()->is_pulsed())
      throw sync_failed_exc_t();
    guarantee(caught_up.is_pulsed());
  }

  std::shared_ptr<root_view_t> root_view_;
  // Counts local joins only; changes received from peers do not raise it.
  uint64_t metadata_version_ = 0;
  metadata_t metadata_;
  publisher_t metadata_publisher_;
  std::map<peer_id_t, connection_pair_t> peer_connections_;
  // Entries stay when a peer disconnects.
  std::map<peer_id_t, uint64_t> last_versions_seen_;
  std::multimap<peer_id_t, std::pair<uint64_t, cond_t *>> version_waiters_;
  uint64_t next_sync_from_query_id_ = 0;
  std::map<uint64_t, promise_t<uint64_t> *> sync_from_waiters_;
  uint64_t next_sync_to_query_id_ = 0;
  std::map<uint64_t, cond_t *> sync_to_waiters_;
  std::map<peer_id_t, size_t> waiting_sync_to_answers_;
  new_semaphore_t semaphore_;
  // The last two members are destroyed first, and their order matters: the subscription ends, so
  // no connection change can spawn another coroutine, then the drainers wait for running
  // coroutines while the maps, value and semaphore they use still exist.
  one_per_thread_t<auto_drainer_t> drainers_;
  typename watchable_map_t<peer_id_t, connection_pair_t>::all_keys_subscription_t connection_subscription_;
};

#pragma once
// ql::changefeed::server_t: the change server of one region of a shard store. Its clients are the feeds of query
// servers, known by the addresses of their mailboxes; it stamps every changed row the store hands it once per
// client whose subscribed regions hold the row's key and sends it there, and it drops a client (with a stop
// message) when the client asks to be dropped, when the client's server goes away, or when the store destroys the
// server. It keeps no message once sent. Stamps run 0, 1, 2, ... per client without gaps, across every message.
// Per client it also keeps the limit managers of the client's limit subscriptions, filed by index name, which the
// store's writes drive through visit_limit_managers; a client ends one of them through the limit-stop mailbox.

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "query/changefeed/limit_item.hpp"
#include "query/changefeed/msg.hpp"
#include "region/hash_region.hpp"
#include "rpc/mailbox/typed.hpp"
#include "shard/read_ops.hpp"
#include "store/changefeed/limit_manager.hpp"

class store_t;

namespace ql {
namespace changefeed {

class server_t : public home_thread_mixin_t {
 public:
  // Where a client asks to be dropped: its feed's address.
  typedef mailbox_t<void(changefeed_client_addr_t)> drop_client_mailbox_t;
  // Where a client ends one limit subscription: its feed's address, the index name and the subscription's uuid.
  typedef mailbox_t<void(changefeed_client_addr_t, std::optional<std::string>, uuid_u)> drop_limit_mailbox_t;
  // A hook of the store over one limit manager: the spots on clients_lock and the client's limit_managers_lock
  // (both holding their read signal) and on the manager's lock (holding its write signal).
  typedef std::function<void(rwlock_in_line_t *, rwlock_in_line_t *, rwlock_in_line_t *, limit_manager_t *)>
      limit_visitor_t;

  // The store is the one whose changefeed stamp lock orders the stamps; null only where no stamp is ever read.
  server_t(mailbox_manager_t *manager, store_t *parent);
  // Stops taking requests, then drops every client (each gets its stop message) and waits for every keep-alive lock.
  ~server_t();
  server_t(const server_t &) = delete;
  server_t &operator=(const server_t &) = delete;

  auto_drainer_t::lock_t acquire_keepalive() { return drainer_.lock(); }
  const uuid_u &get_server_uuid() const { return uuid_; }
  raw_mailbox_t::address_t drop_client_mailbox_address() const { return drop_client_mailbox_->get_address().addr; }
  raw_mailbox_t::address_t drop_limit_mailbox_address() const { return drop_limit_mailbox_->get_address().addr; }
  bool is_draining() const { return drainer_.is_draining(); }

  // Adds the region to the client's, making the client first when it is new (its stamps start at 0 then).
  void register_client(const changefeed_client_addr_t &addr, const region_t &region,
                       const auto_drainer_t::lock_t &keepalive);
  // The stamp the client's next message will carry, once every write already in line has stamped; none when the
  // address is not a client.
  std::optional<uint64_t> current_stamp(const changefeed_client_addr_t &addr, const auto_drainer_t::lock_t &keepalive);

  // Makes a limit manager for a client (nothing happens when the address is not a client) and files it under the
  // spec's index name. The manager sends the client its first rows at once, with the client's next stamp.
  void register_limit_client(const changefeed_client_addr_t &addr, const region_t &region, const std::string &table,
                             const std::optional<uuid_u> &sindex_id, query_context_t *ctx,
                             const global_optargs_t &optargs, const auth::user_context_t &user_context,
                             const uuid_u &uuid, const keyspec_t::limit_t &spec, limit_order_t order,
                             std::vector<item_t> &&initial_items, const auto_drainer_t::lock_t &keepalive);

  // Whether a client keeps the first rows of an ordered range over the index (none: the primary key); aborted
  // managers count.
  bool has_limit_managers(const std::optional<std::string> &sindex, const auto_drainer_t::lock_t &keepalive);

  // Calls the visitor on every live limit manager of every client filed under the index name that belongs to the
  // index id and (with a key) whose key range holds the key. A query error of the visitor, or an index id that does
  // not match, aborts that manager (its client gets limit_stop_t), which is then removed; the others go on.
  void visit_limit_managers(const std::optional<std::string> &sindex, const std::optional<uuid_u> &sindex_id,
                            const store_key_t *pkey, const limit_visitor_t &visitor,
                            const auto_drainer_t::lock_t &keepalive);

  // For the limit managers: stamps and sends one message to their client, which exists while they run.
  void send_to_limit_client(const changefeed_client_addr_t &addr, msg_t &&msg);

  // A visitor that checks the two read spots and runs the hook with the manager's spot. With keep_alive the hook
  // is skipped for a manager whose drainer drains, and otherwise holds a lock on that drainer while it runs.
  static limit_visitor_t hook(std::function<void(rwlock_in_line_t *, limit_manager_t *)> fn, bool keep_alive);

  // Sends the change (a message holding a change_t) to every client with a region that holds the key, one stamp
  // each. The stamp spot is the store's place in line on its stamp lock for writing; it is waited for and left
  // before the messages go out.
  void broadcast_change(msg_t &&msg, const store_key_t &key, rwlock_in_line_t *stamp_spot,
                        const auto_drainer_t::lock_t &keepalive);

  // The number of clients, for tests and statistics.
  size_t client_count();

 private:
  struct client_info_t {
    // Pulsed to make the client's watcher drop it.
    std::unique_ptr<cond_t> cond;
    uint64_t stamp = 0;
    std::vector<region_t> regions;
    // By index name (none: the primary key, first).
    std::map<std::optional<std::string>, std::vector<std::unique_ptr<limit_manager_t>>> limit_managers;
    std::unique_ptr<rwlock_t> limit_managers_lock = std::make_unique<rwlock_t>();
  };
  typedef std::map<changefeed_client_addr_t, client_info_t> clients_t;

  // Stamps and sends one message to one client; clients_lock_ is held by the caller.
  void send_to_client(const auto_drainer_t::lock_t &keepalive, clients_t::iterator client, const msg_t &msg);
  void send_stamped(const changefeed_client_addr_t &addr, uint64_t stamp, const msg_t &msg);
  // Runs while the client exists: waits for its disconnect, its stop request or the server's end, then drops it.
  void watch_client(const signal_t *stop, changefeed_client_addr_t addr, auto_drainer_t::lock_t keepalive);
  void on_stop_request(const signal_t *interruptor, const peer_id_t &sender, const changefeed_client_addr_t &addr);
  void on_limit_stop_request(const peer_id_t &sender, const changefeed_client_addr_t &addr,
                             const std::optional<std::string> &sindex, const uuid_u &uuid);
  typedef std::vector<std::unique_ptr<limit_manager_t>> limit_managers_t;
  // Changes a vector of managers, with the spot on clients_lock (holding its read signal) and the spot on the
  // client's limit_managers_lock, in line for writing and holding its read signal: the function waits for the write
  // signal before it changes the vector.
  typedef std::function<void(rwlock_in_line_t *, rwlock_in_line_t *, limit_managers_t *)> limit_editor_t;
  // Runs the editor on the client's managers filed under the index name (with create, a missing vector is made
  // first; without, nothing happens when there is none) and erases the vector once it is empty. Nothing happens
  // when the address is not a client.
  void edit_limit_managers(const changefeed_client_addr_t &addr, const std::optional<std::string> &sindex,
                           bool create, const limit_editor_t &edit);
  // Takes the client's aborted managers under the index name out and destroys them once every lock is released.
  void remove_aborted_limit_managers(auto_drainer_t::lock_t keepalive, changefeed_client_addr_t addr,
                                     std::optional<std::string> sindex);

  const uuid_u uuid_;
  mailbox_manager_t *const manager_;
  clients_t clients_;
  rwlock_t clients_lock_;
  store_t *const store_;
  auto_drainer_t drainer_;
  // Destroyed first, so that no request arrives while the clients are dropped.
  std::unique_ptr<drop_client_mailbox_t> drop_client_mailbox_;
  std::unique_ptr<drop_limit_mailbox_t> drop_limit_mailbox_;
};

}  // namespace changefeed
}  // namespace ql

#pragma once
// ql::changefeed::server_t: the change server of one region of a shard store. Its clients are the feeds of query
// servers, known by the addresses of their mailboxes; it stamps every changed row the store hands it once per
// client whose subscribed regions hold the row's key and sends it there, and it drops a client (with a stop
// message) when the client asks to be dropped, when the client's server goes away, or when the store destroys the
// server. It keeps no message once sent. Stamps run 0, 1, 2, ... per client without gaps, across every message.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "btree/keys.hpp"
#include "concurrency/auto_drainer.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/rwlock.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/changefeed/msg.hpp"
#include "qmo_protocol/read_ops.hpp"
#include "region/hash_region.hpp"
#include "rpc/mailbox/typed.hpp"

class store_t;

namespace ql {
namespace changefeed {

class server_t : public home_thread_mixin_t {
 public:
  // Where a client asks to be dropped: its feed's address.
  typedef mailbox_t<void(changefeed_client_addr_t)> drop_client_mailbox_t;

  // The store is the one whose changefeed stamp lock orders the stamps; null only where no stamp is ever read.
  server_t(mailbox_manager_t *manager, store_t *parent);
  // Stops taking requests, then drops every client (each gets its stop message) and waits for every keep-alive lock.
  ~server_t();
  server_t(const server_t &) = delete;
  server_t &operator=(const server_t &) = delete;

  auto_drainer_t::lock_t acquire_keepalive() { return drainer_.lock(); }
  const uuid_u &get_server_uuid() const { return uuid_; }
  raw_mailbox_t::address_t drop_client_mailbox_address() const { return drop_client_mailbox_->get_address().addr; }

  // Adds the region to the client's, making the client first when it is new (its stamps start at 0 then).
  void register_client(const changefeed_client_addr_t &addr, const region_t &region,
                       const auto_drainer_t::lock_t &keepalive);
  // The stamp the client's next message will carry, once every write already in line has stamped; none when the
  // address is not a client.
  std::optional<uint64_t> current_stamp(const changefeed_client_addr_t &addr, const auto_drainer_t::lock_t &keepalive);

  // Whether a client keeps the first rows of an ordered range over the index (none: the primary key). Limit
  // changefeeds are not served by this server, so no client does.
  bool has_limit_managers(const std::optional<std::string> &sindex, const auto_drainer_t::lock_t &keepalive) const;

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
  };
  typedef std::map<changefeed_client_addr_t, client_info_t> clients_t;

  // Stamps and sends one message to one client; clients_lock_ is held by the caller.
  void send_to_client(const auto_drainer_t::lock_t &keepalive, clients_t::iterator client, const msg_t &msg);
  void send_stamped(const changefeed_client_addr_t &addr, uint64_t stamp, const msg_t &msg);
  // Runs while the client exists: waits for its disconnect, its stop request or the server's end, then drops it.
  void watch_client(const signal_t *stop, changefeed_client_addr_t addr, auto_drainer_t::lock_t keepalive);
  void on_stop_request(const signal_t *interruptor, const peer_id_t &sender, const changefeed_client_addr_t &addr);

  const uuid_u uuid_;
  mailbox_manager_t *const manager_;
  clients_t clients_;
  rwlock_t clients_lock_;
  store_t *const store_;
  auto_drainer_t drainer_;
  // Destroyed first, so that no request arrives while the clients are dropped.
  std::unique_ptr<drop_client_mailbox_t> drop_client_mailbox_;
};

}  // namespace changefeed
}  // namespace ql

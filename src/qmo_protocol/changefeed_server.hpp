#pragma once
// ql::changefeed::server_t: the changefeed server of one region of a shard store, as far as the store itself needs
// one before the changefeed machinery is built on it: it keeps the clients the store registers with their regions,
// gives each registered client its next stamp, and stamps and keeps the change messages the store hands it, in the
// order of their stamp places. Sending changes to subscribers, limit feeds and stop mailboxes come with the
// changefeed subsystem; until then no limit feed ever exists.

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "btree/keys.hpp"
#include "concurrency/auto_drainer.hpp"
#include "concurrency/rwlock.hpp"
#include "containers/uuid.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/read_ops.hpp"
#include "region/hash_region.hpp"

class mailbox_manager_t;
class store_t;

namespace ql {
namespace changefeed {

// One row change as a changefeed sees it: index values before and after, the key and both documents.
struct msg_change_t {
  std::map<std::string, std::vector<std::pair<datum_t, std::string>>> old_indexes;
  std::map<std::string, std::vector<std::pair<datum_t, std::string>>> new_indexes;
  store_key_t pkey;
  datum_t old_val;
  datum_t new_val;
};

class server_t : public home_thread_mixin_t {
 public:
  // The mailbox manager and the store are what the sending of changes will use; nothing here needs them yet.
  server_t(mailbox_manager_t *manager, store_t *parent);
  // Waits for every keep-alive lock.
  ~server_t();
  server_t(const server_t &) = delete;
  server_t &operator=(const server_t &) = delete;

  auto_drainer_t::lock_t get_keepalive() { return drainer_.lock(); }
  const uuid_u &get_uuid() const { return uuid_; }

  // Registers the client for the region's changes.
  void register_client(const changefeed_client_addr_t &addr, const region_t &region,
                       const auto_drainer_t::lock_t &keepalive);
  // The registered client's next stamp; none when the client is not registered.
  std::optional<uint64_t> get_stamp(const changefeed_client_addr_t &addr, const auto_drainer_t::lock_t &keepalive);

  // Whether a limit feed exists on the index (none: the primary index).
  bool has_limit_feed(const std::optional<std::string> &sindex, const auto_drainer_t::lock_t &keepalive) const;

  // Stamps the change for every client whose region holds the key, once the stamp place is granted, and keeps it.
  void broadcast_change(msg_change_t &&change, const store_key_t &pkey, rwlock_in_line_t *stamp_spot,
                        const auto_drainer_t::lock_t &keepalive);

  // A kept change with the stamps it was given, client by client.
  struct stamped_change_t {
    msg_change_t change;
    std::map<changefeed_client_addr_t, uint64_t> stamps;
  };
  const std::vector<stamped_change_t> &changes() const { return changes_; }

 private:
  struct client_t {
    std::vector<region_t> regions;
    uint64_t next_stamp = 0;
  };

  uuid_u uuid_;
  rwlock_t clients_lock_;
  std::map<changefeed_client_addr_t, client_t> clients_;
  std::vector<stamped_change_t> changes_;
  auto_drainer_t drainer_;
};

}  // namespace changefeed
}  // namespace ql

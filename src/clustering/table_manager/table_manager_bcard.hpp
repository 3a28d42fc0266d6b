#pragma once
// The card that each server publishes for each table it hosts, as the table metadata client reads it: how new the
// server's copy of the table is, its Raft member id, and, while its member leads and takes changes, the leader's
// card with the mailbox that takes configuration changes.

#include <optional>

#include "clustering/administration/tables/table_metadata.hpp"
#include "clustering/generic/raft_config.hpp"
#include "clustering/table_manager/table_metadata.hpp"
#include "containers/uuid.hpp"
#include "rpc/connectivity/server_id.hpp"
#include "rpc/mailbox/typed.hpp"

class table_manager_bcard_t {
 public:
  class leader_bcard_t {
   public:
    // (change, reply address); the reply is the timestamp at which the change took effect (absent when that is not
    // known) and whether the change was accepted.
    typedef mailbox_addr_t<void(table_config_and_shards_change_t,
                                mailbox_addr_t<void(std::optional<multi_table_manager_timestamp_t>, bool)>)>
        set_config_mailbox_t;

    bool operator==(const leader_bcard_t &other) const = default;

    // Fresh for every leadership.
    uuid_u uuid;
    set_config_mailbox_t set_config_mailbox;
  };

  bool operator==(const table_manager_bcard_t &other) const = default;

  std::optional<leader_bcard_t> leader;
  // The server's epoch and the log index of its committed state when its table manager was made.
  multi_table_manager_timestamp_t timestamp;
  raft_member_id_t raft_member_id;
  server_id_t server_id;
};

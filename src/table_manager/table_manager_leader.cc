// The leader role of a table manager: its card and the mailbox through which the table's configuration changes.
#include "table_manager/table_manager.hpp"

#include "base/logger.hpp"
#include "table_manager/config_change.hpp"

// The coordinator is handed the acknowledgement map of the read manager, so the read manager is
// declared and built first; members go away in reverse order, which keeps that map alive as long
// as the coordinator.
table_manager_t::leader_t::leader_t(table_manager_t *parent)
    : parent_(parent),
      contract_ack_read_manager_(parent->mailbox_manager_),
      contract_coordinator_(parent->get_raft(), contract_ack_read_manager_.get_values(), parent->connections_map_),
      server_name_cache_updater_(parent->get_raft(), parent->server_configs_),
      set_config_mailbox_(parent->mailbox_manager_,
                          [this](const signal_t *interruptor, const table_config_and_shards_change_t &change,
                                 const set_config_reply_t &reply) { on_set_config(interruptor, change, reply); }) {
  // Published only now that both mailboxes it names exist.
  table_manager_bcard_t::leader_bcard_t leader;
  leader.uuid = generate_uuid();
  leader.set_config_mailbox = set_config_mailbox_.get_address();
  leader.contract_ack_minidir_bcard = contract_ack_read_manager_.get_bcard();
  parent_->table_manager_bcard_.apply_atomic_op([&](table_manager_bcard_t *bcard) {
    bcard->leader = leader;
    return true;
  });
}

table_manager_t::leader_t::~leader_t() {
  parent_->table_manager_bcard_.apply_atomic_op([](table_manager_bcard_t *bcard) {
    bcard->leader.reset();
    return true;
  });
}

void table_manager_t::leader_t::on_set_config(const signal_t *interruptor,
                                              const table_config_and_shards_change_t &change,
                                              const set_config_reply_t &reply) {
  logINF("Table %s: Configuration is changing.", uuid_to_str(parent_->table_id_).c_str());
  // Set by the function that edits the configuration, so it stays false if that function never
  // runs.
  bool valid = false;
  const std::optional<uint64_t> log_index = contract_coordinator_.change_config(
      [&](table_config_and_shards_t *config) { valid = apply_config_change(change, config); },
      interruptor);
  // The reply tells three outcomes apart. A timestamp with true names the change's log index in
  // this manager's epoch; true without a timestamp means apply_config_change accepted the change
  // but change_config gave no log index; false means it was not accepted, and then no timestamp is
  // sent even if an index came back.
  std::optional<multi_table_manager_timestamp_t> timestamp;
  if (log_index.has_value() && valid) {
    timestamp.emplace();
    timestamp->epoch = parent_->epoch_;
    timestamp->log_index = *log_index;
  }
  send_mailbox(parent_->mailbox_manager_, reply, timestamp, valid);
}

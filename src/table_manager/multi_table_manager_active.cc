// A table hosted by the manager of all tables: its table manager, its card in the map of hosted tables' cards, its
// executions' query cards in the map of all tables' query cards, and what follows from each committed change of
// its Raft state.

#include "table_manager/multi_table_manager.hpp"

#include "core/concurrency/cond_var.hpp"
#include "rpc/connectivity/cluster.hpp"
#include "rpc/mailbox/typed.hpp"

// bcard_copier_ makes an initial call, so the card is in the map of table managers' cards before
// the constructor ends. What follows table_manager_ in the list reads from it: its card, its query
// cards and its Raft member's committed state.
multi_table_manager_t::active_table_t::active_table_t(multi_table_manager_t *parent, table_t *table,
                                                      const uuid_u &table_id,
                                                      const multi_table_manager_timestamp_t::epoch_t &epoch,
                                                      const raft_member_id_t &raft_member_id,
                                                      table_persistence_interface_t::raft_storage_t *raft_storage,
                                                      raft_start_election_immediately_t start_election,
                                                      multistore_ptr_t *multistore, perfmon_collection_t *perfmons)
    : parent_(parent),
      table_(table),
      table_id_(table_id),
      epoch_(epoch),
      raft_member_id_(raft_member_id),
      raft_storage_(raft_storage),
      table_manager_(parent->server_id_, parent->mailbox_manager_, parent->server_configs_,
                     parent->table_manager_directory_, parent->backfill_throttler_, parent->connections_map_,
                     table_id, epoch, raft_member_id, raft_storage, start_election, multistore, perfmons),
      bcard_(table_manager_.get_table_manager_bcard()),
      bcard_copier_([this]() { parent_->table_manager_bcards_.set_key(table_id_, bcard_->get()); }, bcard_.get(),
                    initial_call_t::YES),
      query_bcard_source_(&parent->table_query_bcard_combiner_, table_id, table_manager_.get_table_query_bcards()),
      committed_state_(table_manager_.get_raft()->get_committed_state()),
      commit_subs_([this]() { on_commit(); }, committed_state_.get(), initial_call_t::NO) {
  // commit_subs_ makes no initial call, so the entry for the state already committed is written
  // here. Calling on_commit() instead would also schedule syncs to peers.
  update_basic_configs_entry();
}

// Takes back the key that bcard_copier_ set. The basic configuration entry is held by table_, not
// by this object, and is left in place.
multi_table_manager_t::active_table_t::~active_table_t() { parent_->table_manager_bcards_.delete_key(table_id_); }

// Joins the epoch fixed at construction with the log index committed at the moment of the call, so
// two calls around a commit differ in log_index alone.
multi_table_manager_timestamp_t multi_table_manager_t::active_table_t::get_timestamp() const {
  multi_table_manager_timestamp_t timestamp;
  timestamp.epoch = epoch_;
  timestamp.log_index = committed_state_->get().log_index;
  return timestamp;
}

// Returns whether the basic configuration itself changed, not whether anything was written. A
// commit that moves the log index from 7 to 8 and leaves the configuration alone stores the new
// timestamp and returns false; the call that first creates the entry returns true.
bool multi_table_manager_t::active_table_t::update_basic_configs_entry() {
  const basic_config_entry_t value(committed_state_->get().state.config.config.basic, get_timestamp());
  if (!table_->basic_configs_entry.has_value()) {
    table_->basic_configs_entry.emplace(&parent_->table_basic_configs_, table_id_, value);
    return true;
  }
  // Compared before set() overwrites the old value; only the configuration half of the pair
  // counts, since the timestamp moves with the log.
  const bool changed = table_->basic_configs_entry->get_value().first != value.first;
  table_->basic_configs_entry->set(value);
  return changed;
}

// A changed basic configuration is scheduled for every other peer in the directory; after any
// other commit only the peers that should_sync() picks are scheduled.
void multi_table_manager_t::active_table_t::on_commit() {
  const bool changed = update_basic_configs_entry();
  const peer_id_t me = parent_->mailbox_manager_->get_connectivity_cluster()->get_me();
  parent_->multi_table_manager_directory_->read_all(
      [&](const peer_id_t &peer_id, const multi_table_manager_bcard_t *bcard) {
        // The test for this server must come first, because should_sync() has a guarantee against
        // being asked about it.
        if (peer_id != me && (changed || should_sync(peer_id, bcard->server_id))) {
          parent_->schedule_sync(table_id_, table_, peer_id);
        }
      });
}

bool multi_table_manager_t::active_table_t::should_sync(const peer_id_t &peer_id,
                                                        const server_id_t &peer_server_id) const {
  guarantee(peer_id != parent_->mailbox_manager_->get_connectivity_cluster()->get_me());
  const std::map<server_id_t, raft_member_id_t> &member_ids = committed_state_->get().state.member_ids;
  const auto member = member_ids.find(peer_server_id);
  const std::optional<table_manager_bcard_t> card =
      parent_->table_manager_directory_->get_key(std::make_pair(peer_id, table_id_));
  // A peer that shows no card for this table needs a message only if the committed state names its
  // server as a member.
  if (!card.has_value()) return member != member_ids.end();
  // With a card, a peer is left alone only if it is still a member, runs under the member id
  // committed for it, and its epoch is not superseded by ours. A server removed from member_ids
  // that still shows a card therefore yields true, and sync() then tells it that it is inactive.
  return !(member != member_ids.end() && member->second == card->raft_member_id &&
           !epoch_.supersedes(card->timestamp.epoch));
}

// Works out the peer's role from the committed state and sends it: a member gets its member id and
// a Raft state to start from, any other server gets the basic configuration. The fields of the
// other role stay empty.
void multi_table_manager_t::active_table_t::sync(const std::optional<table_manager_bcard_t> &peer_table_bcard,
                                                 const multi_table_manager_bcard_t &peer) {
  // Nothing pulses this, so the wait for the change lock cannot be interrupted.
  cond_t non_interruptor;
  multi_table_manager_timestamp_t timestamp;
  timestamp.epoch = epoch_;
  action_status_t status;
  std::optional<table_basic_config_t> basic_config;
  std::optional<raft_member_id_t> member_id;
  std::optional<raft_persistent_state_t<table_raft_state_t>> initial_state;
  {
    // The log index, the membership and the stored state are all read under this one lock, and the
    // block ends it before the message is sent.
    raft_member_t<table_raft_state_t>::proposal_lock_t change_lock(table_manager_.get_raft(), &non_interruptor);
    const state_and_config_t committed = committed_state_->get();
    timestamp.log_index = committed.log_index;
    const auto member = committed.state.member_ids.find(peer.server_id);
    if (member != committed.state.member_ids.end()) {
      status = action_status_t::ACTIVE;
      member_id = member->second;
      // The member's persistent state belongs with the committed state while the change lock is held.
      initial_state = *raft_storage_->get_state();
      // A vote belongs to the member that cast it, so the copy goes out without this member's own.
      initial_state->voted_for = raft_member_id_t();
    } else {
      status = action_status_t::INACTIVE;
      basic_config = committed.state.config.config.basic;
    }
  }
  // The state may have moved on since the sync was scheduled, and on_commit() also schedules peers
  // that are up to date, so the test is made again here. An inactive status never returns early,
  // and member_id is read only once the status shows that it was set.
  if (peer_table_bcard.has_value() && status == action_status_t::ACTIVE &&
      !epoch_.supersedes(peer_table_bcard->timestamp.epoch) && peer_table_bcard->raft_member_id == *member_id) {
    return;
  }
  send_mailbox(parent_->mailbox_manager_, peer.action_mailbox, table_id_, timestamp, status, basic_config, member_id,
               initial_state, std::make_optional(raft_start_election_immediately_t::NO), mailbox_addr_t<void()>());
}

// The table metadata client's changes: creating a table's Raft group on its replica servers, dropping a table on
// every server, and changing a table's configuration through its Raft leader; each waits until this server's map
// of tables (and every thread's copy of it) shows the effect.

#include "base/archive/stl_types.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/cross_thread_signal.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/pmap.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "rpc/mailbox/typed.hpp"
#include "table_manager/table_meta_client.hpp"

namespace {

// How long a change may take to show in this server's map.
constexpr int64_t change_visible_timeout_ms = 10000;
// set_config's attempts, and the first pause between two of them (each later one half as long again).
constexpr int config_change_attempts = 8;
constexpr int64_t first_config_change_pause_ms = 300;

typedef multi_table_manager_bcard_t::status_t action_status_t;

}  // namespace

// Messages every target at once, one coroutine per target, and returns how many acknowledged. It
// returns only when each target has acknowledged or disconnected, or the interruptor is pulsed.
// Interruption is not thrown from here, so a caller must test its interruptor before it gives the
// count a meaning.
size_t table_meta_client_t::send_actions(
    const std::map<server_id_t, multi_table_manager_bcard_t> &targets,
    const std::function<void(const server_id_t &, const mailbox_addr_t<void()> &)> &send,
    const signal_t *interruptor) {
  std::vector<std::pair<server_id_t, multi_table_manager_bcard_t>> target_list(targets.begin(), targets.end());
  size_t acks = 0;
  pmap(target_list.size(), [&](int64_t i) {
    const multi_table_manager_bcard_t &bcard = target_list[i].second;
    // Without the watcher, a server that drops out before answering would hold up the whole call
    // until the interruptor is pulsed.
    disconnect_watcher_t disconnected(mailbox_manager_, bcard.action_mailbox.get_peer());
    cond_t acked;
    // The mailbox is declared after the cond its callback uses, so it is destroyed first and no
    // late message can reach a dead cond.
    mailbox_t<void()> ack_mailbox(mailbox_manager_, [&](const signal_t *) {
      if (!acked.is_pulsed())
        acked.pulse();
    });
    send(target_list[i].first, ack_mailbox.get_address());
    wait_any_t done(&acked, &disconnected, interruptor);
    done.wait_lazily_ordered();
    // Tests the cond itself, not which signal ended the wait, so an acknowledgement counts even if
    // the peer disconnected right after it.
    if (acked.is_pulsed())
      ++acks;
  });
  return acks;
}

void table_meta_client_t::create(const uuid_u &table_id, const table_config_and_shards_t &config,
                                 const signal_t *interruptor_on_caller) {
  // The order matters: the signal is built on the caller's thread before the switch, and on exit
  // the thread switches back before the signal is destroyed.
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  guarantee(!table_basic_configs_->get_key(table_id).has_value(), "A new table's id is already known.");
  table_raft_state_t state = make_initial_table_raft_state(config);
  // Starting from the minimum epoch puts no floor under the new one but 1, so its timestamp is
  // simply the current time.
  create_or_repair(table_id, state,
                   multi_table_manager_timestamp_t::epoch_t::make(multi_table_manager_timestamp_t::epoch_t::min()),
                   &interruptor);
}

// Shared by table creation and emergency repair; must run on the home thread. It sends the same
// initial Raft state to every connected replica server, and succeeds once one has acknowledged and
// the table shows in this server's map under this epoch or a later one.
void table_meta_client_t::create_or_repair(const uuid_u &table_id, const table_raft_state_t &state,
                                           const multi_table_manager_timestamp_t::epoch_t &epoch,
                                           const signal_t *interruptor) {
  guarantee(get_thread_id() == home_thread());
  multi_table_manager_timestamp_t timestamp;
  timestamp.epoch = epoch;
  timestamp.log_index = 0;

  std::set<server_id_t> replicas;
  std::set<server_id_t> voters;
  // One Raft group spans all shards, so membership is the union over them. A server that votes in
  // one shard and is a non-voting replica in another becomes a voting member of the group.
  for (const table_config_t::shard_t &shard : state.config.config.shards) {
    replicas.insert(shard.all_replicas.begin(), shard.all_replicas.end());
    std::set<server_id_t> shard_voters = shard.voting_replicas();
    voters.insert(shard_voters.begin(), shard_voters.end());
  }
  raft_config_t raft_config;
  for (const server_id_t &server : replicas) {
    auto member = state.member_ids.find(server);
    // The send callback below looks ids up with at(), and relies on this check having covered
    // every replica.
    guarantee(member != state.member_ids.end(), "A replica server has no Raft member id.");
    if (voters.count(server) != 0) {
      raft_config.voting_members.insert(member->second);
    } else {
      raft_config.non_voting_members.insert(member->second);
    }
  }
  // At most one server is told to start an election at once, so that the new members do not
  // compete: the voter with the smallest id. If it is not connected, or there are no voters, every
  // action says NO.
  std::optional<server_id_t> first_voter;
  if (!voters.empty())
    first_voter = *voters.begin();
  raft_persistent_state_t<table_raft_state_t> initial_state = make_initial_raft_persistent_state(state, raft_config);

  // The cards are copied out of the directory, so the sends below do not depend on entries that
  // may vanish while they wait.
  std::map<server_id_t, multi_table_manager_bcard_t> targets;
  multi_table_manager_directory_->read_all([&](const peer_id_t &, const multi_table_manager_bcard_t *bcard) {
    if (replicas.count(bcard->server_id) != 0)
      targets.emplace(bcard->server_id, *bcard);
  });
  // Nothing has been sent yet, so this failure is definite; after the sends only the "maybe" form
  // is truthful.
  if (targets.empty())
    throw failed_table_op_exc_t();

  size_t acks = send_actions(
      targets,
      [&](const server_id_t &server, const mailbox_addr_t<void()> &ack_address) {
        send_mailbox(mailbox_manager_, targets.at(server).action_mailbox, table_id, timestamp,
                     action_status_t::ACTIVE, std::optional<table_basic_config_t>(),
                     std::optional<raft_member_id_t>(state.member_ids.at(server)),
                     std::optional<raft_persistent_state_t<table_raft_state_t>>(initial_state),
                     std::optional<raft_start_election_immediately_t>(
                         first_voter == server ? raft_start_election_immediately_t::YES
                                               : raft_start_election_immediately_t::NO),
                     ack_address);
      },
      interruptor);
  // Has to come before the count is read: an interrupted send can also end with zero
  // acknowledgements, which would be reported as lost contact.
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();
  if (acks == 0)
    throw maybe_failed_table_op_exc_t();
  wait_until_change_visible(
      table_id,
      [&](const table_basic_entry_t *entry) {
        // A later epoch also ends the wait: another incarnation has replaced this one, which may
        // then never appear in the map.
        return entry != nullptr && (entry->second.epoch == epoch || entry->second.epoch.supersedes(epoch));
      },
      interruptor);
}

void table_meta_client_t::drop(const uuid_u &table_id, const signal_t *interruptor_on_caller) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  if (!exists(table_id))
    throw no_such_table_exc_t();
  // Goes to every connected server, not just the replicas, because servers that do not host the
  // table keep a record of it too.
  std::map<server_id_t, multi_table_manager_bcard_t> targets;
  multi_table_manager_directory_->read_all(
      [&](const peer_id_t &, const multi_table_manager_bcard_t *bcard) { targets.emplace(bcard->server_id, *bcard); });
  guarantee(!targets.empty(), "We should be connected to ourself");
  size_t acks = send_actions(
      targets,
      [&](const server_id_t &server, const mailbox_addr_t<void()> &ack_address) {
        // The deletion timestamp is the greatest there is, so it outranks whatever epoch and log
        // index a server holds, and no current timestamp has to be looked up.
        send_mailbox(mailbox_manager_, targets.at(server).action_mailbox, table_id,
                     multi_table_manager_timestamp_t::deletion(), action_status_t::DELETED,
                     std::optional<table_basic_config_t>(), std::optional<raft_member_id_t>(),
                     std::optional<raft_persistent_state_t<table_raft_state_t>>(),
                     std::optional<raft_start_election_immediately_t>(), ack_address);
      },
      &interruptor);
  // Must precede the guarantee, which an interrupted send with no acknowledgements would trip.
  if (interruptor.is_pulsed())
    throw interrupted_exc_t();
  guarantee(acks > 0, "We should at least have an ack from ourself");
  wait_until_change_visible(
      table_id, [](const table_basic_entry_t *entry) { return entry == nullptr; }, &interruptor);
}

// Repeats set_config_attempt while it fails for lack of contact. A refusal by the leader, an
// interruption or any other exception leaves the loop at once.
void table_meta_client_t::set_config(const uuid_u &table_id, const table_config_and_shards_change_t &change,
                                     const signal_t *interruptor_on_caller) {
  cross_thread_signal_t interruptor(interruptor_on_caller, home_thread());
  on_thread_t thread_switcher(home_thread());
  multi_table_manager_timestamp_t new_timestamp;
  bool maybe_failed = false;
  int64_t pause_ms = first_config_change_pause_ms;
  for (int attempt = 1;; ++attempt) {
    try {
      new_timestamp = set_config_attempt(table_id, change, &interruptor);
      break;
    } catch (const maybe_failed_table_op_exc_t &) {
      // Stays set for the remaining attempts: if the first attempt is uncertain and the other
      // seven definitely fail, the change may still have happened, so the final error must be the
      // uncertain one.
      maybe_failed = true;
    } catch (const failed_table_op_exc_t &) {
    }
    if (attempt == config_change_attempts) {
      if (maybe_failed)
        throw maybe_failed_table_op_exc_t();
      throw failed_table_op_exc_t();
    }
    sleep_interruptible(pause_ms, &interruptor);
    // Integer arithmetic drops the fraction: the seven pauses are 300, 450, 675, 1012, 1518, 2277
    // and 3415 ms, about 9.6 seconds together.
    pause_ms = pause_ms * 3 / 2;
  }

  // Null for the other kinds of change, which do not set a name or database to look for in the
  // map.
  const auto *renaming = std::get_if<table_config_and_shards_change_t::set_table_config_and_shards_t>(&change.change);
  wait_until_change_visible(
      table_id,
      [&](const table_basic_entry_t *entry) {
        // The table was dropped or its group replaced after the commit, so the wanted entry may
        // never show.
        if (entry == nullptr || entry->second.epoch.supersedes(new_timestamp.epoch))
          return true;
        // A later change in the same epoch may have overwritten this one. With a commit at index
        // 12, an entry at 13 ends the wait whatever its name.
        if (entry->second.epoch == new_timestamp.epoch && entry->second.log_index > new_timestamp.log_index)
          return true;
        if (renaming == nullptr)
          return true;
        const table_basic_config_t &wanted = renaming->new_config_and_shards.config.basic;
        return entry->first.name == wanted.name && entry->first.database == wanted.database;
      },
      &interruptor);
}

// One round with the leader, returning the timestamp of the commit. Once the change is sent,
// silence means an unknown outcome, and only an explicit refusal is definite.
multi_table_manager_timestamp_t table_meta_client_t::set_config_attempt(
    const uuid_u &table_id, const table_config_and_shards_change_t &change, const signal_t *interruptor) {
  std::optional<std::pair<peer_id_t, table_manager_bcard_t>> chosen;
  table_manager_directory_->read_all([&](const std::pair<peer_id_t, uuid_u> &key, const table_manager_bcard_t *card) {
    if (key.second != table_id || !card->leader.has_value())
      return;
    // Several servers may claim to lead at once; the card with the newest timestamp wins, and on a
    // tie the first one read stays.
    if (!chosen.has_value() || card->timestamp.supersedes(chosen->second.timestamp))
      chosen = std::make_pair(key.first, *card);
  });
  // Relies on throw_failure not returning, since the next line dereferences the choice.
  if (!chosen.has_value())
    throw_failure(table_id);
  const table_manager_bcard_t::leader_bcard_t leader = *chosen->second.leader;

  disconnect_watcher_t disconnected(mailbox_manager_, leader.set_config_mailbox.get_peer());
  cond_t leader_lost;
  // Compares the uuid, not just the presence of a leader, so a server that lost the role and took
  // it up again counts as lost. The initial call catches a loss that came before the subscription.
  table_manager_directory_t::key_subscription_t leader_watch(
      table_manager_directory_, std::make_pair(chosen->first, table_id),
      [&](const table_manager_bcard_t *card) {
        if ((card == nullptr || !card->leader.has_value() || card->leader->uuid != leader.uuid) &&
            !leader_lost.is_pulsed())
          leader_lost.pulse();
      },
      initial_call_t::YES);

  std::optional<std::pair<std::optional<multi_table_manager_timestamp_t>, bool>> reply;
  cond_t got_reply;
  mailbox_t<void(std::optional<multi_table_manager_timestamp_t>, bool)> reply_mailbox(
      mailbox_manager_,
      [&](const signal_t *, const std::optional<multi_table_manager_timestamp_t> &timestamp, bool accepted) {
        if (got_reply.is_pulsed())
          return;
        // Stored before the pulse, because the waiter reads it as soon as it wakes.
        reply = std::make_pair(timestamp, accepted);
        got_reply.pulse();
      });
  send_mailbox(mailbox_manager_, leader.set_config_mailbox, change, reply_mailbox.get_address());
  wait_any_t done(&got_reply, &disconnected, &leader_lost);
  wait_interruptible(&done, interruptor);
  // A reply that arrived together with a disconnect or a leader change is still used.
  if (!reply.has_value())
    throw maybe_failed_table_op_exc_t();
  if (!reply->second)
    throw config_change_exc_t();
  // Accepted, but the leader could not tell when or whether it was committed.
  if (!reply->first.has_value())
    throw maybe_failed_table_op_exc_t();
  return *reply->first;
}

// Waits on the home thread's map first and then flushes the per-thread copies, so that a caller
// returning to its own thread sees the change there.
void table_meta_client_t::wait_until_change_visible(
    const uuid_u &table_id, const std::function<bool(const table_basic_entry_t *)> &predicate,
    const signal_t *interruptor) {
  signal_timer_t timer(change_visible_timeout_ms);
  wait_any_t timer_or_interruptor(&timer, interruptor);
  bool gave_up = false;
  try {
    table_basic_configs_->run_key_until_satisfied(table_id, predicate, &timer_or_interruptor);
  } catch (const interrupted_exc_t &) {
    // Timeout and interruption arrive as the same exception; the flag defers telling them apart
    // until the copies are flushed, which happens on failure too.
    gave_up = true;
  }
  for (auto &copy : per_thread_configs_)
    copy->flush();
  if (gave_up) {
    // If both have fired, the caller's interruption takes precedence over the timeout.
    if (interruptor->is_pulsed())
      throw interrupted_exc_t();
    throw maybe_failed_table_op_exc_t();
  }
}

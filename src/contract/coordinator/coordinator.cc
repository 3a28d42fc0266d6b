// The contract coordinator: its two pumps, the copy of the acknowledgements they read, configuration changes and
// the all-replicas-ready test.
#include "contract/coordinator/coordinator.hpp"

#include <algorithm>
#include <memory>

#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "core/uuid.hpp"

namespace {

// Two pumps turn events into Raft proposals: one computes new contracts from the acknowledgements
// and connections, the other derives member ids and the Raft configuration from the contracts and
// the table configuration. Acknowledgement changes update a local copy and wake the contract pump,
// which in turn wakes the configuration pump whenever it proposes something. Each proposal is
// calculated and submitted under one proposal lock, so it always builds on the state it was read
// from. The readiness test reads the same state, and its confirmed form commits a no-op entry to
// show that the reading was not stale.
typedef raft_member_t<table_raft_state_t> member_t;
typedef table_raft_state_t::change_t change_t;

// Notifications that arrive within this pause are handled by one calculation.
constexpr int64_t gather_burst_ms = 200;

void wait_until_true(watchable_t<bool> *w, const signal_t *interruptor) {
  w->run_until_satisfied([](bool ready) { return ready; }, interruptor);
}

// Waits for the proposal's outcome: whether its entry committed.
bool committed(member_t::proposal_token_t *token, const signal_t *interruptor) {
  // The result may only be fetched once the signal is pulsed. Interruption ends the wait with an
  // exception, so it is never reported as a failed commit.
  wait_interruptible(token->get_ready_signal(), interruptor);
  bool result = false;
  token->try_get_result(&result);
  return result;
}

// A missing acknowledgement counts as not ready, and so does one for an earlier contract, because
// the key includes the contract id.
bool replica_ready(contract_ack_map_t *ack_map, const server_id_t &server, const contract_id_t &cid) {
  bool ready = false;
  ack_map->read_key({server, cid}, [&](const contract_ack_t *ack) {
    ready = ack != nullptr && (ack->state == contract_ack_t::state_t::primary_ready ||
                               ack->state == contract_ack_t::state_t::secondary_streaming);
  });
  return ready;
}

// The configured shard whose key range is exactly the region's, if any.
const table_config_t::shard_t *shard_of(const table_config_and_shards_t &config, const region_t &region) {
  const size_t count = std::min(config.config.shards.size(), config.shard_scheme.num_shards());
  for (size_t i = 0; i < count; ++i) {
    // Only an exact match counts. With a shard over [a, m), a contract over [a, g) finds none,
    // which makes the table not ready until the contracts are regrouped.
    if (config.shard_scheme.get_shard_range(i) == region.inner)
      return &config.config.shards[i];
  }
  return nullptr;
}

bool contract_ready(const table_raft_state_t &state, const contract_id_t &cid, const region_t &region,
                    const contract_t &c, contract_ack_map_t *ack_map) {
  const table_config_t::shard_t *shard = shard_of(state.config, region);
  if (shard == nullptr)
    return false;
  std::set<server_id_t> voting;
  for (const server_id_t &s : shard->all_replicas) {
    if (shard->nonvoting_replicas.count(s) == 0)
      voting.insert(s);
  }
  // Any difference means that the coordinator still has steps to take: replicas to add or drop, a
  // voter change or primary hand-over to finish, or an emergency repair to complete. These tests
  // come before the acknowledgements, since replicas can be ready for a contract that is only a
  // stage on the way.
  if (c.replicas != shard->all_replicas || c.voters != voting || c.temp_voters.has_value() || !c.primary.has_value() ||
      c.primary->server != shard->primary_replica || c.primary->hand_over.has_value() || c.emergency_repaired)
    return false;
  for (const server_id_t &s : c.replicas) {
    if (!replica_ready(ack_map, s, cid))
      return false;
  }
  return true;
}

}  // namespace

// Members are built in the order of their declaration, not of this list. The copy of the
// acknowledgements and both pumps are declared before the subscriptions, because the callbacks use
// them, and for the same reason they are destroyed after them.
contract_coordinator_t::contract_coordinator_t(raft_member_t<table_raft_state_t> *raft_, contract_ack_map_t *ack_map_,
                                               server_connections_map_t *connections_map_)
    : raft(raft_),
      ack_map(ack_map_),
      connections_map(connections_map_),
      config_pumper([this](const signal_t *interruptor) { pump_configs(interruptor); }, 1),
      contract_pumper([this](const signal_t *interruptor) { pump_contracts(interruptor); }, 1),
      ack_subscription(
          ack_map,
          [this](const std::pair<server_id_t, contract_id_t> &key, const contract_ack_t *ack) {
            on_ack_change(key, ack);
          },
          initial_call_t::YES),
      connections_subscription(
          connections_map,
          [this](const std::pair<server_id_t, server_id_t> &, const empty_value_t *) { contract_pumper.notify(); },
          initial_call_t::NO) {}

std::optional<uint64_t> contract_coordinator_t::change_config(
    const std::function<void(table_config_and_shards_t *)> &changer, const signal_t *interruptor) {
  std::unique_ptr<member_t::proposal_token_t> token;
  uint64_t index = 0;
  {
    // Held from the reading of the state to the proposal, so no other proposal can slip in between
    // and be overwritten by a configuration computed from older data.
    member_t::proposal_lock_t lock(raft, interruptor);
    std::optional<table_config_and_shards_t> changed;
    raft->get_latest_state()->apply_read([&](const member_t::state_and_config_t *sc) {
      table_config_and_shards_t copy = sc->state.config;
      changer(&copy);
      // The index of the state that was read. If that is 41, an unchanged configuration answers
      // 41, while a proposed one takes the next entry and answers 42.
      index = sc->log_index;
      if (!(copy == sc->state.config))
        changed = std::move(copy);
    });
    if (!changed.has_value())
      return index;
    change_t::set_table_config_t set;
    set.new_config = std::move(*changed);
    token = raft->propose_change_internal(&lock, change_t(std::move(set)));
    ++index;
  }
  // The lock is released by now, so waiting for the commit does not hold up other proposals.
  if (token == nullptr)
    return std::nullopt;
  // Both pumps depend on the configuration: the contracts have to move towards it, and new
  // replicas need member ids. They are woken before the commit is known.
  contract_pumper.notify();
  config_pumper.notify();
  return committed(token.get(), interruptor) ? std::optional<uint64_t>(index) : std::nullopt;
}

bool contract_coordinator_t::check_all_replicas_ready(const signal_t *interruptor) {
  std::unique_ptr<member_t::proposal_token_t> token;
  {
    member_t::proposal_lock_t lock(raft, interruptor);
    bool ready = false;
    raft->get_latest_state()->apply_read(
        [&](const member_t::state_and_config_t *sc) { ready = check_all_replicas_ready_in_state(sc->state, ack_map); });
    if (!ready)
      return false;
    // Committing an entry proposes a question to the group that only a current leader can get
    // answered. Proposing it under the lock that covered the reading ties the answer to that
    // state; a refused or lost entry gives false.
    token = raft->propose_noop_internal(&lock);
  }
  if (token == nullptr)
    return false;
  return committed(token.get(), interruptor);
}

bool contract_coordinator_t::check_all_replicas_ready_fast() {
  bool ready = false;
  raft->get_latest_state()->apply_read(
      [&](const member_t::state_and_config_t *sc) { ready = check_all_replicas_ready_in_state(sc->state, ack_map); });
  return ready;
}

void contract_coordinator_t::on_ack_change(const std::pair<server_id_t, contract_id_t> &key,
                                           const contract_ack_t *ack) {
  if (ack != nullptr) {
    acks[key.second][key.first] = *ack;
  } else {
    auto it = acks.find(key.second);
    if (it != acks.end()) {
      it->second.erase(key.first);
      // Dropping the empty inner map keeps the rule that a contract id is present only while some
      // server acknowledges it, so replaced contracts do not pile up.
      if (it->second.empty())
        acks.erase(it);
    }
  }
  contract_pumper.notify();
}

void contract_coordinator_t::pump_contracts(const signal_t *interruptor) {
  // The pause comes once, before the loop: each calculation goes through the whole table, so a
  // burst of acknowledgements should cost one run. A retry after a refused proposal does not pause
  // again.
  sleep_interruptible(gather_burst_ms, interruptor);
  for (;;) {
    wait_until_true(raft->get_readiness_for_change().get(), interruptor);
    member_t::proposal_lock_t lock(raft, interruptor);
    // Called after the last wait and before the reading, so whatever arrived until now is covered
    // by this round. A later notification still leads to another one.
    contract_pumper.include_latest_notifications();
    // Fresh in every round, since calculate_all_contracts() expects empty outputs and a retry must
    // not carry over the results of a refused attempt.
    change_t::new_contracts_t change;
    raft->get_latest_state()->apply_read([&](const member_t::state_and_config_t *sc) {
      calculate_all_contracts(sc->state, acks, connections_map, &change.removed_contracts, &change.added_contracts,
                              &change.branch_registrations, &change.removed_branches, &change.added_branches);
      // Needs the contract fields just filled in, because the names follow from which contracts
      // stay and which are added.
      calculate_server_names(sc->state, &change);
    });
    if (change.removed_contracts.empty() && change.added_contracts.empty() && change.branch_registrations.empty() &&
        change.added_branches.branches.empty() && change.removed_branches.empty())
      return;
    const bool proposed = raft->propose_change_internal(&lock, change_t(std::move(change))) != nullptr;
    // Replicas and voters in the contracts decide the Raft membership, so the other pump has to
    // look again.
    config_pumper.notify();
    if (proposed)
      return;
  }
}

void contract_coordinator_t::pump_configs(const signal_t *interruptor) {
  for (;;) {
    sleep_interruptible(gather_burst_ms, interruptor);
    wait_until_true(raft->get_readiness_for_config_change().get(), interruptor);
    member_t::proposal_lock_t lock(raft, interruptor);
    config_pumper.include_latest_notifications();
    change_t::new_member_ids_t ids;
    std::optional<raft_config_t> new_config;
    raft->get_latest_state()->apply_read([&](const member_t::state_and_config_t *sc) {
      raft_config_t computed;
      calculate_member_ids_and_raft_config(*sc, &ids.removed_members, &ids.added_members, &computed);
      // While a configuration change is under way, the target is compared instead of the old
      // configuration; otherwise the same change would be proposed again.
      const raft_config_t &current = sc->config.new_config.has_value() ? *sc->config.new_config : sc->config.config;
      if (!(computed == current))
        new_config = std::move(computed);
    });
    if (!ids.removed_members.empty() || !ids.added_members.empty()) {
      // The ids go first because the new configuration refers to them. If they are refused, the
      // round starts over instead of proposing members that the state does not know.
      if (raft->propose_change_internal(&lock, change_t(std::move(ids))) == nullptr)
        continue;
    }
    // After a configuration proposal the loop runs once more: a member id can only be removed when
    // the Raft configuration has stopped listing it, which this round could not see yet.
    if (!new_config.has_value())
      return;
    raft->propose_config_change_internal(&lock, *new_config);
  }
}

void calculate_server_names(const table_raft_state_t &state, table_raft_state_t::change_t::new_contracts_t *change) {
  std::set<server_id_t> used;
  for (const auto &[cid, rc] : state.contracts) {
    // Replicas of contracts about to be removed do not count, so their names go unless another
    // contract mentions the server.
    if (change->removed_contracts.count(cid) == 0)
      used.insert(rc.second.replicas.begin(), rc.second.replicas.end());
  }
  for (const auto &[cid, rc] : change->added_contracts) {
    for (const server_id_t &s : rc.second.replicas) {
      used.insert(s);
      if (state.server_names.names.count(s) == 0) {
        auto name = state.config.server_names.names.find(s);
        guarantee(name != state.config.server_names.names.end(), "a contract's replica has no configured name");
        change->added_server_names.names.insert(*name);
      }
    }
  }
  for (const auto &[s, name] : state.server_names.names) {
    if (used.count(s) == 0)
      change->removed_server_names.insert(s);
  }
}

void calculate_member_ids_and_raft_config(const raft_member_t<table_raft_state_t>::state_and_config_t &sc,
                                          std::set<server_id_t> *removed_members,
                                          std::map<server_id_t, raft_member_id_t> *added_members,
                                          raft_config_t *config_out) {
  const table_raft_state_t &state = sc.state;
  std::set<server_id_t> servers;
  std::set<server_id_t> voters;
  for (const table_config_t::shard_t &shard : state.config.config.shards)
    servers.insert(shard.all_replicas.begin(), shard.all_replicas.end());
  for (const auto &[cid, rc] : state.contracts) {
    servers.insert(rc.second.replicas.begin(), rc.second.replicas.end());
    voters.insert(rc.second.voters.begin(), rc.second.voters.end());
  }
  // Servers that already have an id keep it; only newcomers get a random one.
  for (const server_id_t &s : servers) {
    if (state.member_ids.count(s) == 0)
      added_members->emplace(s, raft_member_id_t(generate_uuid()));
  }
  for (const auto &[s, id] : state.member_ids) {
    // A server that is no longer used keeps its id while Raft still lists it. It leaves the
    // configuration first and loses the id in a later round.
    if (servers.count(s) == 0 && !sc.config.is_member(id))
      removed_members->insert(s);
  }
  *config_out = raft_config_t();
  for (const server_id_t &s : servers) {
    auto known = state.member_ids.find(s);
    // A server without a known id was given one above, so the lookup with at() cannot fail.
    const raft_member_id_t id = known != state.member_ids.end() ? known->second : added_members->at(s);
    (voters.count(s) != 0 ? config_out->voting_members : config_out->non_voting_members).insert(id);
  }
}

// A single contract that is not ready decides the answer. With no contracts at all the answer is
// true.
bool check_all_replicas_ready_in_state(const table_raft_state_t &state, contract_ack_map_t *ack_map) {
  for (const auto &[cid, rc] : state.contracts) {
    if (!contract_ready(state, cid, rc.first, rc.second, ack_map))
      return false;
  }
  return true;
}

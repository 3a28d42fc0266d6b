// Emergency repair: the contract-by-contract rollback or erase, the shards rebuilt from the repaired contracts, and
// fresh contract and member ids for the re-created Raft group.

#include "contract/emergency_repair.hpp"

#include <stddef.h>

#include <utility>

#include "base/containers/range_map.hpp"
#include "base/errors.hpp"
#include "btree/nodes/key_range.hpp"
#include "core/uuid.hpp"

namespace {

// Each contract is repaired on its own: left alone while its voters still have a living majority,
// rolled back to its living voters when they do not, or reset to an empty one when all its
// replicas are dead and the mode allows it. The table's shards, server names and member ids are
// then rebuilt from the repaired contracts, not copied from the old configuration. The same
// contract repair serves a check that discards the results and keeps only the flags, so refusals
// are decided before any new state is written. Applying the new state is left to a callback.
bool all_dead(const std::set<server_id_t> &servers, const std::set<server_id_t> &dead) {
  for (const server_id_t &s : servers)
    if (dead.count(s) == 0)
      return false;
  return true;
}

bool any_dead(const std::set<server_id_t> &servers, const std::set<server_id_t> &dead) {
  for (const server_id_t &s : servers)
    if (dead.count(s) != 0)
      return true;
  return false;
}

// A strict majority must be living; an empty set has none.
bool quorum_lost(const std::set<server_id_t> &servers, const std::set<server_id_t> &dead) {
  size_t living = 0;
  for (const server_id_t &s : servers)
    if (dead.count(s) == 0)
      ++living;
  // With three servers of which two are dead, 1 * 2 <= 3 and the quorum is lost. With four and two
  // dead, 2 * 2 <= 4 loses it too, as half is not a majority.
  return living * 2 <= servers.size();
}

// The first member in server order that is not dead, or the nil id.
server_id_t first_living_member(const table_raft_state_t &state, const std::set<server_id_t> &dead) {
  for (const auto &member : state.member_ids)
    if (dead.count(member.first) == 0)
      return member.first;
  return server_id_t::from_uuid(nil_uuid());
}

// One contract after the repair; sets the flags for what it found.
contract_t repair_contract(const contract_t &old_contract, const std::set<server_id_t> &dead,
                           emergency_repair_mode_t mode, const server_id_t &erase_replacement, bool *rollback_found,
                           bool *erase_found) {
  contract_t c = old_contract;
  // Tested before the quorum: without any living replica there is no copy to roll back to, and the
  // only way to make the shard usable is to start it empty.
  if (all_dead(c.replicas, dead)) {
    *erase_found = true;
    // In other modes the contract is returned as it was, but the flag still reports what was
    // found, so the caller can refuse or tell the user.
    if (mode == emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE) {
      c = contract_t();
      c.replicas = {erase_replacement};
      c.voters = {erase_replacement};
      c.emergency_repaired = true;
    }
    return c;
  }
  // During a voter change both sets need a majority, so losing either one blocks the contract. A
  // contract still marked from an earlier repair is rolled back for a single dead voter: the mark
  // goes away only when all voters are ready, so with one of three dead it would stay although the
  // quorum holds.
  const bool needs_rollback = quorum_lost(c.voters, dead) ||
                              (c.temp_voters.has_value() && quorum_lost(*c.temp_voters, dead)) ||
                              (c.emergency_repaired && any_dead(c.voters, dead));
  if (!needs_rollback)
    return c;
  *rollback_found = true;
  // The contract starts without a primary, so the coordinator has to choose a new one from the
  // voters that remain.
  c.primary.reset();
  if (c.temp_voters.has_value()) {
    // Merging both sets ends the unfinished voter change. Voters {A, B} and temporary voters {B,
    // C} with B dead become {A, C}.
    c.voters.insert(c.temp_voters->begin(), c.temp_voters->end());
    c.temp_voters.reset();
  }
  // Only the voter set loses the dead servers. They stay among the replicas and so can take part
  // again if they come back.
  for (const server_id_t &s : dead) c.voters.erase(s);
  // If all voters were dead, the living non-voting replicas take over. At least one exists, since
  // the case of all replicas being dead was handled above, so the set does not stay empty.
  if (c.voters.empty())
    for (const server_id_t &s : c.replicas)
      if (dead.count(s) == 0)
        c.voters.insert(s);
  // The mark tells the contract calculation not to measure the voters against the current branch,
  // which the surviving copies may not match.
  c.emergency_repaired = true;
  return c;
}

// The name old_state keeps for the server: its own map first, then its configuration's; false when neither has one.
bool find_old_name(const table_raft_state_t &old_state, const server_id_t &s,
                   std::pair<uint64_t, name_string_t> *name_out) {
  for (const server_name_map_t *map : {&old_state.server_names, &old_state.config.server_names}) {
    auto it = map->names.find(s);
    if (it != map->names.end()) {
      *name_out = it->second;
      return true;
    }
  }
  return false;
}

void copy_old_name(const table_raft_state_t &old_state, const server_id_t &s, server_name_map_t *out) {
  std::pair<uint64_t, name_string_t> name;
  // A name already copied is kept, and a server for which the old state has no name is left out
  // without an error.
  if (out->names.count(s) == 0 && find_old_name(old_state, s, &name))
    out->names.emplace(s, name);
}

typedef key_range_t::right_bound_t bound_t;

// The user shards and split points rebuilt from the repaired contracts, with the primaries of the old shards kept
// where they still vote.
void rebuild_shards(const table_raft_state_t &old_state, table_raft_state_t *new_state) {
  // Begins as one empty shard over the whole key space. The updates below cut it at the borders of
  // the contracts and fill in the replicas.
  range_map_t<bound_t, table_config_t::shard_t> zones{bound_t(store_key_t()), bound_t(), table_config_t::shard_t()};
  for (const auto &entry : new_state->contracts) {
    const region_t &region = entry.second.first;
    const contract_t &contract = entry.second.second;
    // Contracts of different CPU shards cover the same keys, so one zone is filled several times
    // and ends with the union of their replicas.
    zones.update(bound_t(region.inner.left), region.inner.right, [&](table_config_t::shard_t *shard) {
      for (const server_id_t &s : contract.replicas) {
        // Voting in one contract outweighs not voting in another, whatever the order in which they
        // come. If server A votes on one CPU shard and not on the next, it becomes a voting
        // replica of the shard.
        if (contract.voters.count(s) != 0) {
          shard->all_replicas.insert(s);
          shard->nonvoting_replicas.erase(s);
        } else if (shard->all_replicas.count(s) == 0) {
          // Reached only for a server not seen before in this zone, so a voter added earlier is
          // never turned into a non-voting one.
          shard->all_replicas.insert(s);
          shard->nonvoting_replicas.insert(s);
        }
      }
    });
  }
  const std::vector<table_config_t::shard_t> &old_shards = old_state.config.config.shards;
  // Runs after the contracts, because the choice of a primary needs the complete set of voting
  // replicas. The updates also cut the zones at the old shard borders, so a shard does not stretch
  // over two old primaries.
  for (size_t i = 0; i < old_shards.size(); ++i) {
    const key_range_t range = old_state.config.shard_scheme.get_shard_range(i);
    const server_id_t &old_primary = old_shards[i].primary_replica;
    zones.update(bound_t(range.left), range.right, [&](table_config_t::shard_t *shard) {
      const std::set<server_id_t> voting = shard->voting_replicas();
      // An old primary that lost its vote is replaced by the first voting replica in server order.
      // Without any voter the primary is the nil id.
      if (voting.count(old_primary) != 0)
        shard->primary_replica = old_primary;
      else
        shard->primary_replica = voting.empty() ? server_id_t::from_uuid(nil_uuid()) : *voting.begin();
    });
  }
  table_config_and_shards_t *config = &new_state->config;
  zones.visit(zones.left_edge(), zones.right_edge(),
              [&](const bound_t &, const bound_t &right, const table_config_t::shard_t &shard) {
                config->config.shards.push_back(shard);
                // The last zone has no right border and adds no split point. Zones up to g and
                // from g onwards give two shards and the one split point g, which is the relation
                // the guarantee below checks.
                if (!right.unbounded)
                  config->shard_scheme.split_points.push_back(right.key());
              });
  guarantee(config->config.shards.size() == config->shard_scheme.num_shards());
  for (const table_config_t::shard_t &shard : config->config.shards)
    for (const server_id_t &s : shard.all_replicas) copy_old_name(old_state, s, &config->server_names);
}

}  // namespace

const char *emergency_repair_refusal_message(emergency_repair_refusal_t refusal) {
  switch (refusal) {
    case emergency_repair_refusal_t::none:
      return "";
    case emergency_repair_refusal_t::no_living_member:
      return "The table was not repaired. At least one of a table's replicas must be accessible in order to repair it.";
    case emergency_repair_refusal_t::nothing_to_repair:
      return "This table doesn't need to be repaired.";
    case emergency_repair_refusal_t::erase_not_allowed:
      return "One or more shards of this table have no available replicas. Since there are no available copies of the "
             "data that was stored in those shards, those shards cannot be repaired. If you run the command again with "
             "`emergency_repair` set to `unsafe_rollback_or_erase`, those shards will be reset to an empty, but "
             "writeable state; but if the missing replicas later reconnect, the original data that was stored on "
             "them will be lost permanently.";
  }
  unreachable();
}

emergency_repair_refusal_t check_emergency_repair(const table_raft_state_t &old_state,
                                                  const std::set<server_id_t> &dead_servers,
                                                  emergency_repair_mode_t mode, bool *rollback_found_out,
                                                  bool *erase_found_out) {
  *rollback_found_out = false;
  *erase_found_out = false;
  // This mode repairs nothing, so it is allowed even if no member is living, and both flags stay
  // false.
  if (mode == emergency_repair_mode_t::DEBUG_RECOMMIT)
    return emergency_repair_refusal_t::none;
  const server_id_t erase_replacement = first_living_member(old_state, dead_servers);
  if (erase_replacement.get_uuid().is_nil())
    return emergency_repair_refusal_t::no_living_member;
  // Run only for its flags; the repaired contracts are thrown away. The flags are never reset in
  // between, so one affected contract is enough to set them.
  for (const auto &entry : old_state.contracts)
    repair_contract(entry.second.second, dead_servers, mode, erase_replacement, rollback_found_out, erase_found_out);
  // A rollback is reason enough to go on, even if other contracts would need an erase that the
  // mode forbids. Those are left as they are.
  if (*rollback_found_out)
    return emergency_repair_refusal_t::none;
  if (!*erase_found_out)
    return emergency_repair_refusal_t::nothing_to_repair;
  // Only contracts without living replicas were found here, so the repair would change nothing
  // unless erasing is allowed.
  return mode == emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE ? emergency_repair_refusal_t::none
                                                                   : emergency_repair_refusal_t::erase_not_allowed;
}

void calculate_emergency_repair(const table_raft_state_t &old_state, const std::set<server_id_t> &dead_servers,
                                emergency_repair_mode_t mode, table_raft_state_t *new_state_out,
                                bool *rollback_found_out, bool *erase_found_out) {
  *rollback_found_out = false;
  *erase_found_out = false;
  if (mode == emergency_repair_mode_t::DEBUG_RECOMMIT) {
    *new_state_out = old_state;
    return;
  }
  const server_id_t erase_replacement = first_living_member(old_state, dead_servers);
  // Callers have to run check_emergency_repair() first, which turns this case into a refusal.
  guarantee(!erase_replacement.get_uuid().is_nil(),
            "calculate_emergency_repair() should not be called if all servers are dead");

  // The output is cleared before the old contracts are read, so it must not be the same object as
  // the old state.
  new_state_out->contracts.clear();
  for (const auto &entry : old_state.contracts) {
    contract_t c = repair_contract(entry.second.second, dead_servers, mode, erase_replacement, rollback_found_out,
                                   erase_found_out);
    // Every contract gets a new id, even an unchanged one, so acknowledgements of the old
    // contracts cannot be taken for acknowledgements of these. The region stays the same.
    new_state_out->contracts.emplace(generate_uuid(), std::make_pair(entry.second.first, std::move(c)));
  }

  const table_config_t &old_config = old_state.config.config;
  table_config_t *config = &new_state_out->config.config;
  config->basic = old_config.basic;
  config->sindexes = old_config.sindexes;
  config->write_acks = old_config.write_acks;
  config->durability = old_config.durability;
  // rebuild_shards() appends to these lists, so anything left over from the output's earlier
  // content would end up in the new configuration.
  config->shards.clear();
  new_state_out->config.shard_scheme.split_points.clear();
  new_state_out->config.server_names.names.clear();
  rebuild_shards(old_state, new_state_out);

  new_state_out->branch_history = old_state.branch_history;
  new_state_out->current_branches = old_state.current_branches;

  new_state_out->member_ids.clear();
  new_state_out->server_names.names.clear();
  // Covers all replicas of the repaired contracts, dead ones included. A server usually appears in
  // several contracts, and the test below keeps the first id it was given.
  for (const auto &entry : new_state_out->contracts) {
    for (const server_id_t &s : entry.second.second.replicas) {
      if (new_state_out->member_ids.count(s) != 0)
        continue;
      new_state_out->member_ids.emplace(s, raft_member_id_t(generate_uuid()));
      copy_old_name(old_state, s, &new_state_out->server_names);
    }
  }
}

emergency_repair_refusal_t run_emergency_repair(const table_raft_state_t &old_state,
                                                const std::set<server_id_t> &dead_servers,
                                                emergency_repair_mode_t mode, bool dry_run,
                                                const std::function<void(const table_raft_state_t &)> &apply,
                                                table_raft_state_t *new_state_out, bool *rollback_found_out,
                                                bool *erase_found_out) {
  // On a refusal the new state is left untouched and nothing is applied, but the flags already
  // tell what was found.
  const emergency_repair_refusal_t refusal =
      check_emergency_repair(old_state, dead_servers, mode, rollback_found_out, erase_found_out);
  if (refusal != emergency_repair_refusal_t::none)
    return refusal;
  // Clears the flags and finds them again with the same inputs, so they match those of the check.
  // A dry run still fills the new state and skips only the callback.
  calculate_emergency_repair(old_state, dead_servers, mode, new_state_out, rollback_found_out, erase_found_out);
  if (!dry_run)
    apply(*new_state_out);
  return emergency_repair_refusal_t::none;
}

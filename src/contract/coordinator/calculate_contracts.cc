// The next contracts of a whole table: fragmenting the acknowledgements, registering branches, keeping the branches
// still needed, and regrouping the new contracts by CPU shard and user shard.

#include "contract/coordinator/calculate_contracts.hpp"

#include <vector>

#include "base/logger.hpp"
#include "contract/branch_history_gc.hpp"
#include "contract/cpu_sharding.hpp"
#include "replication/common_version.hpp"

namespace {

// Cuts each old contract by user shard and by its acknowledgements, judges the pieces one at a
// time, and joins the results again per CPU shard and user shard. Unreadable acknowledgements are
// dropped first, which lets the later steps dereference a needed branch without testing for it.
// Branch registrations and additions are collected while the fragments are walked, whereas the set
// of removable branches starts full and shrinks. Old and new contracts are compared only after
// every fragment has its next contract, so one that comes out unchanged keeps its id.
typedef std::map<server_id_t, contract_ack_t> server_acks_t;
typedef std::map<server_id_t, ack_fragment_t> fragment_acks_t;

// Why the acknowledgement cannot be read against a contract over the region, or null when it can.
const char *ack_fault(const region_t &region, const contract_ack_t &ack, const table_raft_state_t &state) {
  // fragment_ack() visits the version over pieces of this region, so the version has to cover all
  // of it. For a contract over keys [a, m), a version over [a, g) is refused.
  if (ack.version.has_value() && !region_is_superset(ack.version->get_domain(), region))
    return "its version does not cover the contract's region";
  if (ack.state == contract_ack_t::state_t::primary_need_branch) {
    if (!ack.branch.has_value() || ack.branch->is_nil())
      return "it asks for a branch without naming one";
    // Either history will do: a new branch may so far stand only in the history the server sent
    // along, while a registered one is in the Raft state.
    if (!ack.branch_history.is_branch_known(*ack.branch) && !state.branch_history.is_branch_known(*ack.branch))
      return "it asks for a branch that no history holds";
  }
  if (ack.state == contract_ack_t::state_t::secondary_need_primary && !ack.version.has_value())
    return "it waits for a primary without giving its version";
  return nullptr;
}

// The contract's acknowledgements that can be read against it.
server_acks_t usable_acks(const contract_id_t &id, const region_t &region, const contract_acks_t &acks,
                          const table_raft_state_t &state) {
  server_acks_t out;
  const auto it = acks.find(id);
  if (it == acks.end())
    return out;
  for (const auto &[server, ack] : it->second) {
    if (const char *fault = ack_fault(region, ack, state)) {
      logERR("Ignored the acknowledgement of contract %s from server %s: %s.", uuid_to_str(id).c_str(),
             server.print().c_str(), fault);
      continue;
    }
    out.emplace(server, ack);
  }
  return out;
}

// The fragment map of one piece of an old contract: for every part, each server's ack fragment there.
region_map_t<fragment_acks_t> fragment_acks(const region_t &region, const contract_t &contract,
                                            const server_acks_t &acks, const table_raft_state_t &state) {
  // Starts as one part without servers, and each acknowledgement splits it further. If one
  // server's version changes at g and another's at p, [a, z) ends as [a, g), [g, p) and [p, z),
  // each part listing both servers. With no acknowledgements the single empty part remains, so the
  // contract still gets its next step.
  region_map_t<fragment_acks_t> fragments(region, fragment_acks_t());
  for (const auto &server_and_ack : acks) {
    const server_id_t &server = server_and_ack.first;
    const contract_ack_t &ack = server_and_ack.second;
    // Only voters are measured against the current branch, and nobody is while the contract is
    // marked as emergency repaired. In those cases the fragments carry the raw version alone.
    const bool use_canonical = is_voting(contract, server) && !contract.emergency_repaired;
    const region_map_t<ack_fragment_t> pieces =
        fragment_ack(region, ack, state.current_branches, state.branch_history, use_canonical);
    pieces.visit([&](const region_t &piece, const ack_fragment_t &fragment) {
      // The changed parts are gathered first and written after the visit, because updating the map
      // while it is being walked would disturb the walk.
      std::vector<std::pair<region_t, fragment_acks_t>> updates;
      fragments.visit(piece, [&](const region_t &part, const fragment_acks_t &servers) {
        updates.emplace_back(part, servers);
        // A server has one acknowledgement per contract and its pieces do not overlap, so finding
        // it here already is a broken invariant.
        guarantee(updates.back().second.emplace(server, fragment).second);
      });
      for (const auto &[part, servers] : updates) fragments.update(part, servers);
    });
  }
  return fragments;
}

bool is_ready_state(contract_ack_t::state_t state) {
  return state == contract_ack_t::state_t::primary_ready || state == contract_ack_t::state_t::secondary_streaming;
}

}  // namespace

region_map_t<ack_fragment_t> fragment_ack(const region_t &region, const contract_ack_t &ack,
                                          const region_map_t<branch_id_t> &current_branches,
                                          const branch_history_t &branch_history, bool use_canonical) {
  ack_fragment_t base;
  base.state = ack.state;
  base.branch = ack.branch;
  // An acknowledgement without a version stays this single fragment, with state and branch set and
  // both version fields left unset.
  region_map_t<ack_fragment_t> out(region, base);
  if (!ack.version.has_value())
    return out;
  // The server's version and the current branch may each be recorded in only one of the two
  // histories, so the search for their common version reads both.
  const branch_history_combiner_t combined(&branch_history, &ack.branch_history);
  ack.version->visit(region, [&](const region_t &part, const version_t &v) {
    ack_fragment_t with_version = base;
    with_version.raw_version = v;
    if (!use_canonical) {
      out.update(part, with_version);
      return;
    }
    current_branches.visit(part, [&](const region_t &sub, const branch_id_t &current) {
      region_map_t<version_t> common;
      try {
        common = version_find_branch_common(combined, v, current, sub);
      } catch (const missing_branch_exc_t &) {
        logERR(
            "The branch history is incomplete. This probably means that there is a bug in Quillmoor. Please "
            "report this at https://quillmoor.org/issues .");
        // One server's incomplete history must not stop the calculation for the whole table.
        // Timestamp zero claims no shared data, so the server is ranked as far behind rather than
        // ahead.
        common = region_map_t<version_t>(sub, version_t::zero());
      }
      common.visit([&](const region_t &piece, const version_t &c) {
        ack_fragment_t fragment = with_version;
        fragment.canonical_timestamp = c.timestamp;
        out.update(piece, fragment);
      });
    });
  });
  return out;
}

void calculate_all_contracts(const table_raft_state_t &old_state, const contract_acks_t &acks,
                             server_connections_map_t *connections_map, std::set<contract_id_t> *removed_contracts,
                             std::map<contract_id_t, std::pair<region_t, contract_t>> *added_contracts,
                             std::map<region_t, branch_id_t> *branch_registrations,
                             std::set<branch_id_t> *removed_branches, branch_history_t *added_branches) {
  const table_config_t &config = old_state.config.config;
  const table_shard_scheme_t &scheme = old_state.config.shard_scheme;
  // The same index picks the configured shard and its key range below, so the two lists must have
  // equal length.
  guarantee(config.shards.size() == scheme.num_shards());

  // Every known branch begins as removable; the fragments below take out the ones still needed. A
  // branch that no fragment claims stays in the set.
  for (const auto &entry : old_state.branch_history.branches) removed_branches->insert(entry.first);

  std::vector<region_t> new_regions;
  std::vector<contract_t> new_contracts;
  for (const auto &[id, region_and_contract] : old_state.contracts) {
    const region_t &old_region = region_and_contract.first;
    const contract_t &old_c = region_and_contract.second;
    const server_acks_t contract_acks = usable_acks(id, old_region, acks, old_state);
    for (size_t i = 0; i < config.shards.size(); ++i) {
      const region_t piece = region_intersection(old_region, region_t(scheme.get_shard_range(i)));
      if (region_is_empty(piece))
        continue;
      fragment_acks(piece, old_c, contract_acks, old_state)
          .visit([&](const region_t &fragment, const fragment_acks_t &fragment_acks) {
            contract_t new_c = calculate_contract(old_c, config.shards[i], fragment_acks, connections_map);

            // A branch is registered only if the server that asked for it is still primary in the
            // next contract. Otherwise the branch of a primary on its way out would become
            // current.
            if (old_c.primary.has_value() && new_c.primary.has_value() &&
                new_c.primary->server == old_c.primary->server) {
              const auto p_ack = fragment_acks.find(old_c.primary->server);
              if (p_ack != fragment_acks.end() && p_ack->second.state == contract_ack_t::state_t::primary_need_branch) {
                const branch_id_t &branch = *p_ack->second.branch;
                bool already_current = true;
                // One part on another branch is enough to register the branch for the whole
                // fragment. Without this test the same registration would be produced again on
                // each run for as long as the acknowledgement stands.
                old_state.current_branches.visit(fragment, [&](const region_t &, const branch_id_t &current) {
                  already_current = already_current && current == branch;
                });
                if (!already_current) {
                  // Fragments do not overlap, so each region can be registered at most once.
                  guarantee(branch_registrations->emplace(fragment, branch).second);
                  copy_branch_history_for_branch(branch, contract_acks.at(old_c.primary->server).branch_history,
                                                 old_state, old_c.emergency_repaired, added_branches);
                }
              }
            }

            bool all_replicas_ready = true;
            bool all_voters_ready = true;
            // The replicas are those of the new contract, but the acknowledgements belong to the
            // old one. A replica that was just added therefore has none and counts as not ready.
            for (const server_id_t &s : new_c.replicas) {
              const auto it = contract_acks.find(s);
              if (it == contract_acks.end() || !is_ready_state(it->second.state)) {
                all_replicas_ready = false;
                if (is_voting(new_c, s))
                  all_voters_ready = false;
              }
            }

            old_state.current_branches.visit(fragment, [&](const region_t &part, const branch_id_t &current) {
              if (current.is_nil())
                return;
              // When all replicas are ready, they are taken to be on the current branch and its
              // ancestors can go. Otherwise a lagging replica may still hold data from an older
              // branch, so the ancestors over this part are kept for working out how its version
              // relates to the current one.
              if (all_replicas_ready || !old_state.branch_history.is_branch_known(current))
                removed_branches->erase(current);
              else
                keep_ancestors_live(current, part, old_state.branch_history, removed_branches);
            });

            // The mark goes away once all voters are ready; a non-voting replica that is missing
            // or behind does not hold it back.
            if (all_voters_ready)
              new_c.emergency_repaired = false;
            new_regions.push_back(fragment);
            new_contracts.push_back(std::move(new_c));
          });
    }
  }

  // The fragments must fit together into one region without gaps or overlaps, which also proves
  // that no piece of the table was lost on the way.
  region_t joined_domain;
  guarantee(region_join(new_regions, &joined_domain) == REGION_JOIN_OK);
  region_map_t<contract_t> joined(joined_domain, contract_t());
  for (size_t k = 0; k < new_regions.size(); ++k) joined.update(new_regions[k], new_contracts[k]);

  std::map<region_t, contract_t> regrouped;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
    const region_t cpu_shard = get_cpu_shard_region(n);
    for (size_t i = 0; i < config.shards.size(); ++i) {
      const region_t region(cpu_shard.beg, cpu_shard.end, scheme.get_shard_range(i));
      joined.visit(region, [&](const region_t &part, const contract_t &contract) {
        // A contract may be split by key but has to span the full hash range of its CPU shard. A
        // narrower part would mean that fragments of one CPU shard were given different contracts
        // by hash.
        guarantee(part.beg == region.beg && part.end == region.end);
        regrouped.emplace(part, contract);
      });
    }
  }

  for (const auto &[id, region_and_contract] : old_state.contracts) {
    // An old contract survives only if both its region and its content are unchanged. Its entry is
    // then taken out of the regrouped map, so what is left there is exactly what has to be added.
    const auto it = regrouped.find(region_and_contract.first);
    if (it != regrouped.end() && it->second == region_and_contract.second)
      regrouped.erase(it);
    else
      removed_contracts->insert(id);
  }
  for (const auto &[region, contract] : regrouped)
    added_contracts->emplace(generate_uuid(), std::make_pair(region, contract));
}

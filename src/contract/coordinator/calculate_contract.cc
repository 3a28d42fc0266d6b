// The next contract of one fragment: replicas, the change of voters, and the choice of the primary.

#include "contract/coordinator/calculate_contract.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace {

// A server missing from the map has acknowledged nothing for this fragment.
typedef std::map<server_id_t, ack_fragment_t> ack_map_t;

bool has_state(const ack_map_t &acks, const server_id_t &s, contract_ack_t::state_t state) {
  const auto it = acks.find(s);
  return it != acks.end() && it->second.state == state;
}

// The server has acknowledged the contract and streams from its primary, or is that contract's primary.
bool ack_shows_ready(const contract_t &c, const ack_map_t &acks, const server_id_t &s) {
  const auto it = acks.find(s);
  if (it == acks.end())
    return false;
  // The primary counts as ready in whatever state it reported, but it too needs an ack, since
  // silence was ruled out above.
  return it->second.state == contract_ack_t::state_t::secondary_streaming ||
         (c.primary.has_value() && c.primary->server == s);
}

// Fewer than a strict majority of the judges see the target; a judge that reported nothing counts as seeing it.
bool unseen_by_majority(const server_id_t &target, const std::set<server_id_t> &judges,
                        server_connections_map_t *connections_map) {
  size_t count = 0;
  for (const server_id_t &j : judges) {
    // Without the key (j, j) nothing is known of j, so losing touch with a judge does not by
    // itself make the target look unseen.
    if (connections_map->get_key(std::make_pair(j, target)).has_value() ||
        !connections_map->get_key(std::make_pair(j, j)).has_value()) {
      ++count;
    }
  }
  // Of 4 judges, 2 are not enough (2 <= 2) but 3 are. With no judges the target counts as unseen.
  return count <= judges.size() / 2;
}

// The voter set to move to, when the old contract's voters differ from the configured ones and a step towards them
// is possible now.
std::optional<std::set<server_id_t>> begin_voter_change(const contract_t &old_c,
                                                        const std::set<server_id_t> &config_voters,
                                                        const ack_map_t &acks) {
  bool changed = false;
  std::set<server_id_t> temp = old_c.voters;
  for (const server_id_t &s : config_voters) {
    // A configured voter joins only once ready. Going from A, B, C to A, B, D with all ready, D
    // joins first, and then C can leave without the set falling below 3.
    if (old_c.voters.count(s) == 0 && ack_shows_ready(old_c, acks, s)) {
      temp.insert(s);
      changed = true;
    }
  }
  // Unready leavers first, in descending server order, then the ready ones in ascending order.
  std::deque<server_id_t> to_remove;
  size_t ready = 0;
  for (const server_id_t &s : temp) {
    const bool s_ready = ack_shows_ready(old_c, acks, s);
    if (s_ready)
      ++ready;
    if (config_voters.count(s) > 0)
      continue;
    if (s_ready)
      to_remove.push_back(s);
    else
      to_remove.push_front(s);
  }
  const size_t min_size = std::min(config_voters.size(), old_c.voters.size());
  for (const server_id_t &s : to_remove) {
    const size_t ready_after = ack_shows_ready(old_c, acks, s) ? ready - 1 : ready;
    // A removal must leave a strict majority of the remaining voters ready, and the set no smaller
    // than the lesser of the old and configured sizes. Stopping is enough: if an unready leaver
    // cannot go, a ready one behind it cannot either.
    if (ready_after <= (temp.size() - 1) / 2 || temp.size() <= min_size)
      break;
    temp.erase(s);
    ready = ready_after;
    changed = true;
  }
  if (!changed)
    return std::nullopt;
  return temp;
}

std::optional<server_id_t> appoint_primary(const contract_t &old_c, const contract_t &new_c,
                                           const table_config_t::shard_t &config, const ack_map_t &acks,
                                           const std::set<server_id_t> &visible) {
  // After an emergency repair each voter must be waiting for a primary before one is chosen, and
  // raw timestamps decide. On a tie the lowest server id wins, as only a strictly newer version
  // replaces the best.
  if (old_c.emergency_repaired) {
    std::optional<server_id_t> best;
    state_timestamp_t best_ts;
    for (const server_id_t &s : new_c.voters) {
      if (!has_state(acks, s, contract_ack_t::state_t::secondary_need_primary))
        return std::nullopt;
      const ack_fragment_t &ack = acks.at(s);
      guarantee(ack.raw_version.has_value());
      if (!best.has_value() || ack.raw_version->timestamp > best_ts) {
        best = s;
        best_ts = ack.raw_version->timestamp;
      }
    }
    return best;
  }

  std::vector<std::pair<state_timestamp_t, server_id_t>> candidates;
  for (const server_id_t &s : new_c.voters) {
    if (has_state(acks, s, contract_ack_t::state_t::secondary_need_primary)) {
      const ack_fragment_t &ack = acks.at(s);
      guarantee(ack.canonical_timestamp.has_value());
      candidates.emplace_back(*ack.canonical_timestamp, s);
    }
  }
  // Sorting by timestamp, then server id, makes the choice repeatable for the same acks.
  std::sort(candidates.begin(), candidates.end());
  // A candidate is eligible when a strict majority of the voters hold data no newer than it does.
  std::vector<server_id_t> eligible;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // An unseen candidate cannot be chosen, but it stays in the list and still counts towards the
    // others' majority.
    if (visible.count(candidates[i].second) == 0)
      continue;
    // Equal timestamps count for each other. With 5 voters and timestamps 10, 12, 12, the middle
    // one starts at 2, rises to 3 and passes 3 > 2.
    size_t j = i + 1;
    while (j < candidates.size() && candidates[j].first == candidates[i].first) ++j;
    if (j > new_c.voters.size() / 2)
      eligible.push_back(candidates[i].second);
  }
  if (std::find(eligible.begin(), eligible.end(), config.primary_replica) != eligible.end())
    return config.primary_replica;
  if (eligible.empty())
    return std::nullopt;
  if (config.primary_replica == server_id_t())
    return eligible.back();
  // A preferred server that is visible but silent is worth waiting for. Once it has acknowledged
  // without being eligible, the newest eligible candidate is taken instead.
  if (visible.count(config.primary_replica) > 0 && acks.count(config.primary_replica) == 0)
    return std::nullopt;
  return eligible.back();
}

}  // namespace

bool is_voting(const contract_t &c, const server_id_t &s) {
  return c.voters.count(s) > 0 || (c.temp_voters.has_value() && c.temp_voters->count(s) > 0);
}

contract_t calculate_contract(const contract_t &old_c, const table_config_t::shard_t &config, const ack_map_t &acks,
                              server_connections_map_t *connections_map) {
  contract_t new_c = old_c;
  new_c.replicas.insert(config.all_replicas.begin(), config.all_replicas.end());
  const std::set<server_id_t> config_voters = config.voting_replicas();

  // Starting needs temp_voters absent and completing needs it present in the old contract, so one
  // call never does both. The acks speak only for the old contract, and could not vouch for a set
  // chosen just now.
  if (!old_c.temp_voters.has_value() && old_c.voters != config_voters)
    new_c.temp_voters = begin_voter_change(old_c, config_voters, acks);

  if (old_c.temp_voters.has_value() && old_c.primary.has_value() &&
      has_state(acks, old_c.primary->server, contract_ack_t::state_t::primary_ready)) {
    guarantee(new_c.temp_voters == old_c.temp_voters);
    new_c.voters = *new_c.temp_voters;
    new_c.temp_voters.reset();
  }

  std::set<server_id_t> visible;
  // Visibility is judged against the updated voters, so this must follow the voter changes. During
  // a change, a server needs a majority in both sets.
  for (const server_id_t &s : new_c.replicas) {
    if (!is_voting(new_c, s))
      continue;
    if (unseen_by_majority(s, new_c.voters, connections_map) ||
        (new_c.temp_voters.has_value() && unseen_by_majority(s, *new_c.temp_voters, connections_map))) {
      continue;
    }
    visible.insert(s);
  }

  bool primary_dropped = false;
  // Walking the old set allows erasing from the new one without disturbing the iteration. A server
  // still voting stays a replica even if the configuration has dropped it.
  for (const server_id_t &s : old_c.replicas) {
    if (config.all_replicas.count(s) > 0 || is_voting(new_c, s))
      continue;
    new_c.replicas.erase(s);
    if (old_c.primary.has_value() && old_c.primary->server == s)
      primary_dropped = true;
  }

  if (!old_c.primary.has_value()) {
    const std::optional<server_id_t> chosen = appoint_primary(old_c, new_c, config, acks, visible);
    if (chosen.has_value())
      new_c.primary = contract_t::primary_t{*chosen, std::nullopt};
    return new_c;
  }

  const server_id_t &p = old_c.primary->server;
  const server_id_t &wanted = config.primary_replica;
  // No successor is named here; a later call, finding no primary, appoints one.
  if (primary_dropped || visible.count(p) == 0) {
    new_c.primary.reset();
  } else if (p == wanted) {
    new_c.primary->hand_over.reset();
  } else if (old_c.primary->hand_over != wanted) {
    // A hand-over begins only towards a visible, streaming server. Otherwise any hand-over to an
    // earlier choice is cancelled.
    if (has_state(acks, wanted, contract_ack_t::state_t::secondary_streaming) && visible.count(wanted) > 0)
      new_c.primary->hand_over = wanted;
    else
      new_c.primary->hand_over.reset();
  } else if (has_state(acks, p, contract_ack_t::state_t::primary_ready)) {
    new_c.primary.reset();
  } else if (visible.count(wanted) == 0) {
    new_c.primary->hand_over.reset();
  }
  return new_c;
}

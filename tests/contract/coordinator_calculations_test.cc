// The coordinator's own calculations: which server names a new set of contracts adds and drops, which servers get
// or lose a Raft member id and who votes in the table's Raft group, and when every replica of a table is ready.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contract/contract_calc_values.hpp"
#include "contract/coordinator/coordinator.hpp"
#include "core/concurrency/watchable_map_var.hpp"

namespace {
namespace coordinator_calculations_test {

using namespace contract_calc_test;
using contract_test::id;
using contract_test::name;
using new_contracts_t = table_raft_state_t::change_t::new_contracts_t;
using state_and_config_t = raft_member_t<table_raft_state_t>::state_and_config_t;

const region_t whole = region_t::universe();
// The upper bound is open and from_m's lower bound is closed, so the key "m" belongs to from_m
// alone. The two ranges meet without a gap or an overlap.
const key_range_t below_m(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m"));
const key_range_t from_m(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());

// Fixed ids for servers that already have one, so that a newly generated id can be told from them.
raft_member_id_t member(uint8_t n) { return raft_member_id_t(id(n)); }

TEST(CoordinatorCalculationsTest, ServerNamesFollowTheContracts) {
  // Contract 1 holds A and B, contract 2 holds C; the state also still names E, which no contract holds.
  table_raft_state_t state;
  // The name sets must follow from the contracts that remain after the change. A name is added for
  // a server in an added contract that the state does not name yet, and removed when neither a
  // kept nor an added contract holds its server.
  state.contracts[id(1)] = {whole, contract({A, B}, {A, B}, std::nullopt, A)};
  state.contracts[id(2)] = {whole, contract({C}, {C}, std::nullopt, C)};
  // The configuration names all five servers at version 7, while the state knows four of them at
  // version 3. D is the one server whose name can be added, and the version tells which source it
  // came from.
  for (const server_id_t &s : {A, B, C, D, E}) state.config.server_names.names[s] = name(7, "configured");
  for (const server_id_t &s : {A, B, C, E}) state.server_names.names[s] = name(3, "known");

  struct case_t {
    std::string what;
    std::set<contract_id_t> removed;
    std::vector<servers_t> added;
    servers_t names_added;
    servers_t names_removed;
  };
  // In the last case contract 2 stays and {A, D} replaces contract 1. C and A are still held, D is
  // new, and B and E lose their names. In the third case E is already named, so holding it again
  // neither adds nor removes anything.
  const std::vector<case_t> cases = {
      {"nothing changes but the stale name", {}, {}, {}, {E}},
      {"C's contract replaced by one on D", {id(2)}, {{D}}, {D}, {C, E}},
      {"a contract adds E back and D new", {}, {{D, E}}, {D}, {}},
      {"both replaced by one on B", {id(1), id(2)}, {{B}}, {}, {A, C, E}},
      {"a removed contract's server stays in an added one", {id(1)}, {{A, D}}, {D}, {B, E}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    new_contracts_t change;
    change.removed_contracts = c.removed;
    // Starts well above 1 and 2, so that an added contract never takes the id of one already in
    // the state.
    uint8_t next = 0x50;
    for (const servers_t &replicas : c.added)
      change.added_contracts[id(next++)] = {whole, contract(replicas, replicas, std::nullopt, std::nullopt)};
    // Reads the removed and added contracts from the change and writes the names into the same
    // object, so both contract sets must be filled in before the call.
    calculate_server_names(state, &change);
    servers_t added;
    for (const auto &[s, n] : change.added_server_names.names) {
      added.insert(s);
      // The configured name is copied, not the one the state held.
      EXPECT_EQ(n, name(7, "configured"));
    }
    EXPECT_EQ(added, c.names_added);
    EXPECT_EQ(change.removed_server_names, c.names_removed);
  }
}

TEST(CoordinatorCalculationsTest, MemberIdsAndWhoVotes) {
  // The configuration asks for A, B and D; the contract holds A, B and C, with A and B voting and C a temp voter.
  // E has an id but is neither configured nor in a contract.
  table_raft_state_t state;
  // D is configured but in no contract and has no member id, so it needs a new one. C is no longer
  // configured but is still a replica in the contract, so it keeps its id.
  state.config.config.shards = {shard({A, B, D}, {D}, A)};
  state.contracts[id(1)] = {whole, contract({A, B, C}, {A, B}, servers_t{A, C}, A)};
  state.member_ids = {{A, member(0x0a)}, {B, member(0x0b)}, {C, member(0x0c)}, {E, member(0x0e)}};

  struct case_t {
    std::string what;
    raft_complex_config_t latest;
    bool e_removed;
  };
  // The configurations differ only in where E appears. An id may be dropped only when E is in
  // neither half of the latest Raft configuration, as a voter or as a non-voter.
  raft_config_t with_e;
  with_e.voting_members = {member(0x0a), member(0x0b)};
  with_e.non_voting_members = {member(0x0e)};
  raft_config_t without_e;
  without_e.voting_members = {member(0x0a), member(0x0b)};
  raft_config_t e_votes;
  e_votes.voting_members = {member(0x0e)};
  const std::vector<case_t> cases = {
      {"E is no member any more", {without_e, std::nullopt}, true},
      {"E still follows the log", {with_e, std::nullopt}, false},
      {"E still votes", {e_votes, std::nullopt}, false},
      {"E leaves in a joint consensus", {with_e, without_e}, false},
      {"E joins in a joint consensus", {without_e, with_e}, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<server_id_t> removed;
    std::map<server_id_t, raft_member_id_t> added;
    raft_config_t config;
    // E leaves in two steps. The calculated configuration omits it in every case, but its id is
    // removed only once the latest configuration no longer holds it. Dropping the id sooner would
    // leave a Raft member that no server answers to.
    calculate_member_ids_and_raft_config(state_and_config_t(5, state, c.latest), &removed, &added, &config);
    EXPECT_EQ(removed, c.e_removed ? std::set<server_id_t>{E} : std::set<server_id_t>{});
    ASSERT_EQ(added.size(), 1u);
    // A, B and C have ids already, so D must be the only addition.
    ASSERT_EQ(added.count(D), 1u);
    const raft_member_id_t d = added.at(D);
    EXPECT_FALSE(d.is_nil());
    for (const raft_member_id_t &known : {member(0x0a), member(0x0b), member(0x0c), member(0x0e)}) EXPECT_NE(d, known);
    // Only the contract's voters vote; temp voters, configured non-voters and servers only configured follow.
    EXPECT_EQ(config.voting_members, (std::set<raft_member_id_t>{member(0x0a), member(0x0b)}));
    EXPECT_EQ(config.non_voting_members, (std::set<raft_member_id_t>{member(0x0c), d}));
  }

  // Every id is fresh: two calculations give D different ids.
  std::set<server_id_t> removed;
  std::map<server_id_t, raft_member_id_t> first, second;
  raft_config_t config;
  // The state is the same for both calls and neither records D's id in it, so each call generates
  // one. A caller must take the added ids and the configuration from the same call, or the
  // configuration would name an id that D was never given.
  const state_and_config_t sc(5, state, {without_e, std::nullopt});
  calculate_member_ids_and_raft_config(sc, &removed, &first, &config);
  calculate_member_ids_and_raft_config(sc, &removed, &second, &config);
  EXPECT_NE(first.at(D), second.at(D));
}

// Two user shards split at "m": A and B on both, A the primary; B does not vote in the second.
struct ready_fixture_t {
  // Builds a table that counts as ready: each contract matches its shard, and both servers have
  // acknowledged both contracts. Contract 2 has A as its only voter because the second shard lists
  // B as non-voting.
  ready_fixture_t() {
    state.config.shard_scheme.split_points = {store_key_t("m")};
    state.config.config.shards = {shard({A, B}, {}, A), shard({A, B}, {B}, A)};
    state.contracts[id(1)] = {region_t(below_m), contract({A, B}, {A, B}, std::nullopt, A)};
    state.contracts[id(2)] = {region_t(from_m), contract({A, B}, {A}, std::nullopt, A)};
    for (uint8_t c : {1, 2}) {
      acks[{A, id(c)}] = contract_ack_t(st::primary_ready);
      acks[{B, id(c)}] = contract_ack_t(st::secondary_streaming);
    }
  }
  // Contract 1, over the keys below "m". Most cases edit this one and leave contract 2 ready, so
  // one unready contract has to be enough for a false answer.
  contract_t &first() { return state.contracts.at(id(1)).second; }

  table_raft_state_t state;
  std::map<std::pair<server_id_t, contract_id_t>, contract_ack_t> acks;
};

TEST(CoordinatorCalculationsTest, AllReplicasReady) {
  struct case_t {
    std::string what;
    std::function<void(ready_fixture_t *)> edit;
    bool ready;
  };
  // Each case starts from the ready table and makes one edit. Without contracts the answer is true
  // although two shards are configured, because there is no contract left that could fail the
  // check.
  const std::vector<case_t> cases = {
      {"as configured and caught up", [](ready_fixture_t *) {}, true},
      {"no contracts at all", [](ready_fixture_t *f) { f->state.contracts.clear(); }, true},
      {"a contract over a range no shard has", [](ready_fixture_t *f) { f->state.contracts.at(id(1)).first = whole; },
       false},
      {"a contract but no shards", [](ready_fixture_t *f) { f->state.config.config.shards.clear(); }, false},
      {"a replica missing", [](ready_fixture_t *f) { f->first().replicas = {A}; }, false},
      {"an extra replica",
       [](ready_fixture_t *f) {
         // C is in no shard, so the contract's replicas no longer equal the configured {A, B}.
         f->first().replicas = {A, B, C};
       },
       false},
      {"a non-voting replica votes",
       [](ready_fixture_t *f) {
         // This has to be contract 2: B is non-voting only in the second shard, and contract 1
         // already has both as voters.
         f->state.contracts.at(id(2)).second.voters = {A, B};
       },
       false},
      {"voters changing",
       [](ready_fixture_t *f) {
         // The same set as the current voters, so it is the presence of temp_voters that counts,
         // not a difference between the two.
         f->first().temp_voters = servers_t{A, B};
       },
       false},
      {"no primary", [](ready_fixture_t *f) { f->first().primary.reset(); }, false},
      {"the wrong primary", [](ready_fixture_t *f) { f->first().primary->server = B; }, false},
      {"the primary's proxy",
       [](ready_fixture_t *f) { f->first().primary->server = server_id_t::from_proxy_uuid(A.get_uuid()); }, false},
      {"a hand-over under way", [](ready_fixture_t *f) { f->first().primary->hand_over = B; }, false},
      {"emergency-repaired", [](ready_fixture_t *f) { f->first().emergency_repaired = true; }, false},
      {"a replica without an ack",
       [](ready_fixture_t *f) {
         // B's acknowledgement of contract 1 stays, which shows that readiness is needed for each
         // pair of replica and contract.
         f->acks.erase({B, id(2)});
       },
       false},
      {"a replica backfilling",
       [](ready_fixture_t *f) {
         f->acks[{B, id(1)}] = contract_ack_t(st::secondary_backfilling);
       },
       false},
      {"the primary not ready yet",
       [](ready_fixture_t *f) {
         f->acks[{A, id(2)}] = contract_ack_t(st::primary_in_progress);
       },
       false},
      {"an ack for another contract only",
       [](ready_fixture_t *f) {
         // The number of acknowledgements is unchanged, but id 9 is no contract in the state, so B
         // still has none for contract 2.
         f->acks.erase({B, id(2)});
         f->acks[{B, id(9)}] = contract_ack_t(st::secondary_streaming);
       },
       false},
      {"a server that is no replica acks too",
       [](ready_fixture_t *f) {
         // Only acknowledgements from a contract's own replicas matter, so C's unready state does
         // not hold the table back.
         f->acks[{C, id(1)}] = contract_ack_t(st::secondary_need_primary);
       },
       true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case, so edits do not add up. The edit must run before the
    // acknowledgements are moved into the watchable map, since later changes to f.acks would not
    // reach the check.
    ready_fixture_t f;
    c.edit(&f);
    watchable_map_var_t<std::pair<server_id_t, contract_id_t>, contract_ack_t> ack_map(std::move(f.acks));
    EXPECT_EQ(check_all_replicas_ready_in_state(f.state, &ack_map), c.ready);
  }
}

}  // namespace coordinator_calculations_test
}  // namespace

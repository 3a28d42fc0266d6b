// The table's Raft state: the state of a new table, equality, and the application of each kind of change, including
// a change of server names that names a server the state does not hold.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "contract/contract_metadata.hpp"
#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "support/captured_log.hpp"

namespace {
namespace table_raft_state_test {

using contract_test::id;
using contract_test::name;
using contract_test::server;
using contract_test::zero_born;
using change_t = table_raft_state_t::change_t;

// The range is half-open, so `right` itself is left out: range("", "m") holds "lz" but not "m". An
// empty `left` starts at the lowest key.
key_range_t range(const std::string &left, const std::string &right) {
  return key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right));
}

// `nonvoting` names servers that are in `all` as well; the voters are what remains of `all`
// without them. For {a, b, c} with {c} non-voting, the contracts made from the shard have the
// voters {a, b}. A default `server_id_t()` as `primary` stands for a shard without a primary.
table_config_t::shard_t shard(std::set<server_id_t> all, std::set<server_id_t> nonvoting, server_id_t primary) {
  table_config_t::shard_t s;
  s.all_replicas = std::move(all);
  s.nonvoting_replicas = std::move(nonvoting);
  s.primary_replica = primary;
  return s;
}

// Servers A, B, C; split at "m": shard 0 has A (primary), B and non-voting C; shard 1 has A and C, both non-voting
// and no primary.
table_config_and_shards_t two_shard_config() {
  const server_id_t a = server(0xa0), b = server(0xb0), c = server(0xc0);
  table_config_and_shards_t config;
  config.config.basic.name = name_string_t::guarantee_valid("t");
  config.config.shards = {shard({a, b, c}, {c}, a), shard({a, c}, {a, c}, server_id_t())};
  // One split point goes with two entries in `shards`: the first takes the keys below "m", the
  // second "m" and everything above it. The two lists have to be changed together.
  config.shard_scheme.split_points = {store_key_t("m")};
  config.server_names.names = {{a, name(1, "a")}, {b, name(2, "b")}, {c, name(3, "c")}};
  return config;
}

TEST(TableRaftStateTest, DefaultState) {
  const table_raft_state_t s;
  EXPECT_EQ(s.config, table_config_and_shards_t());
  EXPECT_TRUE(s.contracts.empty());
  // The branch map of a new state is not empty: it covers the whole of hash and key space with the
  // nil id, so a lookup in any region finds a value.
  EXPECT_EQ(s.current_branches, region_map_t<branch_id_t>(region_t::universe(), nil_uuid()));
  EXPECT_TRUE(s.branch_history.branches.empty());
  EXPECT_TRUE(s.member_ids.empty());
  EXPECT_TRUE(s.server_names.names.empty());
}

TEST(TableRaftStateTest, InitialStateOfOneShard) {
  table_config_and_shards_t config;
  // With no split point, the single shard owns all keys.
  config.config.shards = {shard({server(1), server(2)}, {server(2)}, server(1))};
  const table_raft_state_t s = make_initial_table_raft_state(config);
  // One contract for each CPU shard. The literal 8 pins the count, whereas the loop below follows
  // `CPU_SHARD_COUNT`, so a change of that constant has to be made here too.
  ASSERT_EQ(s.contracts.size(), 8u);
  std::set<region_t> regions;
  for (const auto &entry : s.contracts) {
    regions.insert(entry.second.first);
    const contract_t &c = entry.second.second;
    EXPECT_EQ(c.replicas, (std::set<server_id_t>{server(1), server(2)}));
    EXPECT_EQ(c.voters, (std::set<server_id_t>{server(1)}));
    EXPECT_FALSE(c.temp_voters.has_value());
    // Fatal on failure, because the next lines dereference `primary`.
    ASSERT_TRUE(c.primary.has_value());
    EXPECT_EQ(c.primary->server, server(1));
    EXPECT_FALSE(c.primary->hand_over.has_value());
    EXPECT_FALSE(c.emergency_repaired);
  }
  std::set<region_t> cpu_shards;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) cpu_shards.insert(get_cpu_shard_region(n));
  // The set drops duplicates. Eight contracts whose regions equal the set of eight CPU shard
  // regions therefore mean exactly one contract for each shard, with no gap and no overlap.
  EXPECT_EQ(regions, cpu_shards);
  EXPECT_EQ(s.config, config);
  EXPECT_EQ(s.current_branches, table_raft_state_t().current_branches);
  EXPECT_TRUE(s.branch_history.branches.empty());
  // The non-voting server 2 gets a member id as well, since ids go to replicas and not just to
  // voters.
  EXPECT_EQ(s.member_ids.size(), 2u);
}

TEST(TableRaftStateTest, InitialStateOfTwoShards) {
  const table_config_and_shards_t config = two_shard_config();
  const table_raft_state_t s = make_initial_table_raft_state(config);
  // 2 key ranges times 8 CPU shards.
  ASSERT_EQ(s.contracts.size(), 16u);
  std::map<key_range_t, std::vector<const contract_t *>> by_keys;
  for (const auto &entry : s.contracts) {
    const region_t &r = entry.second.first;
    // Maps the region to its CPU shard number and back. Only the start of the hash range is
    // compared, because the key range of `r` is that of its table shard and differs from the one
    // `get_cpu_shard_region` gives.
    EXPECT_EQ(get_cpu_shard_region(get_cpu_shard_number(r)).beg, r.beg);
    // These pointers lead into `s.contracts`; they stay valid because `s` is const and outlives
    // `by_keys`.
    by_keys[r.inner].push_back(&entry.second.second);
  }
  ASSERT_EQ(by_keys.size(), 2u);
  const key_range_t below_m = range("", "m");
  // The last shard has no upper bound: with `none` the key that follows is just a placeholder.
  const key_range_t from_m(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());
  // `operator[]` would insert an empty vector for a missing range, so the sizes are asserted
  // before the first element is used below.
  ASSERT_EQ(by_keys[below_m].size(), 8u);
  ASSERT_EQ(by_keys[from_m].size(), 8u);
  for (const contract_t *c : by_keys[below_m]) {
    EXPECT_EQ(*c, *by_keys[below_m][0]);
    EXPECT_EQ(c->voters, (std::set<server_id_t>{server(0xa0), server(0xb0)}));
    ASSERT_TRUE(c->primary.has_value());
  }
  for (const contract_t *c : by_keys[from_m]) {
    // Both replicas are non-voting, so {a, c} without {a, c} leaves no voter, yet the contract
    // still lists the two as replicas.
    EXPECT_TRUE(c->voters.empty());
    EXPECT_FALSE(c->primary.has_value());
    EXPECT_EQ(c->replicas, (std::set<server_id_t>{server(0xa0), server(0xc0)}));
  }
  // One member id a server, all distinct and none nil.
  ASSERT_EQ(s.member_ids.size(), 3u);
  std::set<raft_member_id_t> members;
  for (const auto &entry : s.member_ids) {
    EXPECT_FALSE(entry.second.is_nil());
    members.insert(entry.second);
  }
  EXPECT_EQ(members.size(), 3u);
  EXPECT_EQ(s.server_names, config.server_names);
  // Fresh ids every time.
  const table_raft_state_t again = make_initial_table_raft_state(config);
  // Contracts are keyed by their generated ids, so two states made from one configuration differ
  // in their keys even where the contracts are equal.
  EXPECT_NE(again.contracts.begin()->first, s.contracts.begin()->first);
  EXPECT_NE(again, s);
}

// Everything but the replica set keeps its default, so the number passed in is what tells one
// contract from another in the comparisons below.
contract_t contract_of(uint8_t replica) {
  contract_t c;
  c.replicas = {server(replica)};
  return c;
}

TEST(TableRaftStateTest, SetTableConfigReplacesOnlyTheConfig) {
  table_raft_state_t s = make_initial_table_raft_state(two_shard_config());
  const table_raft_state_t before = s;
  change_t::set_table_config_t c;
  c.new_config.config.basic.name = name_string_t::guarantee_valid("renamed");
  s.apply_change(change_t(c));
  EXPECT_EQ(s.config, c.new_config);
  // With the old configuration put back, comparing whole states shows that no other field moved;
  // in particular, the contracts are not recomputed when the configuration is applied.
  s.config = before.config;
  EXPECT_EQ(s, before);
}

TEST(TableRaftStateTest, NewContractsRemoveFirstAndNeverOverwrite) {
  table_raft_state_t s;
  s.contracts[id(1)] = {region_t::universe(), contract_of(1)};
  s.contracts[id(2)] = {region_t::universe(), contract_of(2)};
  s.branch_history.branches[id(0x41)] = zero_born(1);
  s.branch_history.branches[id(0x42)] = zero_born(2);
  // Each name carries a version number. Server 2 holds version 1 and is offered version 5 below
  // without being removed: it keeps version 1, so a higher version does not win in this kind of
  // change.
  s.server_names.names = {{server(1), name(1, "one")}, {server(2), name(1, "two")}};

  change_t::new_contracts_t c;
  c.removed_contracts = {id(1), id(9)};  // 9 is not there
  c.added_contracts[id(1)] = {get_cpu_shard_region(0), contract_of(11)};
  c.added_contracts[id(2)] = {get_cpu_shard_region(1), contract_of(12)};  // present: keeps the old one
  c.added_contracts[id(3)] = {get_cpu_shard_region(2), contract_of(13)};
  // Branches go through the same three cases as contracts: 0x41 is removed and added, so it is
  // replaced; 0x42 is only added, so the old one stays; 0x43 is new.
  c.removed_branches = {id(0x41)};
  c.added_branches.branches[id(0x41)] = zero_born(10);
  c.added_branches.branches[id(0x42)] = zero_born(20);
  c.added_branches.branches[id(0x43)] = zero_born(30);
  c.removed_server_names = {server(1)};
  c.added_server_names.names = {{server(1), name(5, "uno")}, {server(2), name(5, "dos")}, {server(3), name(5, "x")}};
  s.apply_change(change_t(c));

  const std::map<contract_id_t, std::pair<region_t, contract_t>> contracts = {
      {id(1), {get_cpu_shard_region(0), contract_of(11)}},
      {id(2), {region_t::universe(), contract_of(2)}},
      {id(3), {get_cpu_shard_region(2), contract_of(13)}}};
  EXPECT_EQ(s.contracts, contracts);
  const std::map<branch_id_t, branch_birth_certificate_t> branches = {
      {id(0x41), zero_born(10)}, {id(0x42), zero_born(2)}, {id(0x43), zero_born(30)}};
  EXPECT_EQ(s.branch_history.branches, branches);
  const std::map<server_id_t, std::pair<uint64_t, name_string_t>> names = {
      {server(1), name(5, "uno")}, {server(2), name(1, "two")}, {server(3), name(5, "x")}};
  EXPECT_EQ(s.server_names.names, names);
}

TEST(TableRaftStateTest, BranchRegistrationsCoverTheirRegionsOnly) {
  table_raft_state_t s;
  const region_t low(0, 100, key_range_t::universe());
  s.current_branches.update(region_t(0, 50, key_range_t::universe()), id(0x61));
  // This branch ends at "k", inside the range registered below, so it is to vanish entirely, while
  // 0x61 covers all keys and must survive from "q" upward.
  s.current_branches.update(region_t(50, 100, range("", "k")), id(0x62));
  change_t::new_contracts_t c;
  // Over every zone below hash 100 and keys below "q"; a second registration after it in region order.
  c.branch_registrations[region_t(0, 100, range("", "q"))] = id(0x70);
  c.branch_registrations[region_t(1000, 2000, key_range_t::universe())] = id(0x71);
  s.apply_change(change_t(c));

  // Built by plain updates in order, leaving out 0x62, which the registration covers completely.
  region_map_t<branch_id_t> expected(region_t::universe(), nil_uuid());
  expected.update(region_t(0, 50, key_range_t::universe()), id(0x61));
  expected.update(region_t(0, 100, range("", "q")), id(0x70));
  expected.update(region_t(1000, 2000, key_range_t::universe()), id(0x71));
  EXPECT_EQ(s.current_branches, expected);
  std::vector<std::pair<region_t, branch_id_t>> pieces;
  // Checks the values piece by piece too, without relying on how the map happens to cut the
  // region.
  s.current_branches.visit(low, [&](const region_t &r, const branch_id_t &b) { pieces.emplace_back(r, b); });
  for (const auto &piece : pieces) {
    const bool below_q = range("", "q").contains_range(piece.first.inner);
    // From "q" upward the old values hold: 0x61 for hashes below 50, and nil from 50 to 100, where
    // 0x62 never reached past "k".
    const branch_id_t outside = piece.first.end <= 50 ? id(0x61) : nil_uuid();
    EXPECT_EQ(piece.second, below_q ? id(0x70) : outside);
  }
}

TEST(TableRaftStateTest, NewMemberIdsReplaceOnlyWhenRemovedToo) {
  table_raft_state_t s;
  s.member_ids = {{server(1), raft_member_id_t(id(0x11))},
                  {server(2), raft_member_id_t(id(0x12))},
                  {server(3), raft_member_id_t(id(0x13))}};
  change_t::new_member_ids_t c;
  // Server 1 is removed and added, so its id becomes 0x21. Server 2 is only added and keeps 0x12,
  // server 3 is only removed and disappears, and server 7, which is not held, changes nothing.
  c.removed_members = {server(1), server(3), server(7)};
  c.added_members = {{server(1), raft_member_id_t(id(0x21))},
                     {server(2), raft_member_id_t(id(0x22))},
                     {server(4), raft_member_id_t(id(0x24))}};
  s.apply_change(change_t(c));
  const std::map<server_id_t, raft_member_id_t> expected = {{server(1), raft_member_id_t(id(0x21))},
                                                            {server(2), raft_member_id_t(id(0x12))},
                                                            {server(4), raft_member_id_t(id(0x24))}};
  EXPECT_EQ(s.member_ids, expected);
}

TEST(TableRaftStateTest, NewServerNamesRefreshBothMaps) {
  table_raft_state_t s;
  s.config.server_names.names = {{server(1), name(1, "one")}, {server(2), name(1, "two")}};
  s.server_names.names = {{server(2), name(1, "two")}, {server(3), name(1, "three")}};
  change_t::new_server_names_t c;
  // The two lists go to separate maps. Server 2 is in both maps but only in `state_names`, so it
  // stays at version 1 in the configuration and moves to 4 in the state. Unlike new contracts,
  // this change overwrites a held entry without a removal.
  c.config_names.names = {{server(1), name(4, "uno")}};
  c.state_names.names = {{server(2), name(4, "dos")}, {server(3), name(4, "tres")}};
  s.apply_change(change_t(c));
  EXPECT_EQ(s.config.server_names.names, (std::map<server_id_t, std::pair<uint64_t, name_string_t>>{
                                             {server(1), name(4, "uno")}, {server(2), name(1, "two")}}));
  EXPECT_EQ(s.server_names.names, (std::map<server_id_t, std::pair<uint64_t, name_string_t>>{
                                      {server(2), name(4, "dos")}, {server(3), name(4, "tres")}}));
}

TEST(TableRaftStateTest, NewServerNamesForAServerNotHeldAreSkippedAndLogged) {
  // A committed change that every member applies alike: a name for a server that a map lacks adds nothing to it,
  // the other names are applied, and the server keeps running.
  table_raft_state_t s;
  s.config.server_names.names = {{server(1), name(1, "one")}};
  s.server_names.names = {{server(1), name(1, "one")}};
  change_t::new_server_names_t c;
  c.config_names.names = {{server(1), name(2, "uno")}, {server(9), name(2, "nine")}};
  c.state_names.names = {{server(8), name(2, "eight")}, {server(1), name(2, "uno")}};
  // Has to exist before the change is applied in order to catch its messages.
  test_support::captured_log_t log;
  s.apply_change(change_t(c));
  const std::map<server_id_t, std::pair<uint64_t, name_string_t>> expected = {{server(1), name(2, "uno")}};
  EXPECT_EQ(s.config.server_names.names, expected);
  EXPECT_EQ(s.server_names.names, expected);
  // One message for each skipped name, the configuration's first. The size is asserted because the
  // lines are then read by index.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].first, log_level_error);
  EXPECT_NE(log.lines[0].second.find(server(9).print()), std::string::npos) << log.lines[0].second;
  EXPECT_NE(log.lines[0].second.find("configuration's server names"), std::string::npos);
  EXPECT_NE(log.lines[1].second.find(server(8).print()), std::string::npos) << log.lines[1].second;
}

TEST(TableRaftStateTest, EqualityLooksAtEveryField) {
  const table_raft_state_t base = make_initial_table_raft_state(two_shard_config());
  // One copy for each field that DefaultState checks; every copy gets a single difference, so an
  // equality that overlooked a field would fail at that index.
  std::vector<table_raft_state_t> changed(6, base);
  changed[0].config.shard_scheme.split_points[0] = store_key_t("n");
  // The contract's id and region stay the same, so the comparison has to reach into the contract
  // itself.
  changed[1].contracts.begin()->second.second.emergency_repaired = true;
  changed[2].current_branches.update(get_cpu_shard_region(3), id(0x55));
  changed[3].branch_history.branches[id(0x55)] = zero_born(1);
  changed[4].member_ids.begin()->second = raft_member_id_t(id(0x66));
  // Changes the version alone and keeps the name, so versions count in equality too.
  changed[5].server_names.names.begin()->second.first = 99;
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], base) << i;
  // A copy keeps the generated ids, unlike a second state made from the same configuration.
  table_raft_state_t copy = base;
  EXPECT_EQ(copy, base);
}

}  // namespace table_raft_state_test
}  // namespace

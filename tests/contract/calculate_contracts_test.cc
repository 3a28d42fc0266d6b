// The next contracts of a whole table: ids kept for unchanged contracts, contracts cut at moved shard boundaries and
// merged where nothing tells them apart, branch registrations with the ancestors the table lacks, the branches kept
// alive while replicas catch up, incomplete histories, and acknowledgements that cannot be read against their
// contract.

#include "contract/coordinator/calculate_contracts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contract/contract_calc_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "replication/test_branches.hpp"
#include "support/captured_log.hpp"

namespace {
namespace calculate_contracts_test {

using namespace contract_calc_test;
using branch_test::branch;
using branch_test::v;
using new_contracts_t = table_raft_state_t::change_t::new_contracts_t;

const key_range_t all_keys = key_range_t::universe();
// Open at "m", while the next range is closed there, so the two halves meet without a gap or an
// overlap and the key "m" itself belongs to the upper one.
const key_range_t below_m(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m"));
const key_range_t from_m(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());

// Takes the bounds of CPU shard n and replaces only its key range, so cpu(n, below_m) and cpu(n,
// from_m) together make up cpu(n, all_keys).
region_t cpu(int n, const key_range_t &keys) {
  const region_t shard = get_cpu_shard_region(n);
  return region_t(shard.beg, shard.end, keys);
}

// One user shard (or two, split at "m") with replicas A and B, A the primary.
table_config_and_shards_t config_ab(bool split) {
  table_config_and_shards_t config;
  // Both user shards get the same settings, so with a split the boundary at "m" is the only reason
  // for contracts to differ.
  config.config.shards.assign(split ? 2 : 1, shard({A, B}, {}, A));
  // Two shards need one split point between them; a single shard needs none.
  if (split)
    config.shard_scheme.split_points = {store_key_t("m")};
  return config;
}

// Already agrees with config_ab, so without acks a calculation has no reason to change it.
const contract_t ab_a = contract({A, B}, {A, B}, std::nullopt, A);

// Contract ids 1, 2, ... in the order given.
table_raft_state_t state_of(const table_config_and_shards_t &config,
                            const std::vector<std::pair<region_t, contract_t>> &contracts) {
  // Branches and their history stay as a new state has them. Tests that depend on them fill them
  // in afterwards.
  table_raft_state_t state;
  state.config = config;
  // Together with per_cpu_shard this gives CPU shard n the id n + 1: the contract of CPU shard 3
  // is id 4. The expected sets of removed ids rely on that.
  uint8_t next = 1;
  for (const auto &c : contracts) state.contracts[contract_test::id(next++)] = c;
  return state;
}

// The same contract over all keys of each CPU shard.
std::vector<std::pair<region_t, contract_t>> per_cpu_shard(const contract_t &c) {
  // The order of this list decides the ids that state_of hands out, so it has to follow the CPU
  // shard numbers.
  std::vector<std::pair<region_t, contract_t>> out;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) out.emplace_back(cpu(n, all_keys), c);
  return out;
}

// Builds one server's acknowledgement. Fields that are not given stay unset, which also lets tests
// make acks that lack what their state requires.
contract_ack_t ack(st state, const region_t &region, std::optional<version_t> version = std::nullopt,
                   std::optional<branch_id_t> branch = std::nullopt, branch_history_t history = {}) {
  contract_ack_t a(state);
  // The same version is spread over the whole region. A test that needs it to vary, or to cover
  // less, changes the map afterwards.
  if (version.has_value())
    a.version = region_map_t<version_t>(region, *version);
  a.branch = branch;
  a.branch_history = std::move(history);
  return a;
}

// The acks of every contract, from what the function gives for its region and contract.
contract_acks_t acks_of(const table_raft_state_t &state,
                        const std::function<std::map<server_id_t, contract_ack_t>(const region_t &)> &fn) {
  // Calls the function once for each contract now in the state and files the result under that
  // contract's id. Acks have to be built from the very state they are used with, since a replaced
  // contract has a new id.
  contract_acks_t out;
  for (const auto &[id, rc] : state.contracts) {
    std::map<server_id_t, contract_ack_t> acks = fn(rc.first);
    // A contract that no server acknowledges gets no entry at all instead of an empty one.
    if (!acks.empty())
      out[id] = std::move(acks);
  }
  return out;
}

// Gathers the five results of calculate_all_contracts in one change, the form that apply_change
// accepts, so a test can either inspect the result or apply it and calculate again.
new_contracts_t calculate(const table_raft_state_t &state, const contract_acks_t &acks,
                          const connections_t &connections = {}) {
  // Without connections no voter has reported, and each counts as seeing everyone, so no primary
  // is dropped for being out of sight.
  connections_var_t map{connections_t(connections)};
  new_contracts_t out;
  calculate_all_contracts(state, acks, &map, &out.removed_contracts, &out.added_contracts, &out.branch_registrations,
                          &out.removed_branches, &out.added_branches);
  return out;
}

// Leaves out the ids, because a test cannot know in advance which ids new contracts receive. Only
// the regions and their contracts are compared.
std::map<region_t, contract_t> by_region(const std::map<contract_id_t, std::pair<region_t, contract_t>> &contracts) {
  std::map<region_t, contract_t> out;
  for (const auto &[id, rc] : contracts) out.emplace(rc.first, rc.second);
  return out;
}

// Goes with the numbering of state_of. The cast means that only numbers from 0 to 255 make sense
// here.
std::set<contract_id_t> ids(const std::vector<int> &list) {
  std::set<contract_id_t> out;
  for (int n : list) out.insert(contract_test::id(static_cast<uint8_t>(n)));
  return out;
}

// X from nothing, W from X, Y from Z and Z from W.
const branch_id_t X = branch(0x10), W = branch(0x20), Z = branch(0x30), Y = branch(0x40);
// Gives the chosen part of the line Y, Z, W, X. A branch left out makes a gap that its child still
// names as parent: with only Y chosen, Z is named but not held. An id outside the four makes at()
// throw.
branch_history_t family(const std::vector<branch_id_t> &which) {
  const std::map<branch_id_t, branch_birth_certificate_t> all = {{X, born_from(version_t::zero(), 0)},
                                                                 {W, born_from(version_t(X, {2}), 2)},
                                                                 {Z, born_from(version_t(W, {3}), 3)},
                                                                 {Y, born_from(version_t(Z, {4}), 4)}};
  branch_history_t h;
  for (const branch_id_t &b : which) h.branches[b] = all.at(b);
  return h;
}

// Contracts are cut and merged by region. The ids listed as removed, 1 to 8, go with eight CPU
// shards of one contract each.
TEST(CalculateContractsTest, ContractsAndTheirIds) {
  const std::vector<std::pair<region_t, contract_t>> whole = per_cpu_shard(ab_a);
  // The halves of CPU shard 0 take ids 1 and 2 and the other CPU shards start at 3. Merging the
  // halves must remove exactly 1 and 2, add one contract, and leave the other ids alone.
  std::vector<std::pair<region_t, contract_t>> cpu0_split = {{cpu(0, below_m), ab_a}, {cpu(0, from_m), ab_a}};
  for (int n = 1; n < CPU_SHARD_COUNT; ++n) cpu0_split.emplace_back(cpu(n, all_keys), ab_a);
  // Every CPU shard cut at "m", the halves equal but in CPU shard 1.
  const contract_t no_primary = contract({A, B}, {A, B}, std::nullopt, std::nullopt);
  // The two halves of CPU shard 1 differ, which keeps the cut at "m" there, and the expected
  // result keeps it in the other CPU shards as well. The half without a primary stays so because
  // A, the configured one, is visible but has sent no ack.
  std::vector<std::pair<region_t, contract_t>> both_split;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
    both_split.emplace_back(cpu(n, below_m), ab_a);
    both_split.emplace_back(cpu(n, from_m), n == 1 ? no_primary : ab_a);
  }

  // What the table should look like for each layout, keyed by region so that ids play no part.
  std::map<region_t, contract_t> whole_map, split_map, both_split_map;
  for (const auto &c : whole) whole_map.insert(c);
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
    split_map.emplace(cpu(n, below_m), ab_a);
    split_map.emplace(cpu(n, from_m), ab_a);
  }
  for (const auto &c : both_split) both_split_map.insert(c);

  // added holds only the contracts the calculation creates, while after is the whole table once
  // the change is applied. In the merging case one contract is added but the table has one for
  // each CPU shard.
  struct {
    std::string what;
    table_raft_state_t state;
    std::set<contract_id_t> removed;
    std::map<region_t, contract_t> added;
    std::map<region_t, contract_t> after;
  } cases[] = {
      {"nothing to change keeps every id", state_of(config_ab(false), whole), {}, {}, whole_map},
      {"a new shard boundary cuts every contract", state_of(config_ab(true), whole), ids({1, 2, 3, 4, 5, 6, 7, 8}),
       split_map, split_map},
      {"two equal neighbours that nothing tells apart become one",
       state_of(config_ab(false), cpu0_split),
       ids({1, 2}),
       {{cpu(0, all_keys), ab_a}},
       whole_map},
      {"equal neighbours stay apart where another CPU shard changes",
       state_of(config_ab(false), both_split),
       {},
       {},
       both_split_map},
  };
  for (const auto &c : cases) {
    const new_contracts_t change = calculate(c.state, {});
    EXPECT_EQ(change.removed_contracts, c.removed) << c.what;
    EXPECT_EQ(by_region(change.added_contracts), c.added) << c.what;
    // Acks are filed by contract id, so a new contract under an id still in the table could be
    // matched with acks meant for the old one.
    for (const auto &entry : change.added_contracts) EXPECT_EQ(c.state.contracts.count(entry.first), 0u) << c.what;
    // Applying the change to a copy shows that removals and additions fit together and leave the
    // expected regions, which the two lists alone would not show.
    table_raft_state_t after = c.state;
    after.apply_change(table_raft_state_t::change_t(change));
    EXPECT_EQ(by_region(after.contracts), c.after) << c.what;
    // No primary has sent an ack, so none has asked for a branch.
    EXPECT_TRUE(change.branch_registrations.empty()) << c.what;
  }
}

// The marker of an emergency repair goes away only where the voters have acknowledged. The other
// CPU shards get no acks and must keep both their contract and its id.
TEST(CalculateContractsTest, ContractsOfEachCpuShardFollowTheirOwnAcks) {
  // An emergency-repaired table whose voters are all ready in CPU shard 3 only.
  table_raft_state_t state =
      state_of(config_ab(false), per_cpu_shard(contract({A, B}, {A, B}, std::nullopt, A, std::nullopt, true)));
  const contract_acks_t acks = acks_of(state, [](const region_t &r) {
    std::map<server_id_t, contract_ack_t> out;
    // Compares the whole region, so it matches while the contracts span all keys of their CPU
    // shard.
    if (r == cpu(3, all_keys)) {
      out[A] = ack(st::primary_ready, r);
      out[B] = ack(st::secondary_streaming, r);
    }
    return out;
  });
  const new_contracts_t change = calculate(state, acks);
  // Id 4 belongs to CPU shard 3. Its replacement equals ab_a, which is the same contract without
  // the repair marker.
  EXPECT_EQ(change.removed_contracts, ids({4}));
  EXPECT_EQ(by_region(change.added_contracts), (std::map<region_t, contract_t>{{cpu(3, all_keys), ab_a}}));
}

// A primary that needs a branch names it and sends the history it knows. The calculation registers
// the branch for that region and copies the ancestors, going back until it meets one the table
// records.
TEST(CalculateContractsTest, BranchRegistrationAndCopying) {
  // current is the table's branch and asked is the one the primary names. ack_history is what that
  // primary can supply, which may have gaps.
  struct {
    std::string what;
    branch_id_t current;
    branch_id_t asked;
    std::vector<branch_id_t> ack_history;
    bool emergency_repaired;
    std::vector<branch_id_t> expected_added;
    std::vector<branch_id_t> logged_missing;
  } cases[] = {
      {"the branch asked for is already current", Y, Y, {Y, Z}, false, {}, {}},
      {"a new branch comes with the ancestors the table lacks", W, Y, {Y, Z, W, X}, false, {Y, Z}, {}},
      {"an ancestor the primary lacks is logged", W, Y, {Y}, false, {Y}, {Z}},
      {"after an emergency repair the gap is not logged", W, Y, {Y}, true, {Y}, {}},
  };
  for (const auto &c : cases) {
    table_raft_state_t state = state_of(
        config_ab(false), per_cpu_shard(contract({A, B}, {A, B}, std::nullopt, A, std::nullopt, c.emergency_repaired)));
    // With W current, a request for Y differs and is registered. With Y current, the same request
    // asks for what the table already has.
    state.current_branches = region_map_t<branch_id_t>(region_t::universe(), c.current);
    // Since W is recorded, the walk from Y copies Y and Z and stops there, though the ack also
    // carries W and X. When the ack holds only Y, the walk ends at the missing Z, which is the one
    // branch logged.
    state.branch_history = family({X, W});
    // A table that is on Y already records Y's whole line, so nothing is left to copy.
    if (c.current == Y)
      state.branch_history = family({X, W, Z, Y});
    // Only CPU shard 5's primary asks.
    const contract_acks_t acks = acks_of(state, [&](const region_t &r) {
      std::map<server_id_t, contract_ack_t> out;
      if (r == cpu(5, all_keys))
        out[A] = ack(st::primary_need_branch, r, std::nullopt, c.asked, family(c.ack_history));
      return out;
    });
    // Has to exist before the calculation, so that the lines logged during it are caught.
    test_support::captured_log_t log;
    const new_contracts_t change = calculate(state, acks);
    if (c.asked == c.current)
      EXPECT_TRUE(change.branch_registrations.empty()) << c.what;
    else
      EXPECT_EQ(change.branch_registrations, (std::map<region_t, branch_id_t>{{cpu(5, all_keys), c.asked}})) << c.what;
    EXPECT_EQ(change.added_branches, family(c.expected_added)) << c.what;
    // ASSERT, because the loop below indexes the lines by the expected count.
    ASSERT_EQ(log.lines.size(), c.logged_missing.size()) << c.what;
    for (size_t i = 0; i < c.logged_missing.size(); ++i)
      EXPECT_NE(log.lines[i].second.find("Ignoring missing branch `" + uuid_to_str(c.logged_missing[i]) + "`"),
                std::string::npos)
          << c.what;
  }
}

// A branch may be dropped when it is not current anywhere and no replica still needs it to catch
// up. A replica that is backfilling needs the ancestors of the current branch over its own
// fragment.
TEST(CalculateContractsTest, BranchesKeptAlive) {
  // The table is on Y over CPU shard 0 and on W elsewhere.
  table_raft_state_t state = state_of(config_ab(false), per_cpu_shard(ab_a));
  // The order matters: W is laid over everything first and CPU shard 0 is then overwritten with Y.
  // The line of Y is Z, W, X and the line of W is X, so backfilling in CPU shard 0 keeps all four
  // branches, while backfilling elsewhere leaves Z unneeded.
  state.current_branches = region_map_t<branch_id_t>(region_t::universe(), W);
  state.current_branches.update(cpu(0, all_keys), Y);
  state.branch_history = family({X, W, Z, Y});
  struct {
    std::string what;
    st b_state_in_cpu0;
    st b_state_elsewhere;
    std::set<branch_id_t> removed;
  } cases[] = {
      {"every replica ready: only the current branches stay", st::secondary_streaming, st::secondary_streaming, {X, Z}},
      {"a replica backfilling keeps the ancestors over its fragment",
       st::secondary_backfilling,
       st::secondary_streaming,
       {}},
      {"a replica backfilling elsewhere keeps only that fragment's line",
       st::secondary_streaming,
       st::secondary_backfilling,
       {Z}},
  };
  for (const auto &c : cases) {
    // A is ready everywhere, so B's state alone decides which ancestors stay.
    const contract_acks_t acks = acks_of(state, [&](const region_t &r) {
      return std::map<server_id_t, contract_ack_t>{
          {A, ack(st::primary_ready, r)}, {B, ack(r == cpu(0, all_keys) ? c.b_state_in_cpu0 : c.b_state_elsewhere, r)}};
    });
    const new_contracts_t change = calculate(state, acks);
    EXPECT_EQ(change.removed_branches, c.removed) << c.what;
    // B is a voter already, and backfilling does not take that away, so the contracts must not
    // change along with the branches.
    EXPECT_TRUE(change.removed_contracts.empty()) << c.what;
  }
}

// A table on branch X with servers A, B, C, no configured primary and no primary in any contract.
table_raft_state_t leaderless_abc() {
  // With no primary configured, an appointment here rests on the acknowledged versions alone, with
  // no server preferred or waited for.
  table_config_and_shards_t config;
  config.config.shards = {shard({A, B, C}, {}, NONE)};
  table_raft_state_t state =
      state_of(config, per_cpu_shard(contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt)));
  state.current_branches = region_map_t<branch_id_t>(region_t::universe(), X);
  state.branch_history = family({X});
  return state;
}

TEST(CalculateContractsTest, IncompleteBranchHistory) {
  // No primary; three voters wait for one, on the current branch X at 9, except B whose version is on a branch that
  // no history holds.
  const table_raft_state_t state = leaderless_abc();
  // Only CPU shard 2 gets acks, so exactly one contract has a version that cannot be placed and
  // exactly one line is expected in the log.
  const contract_acks_t acks = acks_of(state, [](const region_t &r) {
    std::map<server_id_t, contract_ack_t> out;
    if (r == cpu(2, all_keys)) {
      out[A] = ack(st::secondary_need_primary, r, version_t(X, {9}));
      // Taken at its face value, 50 would make B the newest and the primary. On an unknown branch
      // the number cannot be compared with versions on X, so it must not count.
      out[B] = ack(st::secondary_need_primary, r, version_t(branch(0x77), {50}));
      out[C] = ack(st::secondary_need_primary, r, version_t(X, {4}));
    }
    return out;
  });
  test_support::captured_log_t log;
  const new_contracts_t change = calculate(state, acks);
  // Stops the test here if nothing was logged, since the next checks read the first line.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, log_level_error);
  EXPECT_EQ(log.lines[0].second,
            "The branch history is incomplete. This probably means that there is a bug in Quillmoor. Please report "
            "this at https://quillmoor.org/issues .");
  // B counts at 0: C (4) and A (9) have a majority at or below them, and A is the newest.
  EXPECT_EQ(by_region(change.added_contracts),
            (std::map<region_t, contract_t>{{cpu(2, all_keys), contract({A, B, C}, {A, B, C}, std::nullopt, A)}}));
}

TEST(CalculateContractsTest, AcknowledgementsThatCannotBeReadAreIgnored) {
  // No primary in CPU shard 1; A and C wait for one. A third ack from B is malformed in various ways and must change
  // nothing.
  table_config_and_shards_t config;
  config.config.shards = {shard({A, B, C}, {}, NONE)};
  // Unlike leaderless_abc this state has no branch history. That is what makes Y, named by an ack
  // without a history, a branch that nobody holds.
  const table_raft_state_t state =
      state_of(config, per_cpu_shard(contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt)));
  const region_t r = cpu(1, all_keys);
  // Without an argument it gives the baseline: A and C, two voters of three, are enough for an
  // appointment. Each case adds one ack from B to that, so any difference in the result comes from
  // B.
  auto with_b = [&](std::optional<contract_ack_t> b) {
    contract_acks_t acks;
    // Id 2 is the contract of CPU shard 1, the region r above.
    acks[contract_test::id(2)] = {{A, ack(st::secondary_need_primary, r, version_t::zero())},
                                  {C, ack(st::secondary_need_primary, r, version_t::zero())}};
    if (b.has_value())
      acks[contract_test::id(2)][B] = *b;
    return acks;
  };
  // Built without a version first, because the helper would spread one over the whole region; then
  // only the part below "m" is filled in.
  contract_ack_t half_version = ack(st::secondary_need_primary, r);
  half_version.version = region_map_t<version_t>(cpu(1, below_m), version_t::zero());
  contract_acks_t unknown_contract = with_b(std::nullopt);
  // This ack also asks for a branch without naming one, but nothing is logged for it: an ack under
  // an id the table does not have is skipped before its content is looked at.
  unknown_contract[contract_test::id(0x99)][B] = ack(st::primary_need_branch, r);
  const new_contracts_t expected = calculate(state, with_b(std::nullopt));
  // Makes sure that the baseline really appoints a primary, C by the tie at equal versions. If it
  // changed nothing, the comparisons below would say little.
  ASSERT_EQ(by_region(expected.added_contracts),
            (std::map<region_t, contract_t>{{r, contract({A, B, C}, {A, B, C}, std::nullopt, C)}}));

  // logged is the reason given in the log line; empty means that no line may appear.
  struct {
    std::string what;
    contract_acks_t acks;
    std::string logged;
  } cases[] = {
      {"a version over part of the contract only", with_b(half_version),
       "its version does not cover the contract's region"},
      {"a version over another CPU shard", with_b(ack(st::secondary_need_primary, cpu(2, all_keys), version_t::zero())),
       "its version does not cover the contract's region"},
      {"waiting for a primary without a version", with_b(ack(st::secondary_need_primary, r)),
       "it waits for a primary without giving its version"},
      {"asking for a branch without naming one", with_b(ack(st::primary_need_branch, r)),
       "it asks for a branch without naming one"},
      {"asking for a branch no history holds", with_b(ack(st::primary_need_branch, r, std::nullopt, Y)),
       "it asks for a branch that no history holds"},
      {"an ack of a contract the table does not have", unknown_contract, ""},
  };
  for (const auto &c : cases) {
    test_support::captured_log_t log;
    // Both the added and the removed contracts must match the baseline, so the bad ack neither
    // blocks the appointment nor sways it.
    const new_contracts_t change = calculate(state, c.acks);
    EXPECT_EQ(by_region(change.added_contracts), by_region(expected.added_contracts)) << c.what;
    EXPECT_EQ(change.removed_contracts, expected.removed_contracts) << c.what;
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines.empty()) << c.what;
      continue;
    }
    // One bad ack gives one line, which names the contract and the server so that the source can
    // be found.
    ASSERT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_EQ(log.lines[0].second, "Ignored the acknowledgement of contract " + uuid_to_str(contract_test::id(2)) +
                                       " from server " + B.print() + ": " + c.logged + ".")
        << c.what;
  }
}

// One round: the acks every contract gets, and the contract every CPU shard should then have.
struct round_t {
  std::string what;
  // Called with the region of each contract in the table at the start of the round, after the
  // earlier rounds were applied.
  std::function<std::map<server_id_t, contract_ack_t>(const region_t &)> acks;
  contract_t expected;
  // Empty by default, which counts as everyone seeing everyone. Only rounds with a lost server
  // need to set it.
  connections_t connections = {};
};

// Calculates and applies each round in turn; the table has one user shard, so every CPU shard's contract follows the
// same path.
void run_rounds(table_raft_state_t state, const std::vector<round_t> &rounds) {
  // The state is a copy owned by this function and carries over from round to round, so each
  // expected contract is the starting point of the next round.
  for (const round_t &round : rounds) {
    // The acks are made anew from the current state, because a changed contract has a new id and
    // acks under the old one would no longer be matched.
    const new_contracts_t change = calculate(state, acks_of(state, round.acks), round.connections);
    state.apply_change(table_raft_state_t::change_t(change));
    // One contract for each CPU shard means that nothing was cut or lost on the way. A failure
    // returns from this function only, and the later rounds, which build on this one, are skipped.
    ASSERT_EQ(state.contracts.size(), static_cast<size_t>(CPU_SHARD_COUNT)) << round.what;
    for (const auto &[id, rc] : state.contracts) EXPECT_EQ(rc.second, round.expected) << round.what;
  }
}

// Every server acks: the primary (if any) with the given state, the others streaming; on branch X at 10.
std::function<std::map<server_id_t, contract_ack_t>(const region_t &)> all_up(const servers_t &servers,
                                                                              std::optional<server_id_t> primary,
                                                                              st primary_state = st::primary_ready) {
  // Captures by value, since the returned function is called after the parameters are gone.
  return [=](const region_t &r) {
    std::map<server_id_t, contract_ack_t> out;
    // An empty primary equals no server, so all the listed servers then report as streaming.
    // Servers that are not listed stay silent.
    for (const server_id_t &s : servers)
      out[s] = ack(primary == s ? primary_state : st::secondary_streaming, r, version_t(X, {10}));
    return out;
  };
}

// The acks of servers without a primary, all at version 10 on X. With the versions equal, an
// appointment falls to the configured primary or to the tie rule.
std::function<std::map<server_id_t, contract_ack_t>(const region_t &)> waiting(const servers_t &servers) {
  return [=](const region_t &r) {
    std::map<server_id_t, contract_ack_t> out;
    for (const server_id_t &s : servers) out[s] = ack(st::secondary_need_primary, r, version_t(X, {10}));
    return out;
  };
}

// A table on branch X with servers A, B, C, A the primary.
table_raft_state_t running_abc(server_id_t configured_primary) {
  // The contracts name A whatever is configured. Passing another server therefore gives a table
  // that still has to move its primary.
  table_config_and_shards_t config;
  config.config.shards = {shard({A, B, C}, {}, configured_primary)};
  table_raft_state_t state = state_of(config, per_cpu_shard(contract({A, B, C}, {A, B, C}, std::nullopt, A)));
  state.current_branches = region_map_t<branch_id_t>(region_t::universe(), X);
  state.branch_history = family({X});
  return state;
}

// Starts from the contracts that make_initial_table_raft_state creates and goes as far as the
// first branch. They suit the configuration already, so the first acks lead to a registration and
// no new contract.
TEST(CalculateContractsTest, ANewTablesFirstContracts) {
  table_config_and_shards_t config;
  config.config.shards = {shard({A, B}, {}, A)};
  table_raft_state_t state = make_initial_table_raft_state(config);
  const contract_acks_t acks = acks_of(state, [](const region_t &r) {
    return std::map<server_id_t, contract_ack_t>{
        {A, ack(st::primary_need_branch, r, version_t::zero(), X, family({X}))},
        {B, ack(st::secondary_need_primary, r, version_t::zero())}};
  });
  const new_contracts_t change = calculate(state, acks);
  EXPECT_TRUE(change.removed_contracts.empty());
  EXPECT_TRUE(change.added_contracts.empty());
  // Each CPU shard has its own contract and registers X for itself, while X enters the branch
  // history once.
  std::map<region_t, branch_id_t> expected_registrations;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) expected_registrations[cpu(n, all_keys)] = X;
  EXPECT_EQ(change.branch_registrations, expected_registrations);
  EXPECT_EQ(change.added_branches, family({X}));

  // Once registered, the same acks register nothing more and X stays.
  state.apply_change(table_raft_state_t::change_t(change));
  // The separate registrations add up to X over the whole table.
  EXPECT_EQ(state.current_branches, region_map_t<branch_id_t>(region_t::universe(), X));
  // Repeats the request for X after it was granted, as an ack sent earlier would. It must have no
  // effect, and X, being current, must not be dropped.
  const new_contracts_t again = calculate(state, acks);
  EXPECT_TRUE(again.branch_registrations.empty());
  EXPECT_TRUE(again.added_branches.branches.empty());
  EXPECT_TRUE(again.removed_branches.empty());
  EXPECT_TRUE(again.added_contracts.empty());
}

TEST(CalculateContractsTest, AReplicaAddedAndAnotherRemoved) {
  table_raft_state_t state = running_abc(A);
  // Only the configuration changes, with D in place of C. The contracts still describe A, B and C,
  // and the rounds bring them into line.
  state.config.config.shards = {shard({A, B, D}, {}, A)};
  // D is silent in the first round and so becomes a replica but no voter. C stays a voter and a
  // replica until A reports ready for the contract that carries temp_voters, which is why the
  // third round changes nothing.
  run_rounds(state,
             {
                 {"D becomes a replica", all_up({A, B, C}, A), contract({A, B, C, D}, {A, B, C}, std::nullopt, A)},
                 {"D streams: the voters start to change", all_up({A, B, C, D}, A),
                  contract({A, B, C, D}, {A, B, C}, servers_t{A, B, D}, A)},
                 {"the primary is not ready for that contract yet", all_up({A, B, C, D}, A, st::primary_in_progress),
                  contract({A, B, C, D}, {A, B, C}, servers_t{A, B, D}, A)},
                 {"the primary's ready ack completes the change and C goes", all_up({A, B, C, D}, A),
                  contract({A, B, D}, {A, B, D}, std::nullopt, A)},
             });
}

// The middle round ends with no primary at all, so the servers wait for one in the last. All three
// are at version 10; the tie alone would give C, but B is configured and eligible.
TEST(CalculateContractsTest, APrimaryMoved) {
  run_rounds(running_abc(B), {
                                 {"the hand-over to the streaming configured primary", all_up({A, B, C}, A),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, A, B)},
                                 {"the old primary's ready ack ends its term", all_up({A, B, C}, A),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt)},
                                 {"the configured primary is appointed", waiting({A, B, C}),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, B)},
                             });
}

TEST(CalculateContractsTest, APrimaryMovedToANewServer) {
  table_raft_state_t state = running_abc(A);
  // A, the primary in the contracts, is not among the configured replicas any more, so the voters
  // and the primary have to change together.
  state.config.config.shards = {shard({B, C, D}, {}, D)};
  // Once D streams, one calculation sets both temp_voters and the hand-over. A single ready ack
  // from A then completes both, and A can leave. Until that ack A is still a voter and the
  // primary.
  run_rounds(state,
             {
                 {"D becomes a replica", all_up({A, B, C}, A), contract({A, B, C, D}, {A, B, C}, std::nullopt, A)},
                 {"D streams: it joins the voters that are to be and the primary hands over to it",
                  all_up({A, B, C, D}, A), contract({A, B, C, D}, {A, B, C}, servers_t{B, C, D}, A, D)},
                 {"the primary's ready ack completes the change and A leaves with its term", all_up({A, B, C, D}, A),
                  contract({B, C, D}, {B, C, D}, std::nullopt, std::nullopt)},
                 {"D is appointed", waiting({B, C, D}), contract({B, C, D}, {B, C, D}, std::nullopt, D)},
             });
}

TEST(CalculateContractsTest, ADeadPrimaryReplacedByAQuorum) {
  // Neither B nor C lists A, so A is seen by too few voters to stay the primary. They still see
  // each other, which keeps both of them eligible.
  const connections_t a_gone = sees({{B, {C}}, {C, {B}}});
  // A is configured but out of sight, so it is not waited for as a visible server would be. B
  // alone is one voter of three; B and C are two, both at version 10, and the tie goes to C.
  run_rounds(running_abc(A), {
                                 {"B and C lose A", all_up({B, C}, std::nullopt),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt), a_gone},
                                 {"one voter waiting is no quorum", waiting({B}),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt), a_gone},
                                 {"two voters waiting appoint one of them", waiting({B, C}),
                                  contract({A, B, C}, {A, B, C}, std::nullopt, C), a_gone},
                             });
}

// One ack can give different versions for different keys, and the contract is then decided
// separately for each part.
TEST(CalculateContractsTest, AcknowledgementsCutContractsWhereTheyDiffer) {
  // No primary anywhere; in CPU shard 4 the voters wait for one. Over keys from "m", C is newer than the others and
  // becomes primary there; below it, B is the newest.
  const table_raft_state_t state = leaderless_abc();
  const contract_acks_t acks = acks_of(state, [](const region_t &r) {
    std::map<server_id_t, contract_ack_t> out;
    // The other CPU shards stay silent, so their contracts change only by being cut.
    if (r != cpu(4, all_keys))
      return out;
    out[A] = ack(st::secondary_need_primary, r, version_t(X, {5}));
    out[B] = ack(st::secondary_need_primary, r, version_t(X, {8}));
    out[C] = ack(st::secondary_need_primary, r, version_t(X, {5}));
    // Overwrites the part from "m" and leaves 5 below it. Below "m" the versions are 5, 8 and 5,
    // which makes B the newest; from "m" they are 5, 8 and 9, which makes it C.
    out[C].version->update(cpu(4, from_m), version_t(X, {9}));
    return out;
  });
  const new_contracts_t change = calculate(state, acks);
  // The cut at "m" runs through every CPU shard, so each contract is replaced by two.
  const contract_t none = contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt);
  // Two contracts for each CPU shard, of which only the pair in CPU shard 4 has a primary.
  std::map<region_t, contract_t> expected;
  for (int n = 0; n < CPU_SHARD_COUNT; ++n) {
    expected[cpu(n, below_m)] = n == 4 ? contract({A, B, C}, {A, B, C}, std::nullopt, B) : none;
    expected[cpu(n, from_m)] = n == 4 ? contract({A, B, C}, {A, B, C}, std::nullopt, C) : none;
  }
  // All eight ids go, not just id 5 of CPU shard 4, because each old contract spans the cut and
  // its region no longer exists as one piece.
  EXPECT_EQ(change.removed_contracts, ids({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(by_region(change.added_contracts), expected);
}

}  // namespace calculate_contracts_test
}  // namespace

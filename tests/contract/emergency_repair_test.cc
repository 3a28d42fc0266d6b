// Emergency repair: which contracts are rolled back or erased, how the shards are rebuilt from them, the fresh ids of
// the repaired state, and the refusals, which leave nothing changed.

#include "contract/emergency_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_calc_values.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace emergency_repair_test {

using namespace contract_calc_test;

// Gives a server one character for failure output: A to E map to their letters, a nil id prints as
// "-", which is how an absent primary shows, and a server outside the five prints as "?".
std::string server_letter(const server_id_t &s) {
  // The position in this array decides the letter, since index i is turned into 'A' + i. The order
  // must therefore stay A to E; index 2 prints "C".
  const server_id_t servers[] = {A, B, C, D, E};
  for (int i = 0; i < 5; ++i)
    if (servers[i] == s)
      return std::string(1, static_cast<char>('A' + i));
  return s.get_uuid().is_nil() ? "-" : "?";
}

}  // namespace emergency_repair_test
}  // namespace

// A shard as its servers' letters: all replicas / non-voting replicas / primary. Beside the shard type, where the
// test printer finds it.
void PrintTo(const table_config_t::shard_t &shard, std::ostream *os) {
  // A shard with replicas A, B and C, of which B and C do not vote, and primary A prints as
  // "ABC/BC/A". Voting replicas are not listed separately: they are those in the first group and
  // not in the second.
  for (const server_id_t &s : shard.all_replicas) *os << emergency_repair_test::server_letter(s);
  *os << "/";
  for (const server_id_t &s : shard.nonvoting_replicas) *os << emergency_repair_test::server_letter(s);
  *os << "/" << emergency_repair_test::server_letter(shard.primary_replica);
}

namespace {
namespace emergency_repair_test {

using namespace contract_calc_test;

// The two ranges split the key space at "m" without gap or overlap: this one ends open at "m" and
// the next starts closed there, so the key "m" itself belongs to from_m. A state that uses both
// needs the single split point "m".
const key_range_t below_m(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m"));
const key_range_t from_m(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t());

// Members A to E, each named after itself in the state's names; the configuration names them too.
table_raft_state_t make_state(const std::vector<std::pair<region_t, contract_t>> &contracts,
                              const std::vector<table_config_t::shard_t> &shards,
                              const std::vector<store_key_t> &split_points) {
  // Contracts, shards and split points are taken as given and not checked against each other, so a
  // caller has to pass shards that fit its contracts, with one split point fewer than shards.
  table_raft_state_t state;
  state.config.config.basic.name = name_string_t::guarantee_valid("t");
  state.config.config.basic.primary_key = "id";
  state.config.config.write_acks = write_acks_t::MAJORITY;
  state.config.config.durability = write_durability_t::soft;
  state.config.config.shards = shards;
  state.config.shard_scheme.split_points = split_points;
  // Contract ids are numbered from 1 in the order given, so a test knows every old id and can tell
  // whether a repaired state still uses one.
  uint8_t n = 1;
  for (const auto &c : contracts) state.contracts.emplace(contract_test::id(n++), c);
  const char *names[] = {"a", "b", "c", "d", "e"};
  const server_id_t servers[] = {A, B, C, D, E};
  // All five servers become members, even those in no contract. This is what gives the tests a
  // spare living member to take over an erased region, and an unused member that a repair drops.
  for (int i = 0; i < 5; ++i) {
    state.member_ids[servers[i]] = raft_member_id_t(contract_test::id(static_cast<uint8_t>(0x70 + i)));
    // The name goes into two maps, the state's own and the configuration's. They are separate on
    // purpose: a test can remove a name from one and see the repair find it in the other.
    state.server_names.names[servers[i]] = contract_test::name(1, names[i]);
    state.config.server_names.names[servers[i]] = contract_test::name(1, names[i]);
  }
  return state;
}

// Wraps one contract over the whole key and hash space in a matching single shard. The shard's
// primary is the first replica, whatever primary the contract has, so the contract needs at least
// one replica. The shard lists no non-voting replicas, even when the contract's voters are fewer
// than its replicas.
table_raft_state_t one_contract_state(const contract_t &c) {
  return make_state({{region_t::universe(), c}}, {shard(c.replicas, {}, *c.replicas.begin())}, {});
}

struct repaired_t {
  table_raft_state_t state;
  bool rollback = false;
  bool erase = false;
};

// Calls the calculation directly and so passes by the refusals of run_emergency_repair. That lets
// a test look at the state built for a lost region in rollback-only mode, which the full run would
// refuse.
repaired_t repair(const table_raft_state_t &old_state, const servers_t &dead, emergency_repair_mode_t mode) {
  repaired_t r;
  calculate_emergency_repair(old_state, dead, mode, &r.state, &r.rollback, &r.erase);
  return r;
}

const emergency_repair_mode_t ROLLBACK = emergency_repair_mode_t::UNSAFE_ROLLBACK;
const emergency_repair_mode_t OR_ERASE = emergency_repair_mode_t::UNSAFE_ROLLBACK_OR_ERASE;
const emergency_repair_mode_t RECOMMIT = emergency_repair_mode_t::DEBUG_RECOMMIT;

// Each case puts one contract through the calculation and compares the whole result, so voters,
// temporary voters, primary, hand-over and the repaired mark are checked together.
TEST(EmergencyRepair, EachContractIsRolledBackErasedOrKeptByItsLivingServers) {
  struct case_t {
    const char *what;
    contract_t old_contract;
    servers_t dead;
    emergency_repair_mode_t mode;
    contract_t expected;
    bool rollback;
    bool erase;
  };
  // With A and B dead out of members A to E, the first living member is C. It becomes sole replica
  // and sole voter, with no primary, and the last argument marks the contract as repaired.
  const contract_t erased = contract({C}, {C}, std::nullopt, std::nullopt, std::nullopt, true);
  // A quorum is more than half: 2 living of 4 voters is too few, 3 of 4 is enough. Voters and
  // temporary voters are judged apart: A and B both live, but only C of C, D, E does, so the
  // contract rolls back to A, B and C. A contract already marked as repaired needs every voter, so
  // 2 of 3 fails there although it would pass otherwise. A dead server that does not vote, like D,
  // changes nothing. The erase flag reports that a region has no living replica, even when the
  // mode leaves the contract alone.
  const std::vector<case_t> cases = {
      {"2 of 4 voters living: rolled back to them, primary and hand-over gone",
       contract({A, B, C, D}, {A, B, C, D}, std::nullopt, A, B), {C, D}, ROLLBACK,
       contract({A, B, C, D}, {A, B}, std::nullopt, std::nullopt, std::nullopt, true), true, false},
      {"3 of 4 voters living: kept", contract({A, B, C, D}, {A, B, C, D}, std::nullopt, A), {D}, ROLLBACK,
       contract({A, B, C, D}, {A, B, C, D}, std::nullopt, A), false, false},
      {"temporary voters lost their quorum: they join the voters",
       contract({A, B, C, D, E}, {A, B}, servers_t{C, D, E}, A), {D, E}, ROLLBACK,
       contract({A, B, C, D, E}, {A, B, C}, std::nullopt, std::nullopt, std::nullopt, true), true, false},
      {"the only voter dead: the living replicas vote", contract({A, B}, {A}, std::nullopt, A), {A}, OR_ERASE,
       contract({A, B}, {B}, std::nullopt, std::nullopt, std::nullopt, true), true, false},
      {"a repaired contract loses one voter of three: repaired again",
       contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt, std::nullopt, true), {C}, ROLLBACK,
       contract({A, B, C}, {A, B}, std::nullopt, std::nullopt, std::nullopt, true), true, false},
      {"a repaired contract with every voter living: kept",
       contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt, std::nullopt, true), {D}, ROLLBACK,
       contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt, std::nullopt, true), false, false},
      {"every replica dead, rollback only: kept as it was", contract({A, B}, {A, B}, std::nullopt, A), {A, B},
       ROLLBACK, contract({A, B}, {A, B}, std::nullopt, A), false, true},
      {"every replica dead, erase allowed: the first living member takes it",
       contract({A, B}, {A, B}, servers_t{A}, A, B), {A, B}, OR_ERASE, erased, false, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const repaired_t r = repair(one_contract_state(c.old_contract), c.dead, c.mode);
    // Stops the case here if the count is wrong, because the checks below dereference begin().
    ASSERT_EQ(1u, r.state.contracts.size());
    EXPECT_EQ(region_t::universe(), r.state.contracts.begin()->second.first);
    EXPECT_EQ(c.expected, r.state.contracts.begin()->second.second);
    EXPECT_EQ(c.rollback, r.rollback);
    EXPECT_EQ(c.erase, r.erase);
  }
}

TEST(EmergencyRepair, DebugRecommitCopiesTheStateAsItIs) {
  // Only A of three voters is alive, which a rollback would act on. The equal state below,
  // contract and member ids included, thus shows that this mode ignores the dead servers.
  const table_raft_state_t old_state = one_contract_state(contract({A, B, C}, {A, B, C}, std::nullopt, A));
  const repaired_t r = repair(old_state, {B, C}, RECOMMIT);
  EXPECT_EQ(old_state, r.state);
  EXPECT_FALSE(r.rollback);
  EXPECT_FALSE(r.erase);
}

TEST(EmergencyRepair, AHealthyTableGetsFreshContractAndMemberIdsAndTheSameShards) {
  // The two contracts have different replicas and primaries, so their shards cannot be merged and
  // the old split point has to survive.
  const contract_t left = contract({A, B, C}, {A, B, C}, std::nullopt, A);
  const contract_t right = contract({C, D}, {C, D}, std::nullopt, D);
  table_raft_state_t old_state =
      make_state({{region_t(below_m), left}, {region_t(from_m), right}},
                 {shard({A, B, C}, {}, A), shard({C, D}, {}, D)}, {store_key_t("m")});
  // Without an entry here the branch history comparison below would only compare two empty
  // histories.
  old_state.branch_history.branches[contract_test::id(0x33)] = contract_test::zero_born(5);
  const repaired_t r = repair(old_state, {E}, ROLLBACK);
  EXPECT_FALSE(r.rollback);
  EXPECT_FALSE(r.erase);

  // Contract ids change in the repair, so the contracts are matched by region instead.
  std::map<region_t, contract_t> by_region;
  for (const auto &[id, entry] : r.state.contracts) {
    EXPECT_EQ(0u, old_state.contracts.count(id));
    by_region[entry.first] = entry.second;
  }
  EXPECT_EQ((std::map<region_t, contract_t>{{region_t(below_m), left}, {region_t(from_m), right}}), by_region);
  EXPECT_EQ(old_state.config.config.shards, r.state.config.config.shards);
  EXPECT_EQ(old_state.config.shard_scheme, r.state.config.shard_scheme);
  EXPECT_EQ(old_state.config.config.basic, r.state.config.config.basic);
  EXPECT_EQ(write_acks_t::MAJORITY, r.state.config.config.write_acks);
  EXPECT_EQ(write_durability_t::soft, r.state.config.config.durability);
  EXPECT_EQ(old_state.branch_history, r.state.branch_history);
  EXPECT_EQ(old_state.current_branches, r.state.current_branches);

  // E is in no contract: it is no member of the re-created group, and no name of it is kept.
  ASSERT_EQ((servers_t{A, B, C, D}), [&] {
    // Reduces the member map to its servers, since the member ids are new and are checked one by
    // one below.
    servers_t members;
    for (const auto &m : r.state.member_ids) members.insert(m.first);
    return members;
  }());
  // Four distinct ids must come out: one id given to two servers would leave fewer than 4 in the
  // set.
  std::set<raft_member_id_t> fresh;
  for (const auto &[server, member] : r.state.member_ids) {
    EXPECT_NE(old_state.member_ids.at(server), member);
    fresh.insert(member);
    EXPECT_EQ(old_state.server_names.names.at(server), r.state.server_names.names.at(server));
  }
  EXPECT_EQ(4u, fresh.size());
  EXPECT_EQ(0u, r.state.server_names.names.count(E));
  EXPECT_EQ(0u, r.state.config.server_names.names.count(E));
  EXPECT_EQ(4u, r.state.config.server_names.names.size());
}

// The expected shards follow from two steps: each contract is first repaired by quorum, then the
// contracts over the same keys are combined into a shard, and neighbouring shards that are equal
// become one.
TEST(EmergencyRepair, ShardsAreRebuiltFromTheRepairedContracts) {
  struct case_t {
    const char *what;
    table_raft_state_t old_state;
    servers_t dead;
    std::vector<table_config_t::shard_t> shards;
    std::vector<store_key_t> split_points;
  };
  // In the first case both contracts roll back to voter A, so both shards read "ABC/BC/A" and the
  // split at "m" goes. In the second, C's death leaves 2 of 3 voters on the left, which is kept
  // with C still voting, but 2 of 4 on the right, which rolls back to A and B. In the third, the
  // keys below "m" have two contracts, one for each half of the hash space: the first keeps voters
  // A, B, C, the second falls back to B, C. Together A, B and C vote, and D alone does not.
  const std::vector<case_t> cases = {
      {"two shards end up equal: merged; the dead stay as non-voting replicas; a dead primary is replaced",
       make_state({{region_t(below_m), contract({A, B, C}, {A, B, C}, std::nullopt, A)},
                   {region_t(from_m), contract({A, B, C}, {A, B, C}, std::nullopt, C)}},
                  {shard({A, B, C}, {}, A), shard({A, B, C}, {}, C)}, {store_key_t("m")}),
       {B, C},
       {shard({A, B, C}, {B, C}, A)},
       {}},
      {"one shard whose contracts now differ: split; the living old primary stays primary",
       make_state({{region_t(below_m), contract({A, B, C}, {A, B, C}, std::nullopt, B)},
                   {region_t(from_m), contract({A, B, C, D}, {A, B, C, D}, std::nullopt, B)}},
                  {shard({A, B, C, D}, {}, B)}, {}),
       {C, D},
       {shard({A, B, C}, {}, B), shard({A, B, C, D}, {C, D}, B)},
       {store_key_t("m")}},
      {"a server voting in one contract of the keys and not in another is a voter of the zone",
       make_state({{region_t(0, HASH_REGION_HASH_SIZE / 2, below_m), contract({A, B, C}, {A, B, C}, std::nullopt, A)},
                   {region_t(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, below_m),
                    contract({A, B, C, D}, {B, C, D, E}, std::nullopt, B)},
                   {region_t(from_m), contract({A, B}, {A, B}, std::nullopt, A)}},
                  {shard({A, B, C, D}, {}, A), shard({A, B}, {}, A)}, {store_key_t("m")}),
       {D, E},
       {shard({A, B, C, D}, {D}, A), shard({A, B}, {}, A)},
       {store_key_t("m")}},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    const repaired_t r = repair(c.old_state, c.dead, ROLLBACK);
    // Every case has at least one contract without a quorum and none without a living replica,
    // hence the same two flags throughout.
    EXPECT_TRUE(r.rollback);
    EXPECT_FALSE(r.erase);
    EXPECT_EQ(c.shards, r.state.config.config.shards);
    EXPECT_EQ(c.split_points, r.state.config.shard_scheme.split_points);
    // Dead replicas are included: B and C in the first case stay in the shard, so they still need
    // a member id and both names.
    for (const auto &shard : c.shards)
      for (const server_id_t &s : shard.all_replicas) {
        EXPECT_EQ(1u, r.state.member_ids.count(s));
        EXPECT_EQ(c.old_state.server_names.names.at(s), r.state.config.server_names.names.at(s));
        EXPECT_EQ(c.old_state.server_names.names.at(s), r.state.server_names.names.at(s));
      }
  }
}

TEST(EmergencyRepair, AnErasedRegionGoesToTheFirstLivingMemberEvenOneNamedOnlyByTheConfiguration) {
  // A and B are about to die, which leaves the left region without a replica. C is in neither
  // contract and is picked only as the first living member.
  table_raft_state_t old_state = make_state({{region_t(below_m), contract({A, B}, {A, B}, std::nullopt, A)},
                                             {region_t(from_m), contract({B, D}, {B, D}, std::nullopt, D)}},
                                            {shard({A, B}, {}, A), shard({B, D}, {}, D)}, {store_key_t("m")});
  // From here on C is named by the configuration alone, so the repair has to take the name from
  // there and put it in both maps of the new state.
  old_state.server_names.names.erase(C);
  const repaired_t r = repair(old_state, {A, B}, OR_ERASE);
  // Both flags can be set by one repair: the left contract is erased, while the right one has 1 of
  // 2 voters living, which is not more than half.
  EXPECT_TRUE(r.rollback);
  EXPECT_TRUE(r.erase);
  // The right-hand contract lost B of its two voters and is rolled back to D.
  EXPECT_EQ((std::vector<table_config_t::shard_t>{shard({C}, {}, C), shard({B, D}, {B}, D)}),
            r.state.config.config.shards);
  EXPECT_EQ(contract_test::name(1, "c"), r.state.server_names.names.at(C));
  EXPECT_EQ(contract_test::name(1, "c"), r.state.config.server_names.names.at(C));
  // The members are C, B and D. B is dead but still a replica on the right; A lost its only
  // contract and E never had one.
  EXPECT_EQ(3u, r.state.member_ids.size());
}

// Runs every case with and without a dry run, as the refusal and both flags must not depend on it.
TEST(EmergencyRepair, ARefusedRepairBuildsAndAppliesNothing) {
  const contract_t healthy = contract({A, B, C}, {A, B, C}, std::nullopt, A);
  const contract_t on_a_b = contract({A, B}, {A, B}, std::nullopt, A);
  // With A and B dead, the left contract can be rolled back to C while the right one has no
  // replica left. The repair is accepted even without erasing, because the rollback gives it
  // something to do.
  const table_raft_state_t two_contracts =
      make_state({{region_t(below_m), healthy}, {region_t(from_m), on_a_b}},
                 {shard({A, B, C}, {}, A), shard({A, B}, {}, A)}, {store_key_t("m")});
  struct case_t {
    const char *what;
    servers_t dead;
    emergency_repair_mode_t mode;
    emergency_repair_refusal_t refusal;
    bool rollback;
    bool erase;
  };
  const std::vector<case_t> cases = {
      {"nothing lost", {D}, ROLLBACK, emergency_repair_refusal_t::nothing_to_repair, false, false},
      {"nothing lost, erase allowed", {D}, OR_ERASE, emergency_repair_refusal_t::nothing_to_repair, false, false},
      {"nothing lost, recommit", {D}, RECOMMIT, emergency_repair_refusal_t::none, false, false},
      {"a region without replicas, no erase", {A, B}, ROLLBACK, emergency_repair_refusal_t::none, true, true},
      {"quorum lost", {B, C}, ROLLBACK, emergency_repair_refusal_t::none, true, false},
      {"every member dead", {A, B, C, D, E}, OR_ERASE, emergency_repair_refusal_t::no_living_member, false, false},
      {"every member dead, recommit", {A, B, C, D, E}, RECOMMIT, emergency_repair_refusal_t::none, false, false},
  };
  // Only a region without replicas: a rollback-only repair must not re-create the group for nothing.
  const table_raft_state_t lost_region = one_contract_state(on_a_b);
  struct only_erase_t {
    emergency_repair_mode_t mode;
    emergency_repair_refusal_t refusal;
  };
  std::vector<std::pair<table_raft_state_t, case_t>> all;
  for (const case_t &c : cases) all.emplace_back(two_contracts, c);
  // The erase flag is true although the repair is refused, so a caller can still learn that a
  // region has no living replica.
  all.emplace_back(lost_region, case_t{"only a region without replicas", {A, B}, ROLLBACK,
                                       emergency_repair_refusal_t::erase_not_allowed, false, true});
  all.emplace_back(lost_region, case_t{"only a region without replicas, erase allowed", {A, B}, OR_ERASE,
                                       emergency_repair_refusal_t::none, false, true});
  for (const auto &[old_state, c] : all) {
    for (bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      table_raft_state_t out;
      // Both flags start as true so that an expected false shows the run wrote them, including
      // when it refuses.
      bool rollback = true;
      bool erase = true;
      int applied = 0;
      const emergency_repair_refusal_t refusal = run_emergency_repair(
          old_state, c.dead, c.mode, dry_run,
          [&](const table_raft_state_t &s) {
            ++applied;
            // Compares addresses: the callback has to receive the caller's own output object, not
            // another state that happens to be equal.
            EXPECT_EQ(&out, &s);
          },
          &out, &rollback, &erase);
      EXPECT_EQ(c.refusal, refusal);
      EXPECT_EQ(c.rollback, rollback);
      EXPECT_EQ(c.erase, erase);
      // Acceptance and application differ in a dry run: an accepted one still fills the output,
      // with as many contracts as before, but calls the callback zero times. A refused run leaves
      // the output equal to a default state in both settings.
      const bool accepted = refusal == emergency_repair_refusal_t::none;
      EXPECT_EQ(accepted && !dry_run ? 1 : 0, applied);
      if (accepted)
        EXPECT_EQ(old_state.contracts.size(), out.contracts.size());
      else
        EXPECT_EQ(table_raft_state_t(), out);
    }
  }
}

TEST(EmergencyRepair, CalculatingWithEveryMemberDeadIsACallersFault) {
  // All five members are dead, so no replacement for erased regions can be found and its id stays
  // nil. The guarantee fires even in rollback-only mode. run_emergency_repair answers
  // no_living_member for such a table instead of stopping.
  const table_raft_state_t old_state = one_contract_state(contract({A, B}, {A, B}, std::nullopt, A));
  EXPECT_TRUE(test_support::stops_with(
      [&] { repair(old_state, {A, B, C, D, E}, ROLLBACK); },
      "Guarantee failed: [!erase_replacement.get_uuid().is_nil()] calculate_emergency_repair() should not be called "
      "if all servers are dead"));
}

// The texts are compared character by character, so any change of wording, even in spacing or the
// quoted mode name, has to be made here as well.
TEST(EmergencyRepair, RefusalsReadAsTheAdministratorSeesThem) {
  EXPECT_STREQ("This table doesn't need to be repaired.",
               emergency_repair_refusal_message(emergency_repair_refusal_t::nothing_to_repair));
  EXPECT_STREQ("One or more shards of this table have no available replicas. Since there are no available copies of "
               "the data that was stored in those shards, those shards cannot be repaired. If you run the command "
               "again with `emergency_repair` set to `unsafe_rollback_or_erase`, those shards will be reset to an "
               "empty, but writeable state; but if the missing replicas later reconnect, the original data that was "
               "stored on them will be lost permanently.",
               emergency_repair_refusal_message(emergency_repair_refusal_t::erase_not_allowed));
  EXPECT_STREQ("The table was not repaired. At least one of a table's replicas must be accessible in order to repair "
               "it.",
               emergency_repair_refusal_message(emergency_repair_refusal_t::no_living_member));
  EXPECT_STREQ("", emergency_repair_refusal_message(emergency_repair_refusal_t::none));
}

}  // namespace emergency_repair_test
}  // namespace

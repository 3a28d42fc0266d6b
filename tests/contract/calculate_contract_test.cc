// The next contract of one fragment: changes of replicas and voters through temp_voters, the appointment of a
// primary among visible, up-to-date voters, hand-overs to the configured primary, and the emergency-repaired case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_calc_values.hpp"

namespace {
namespace calculate_contract_test {

using namespace contract_calc_test;

// One row of a test table: the arguments of a single calculate_contract call and the contract it
// must return. The rows are aggregates filled in field order, so a new field in the middle would
// shift the values of the existing rows.
struct contract_case_t {
  std::string what;
  contract_t old_c;
  table_config_t::shard_t config;
  std::map<server_id_t, ack_fragment_t> acks;
  // Left empty where visibility is not the point of the case: a voter without an entry counts as
  // seeing everyone, so an empty map hides no server.
  connections_t connections;
  contract_t expected;
};

// Runs each row by itself. A mismatch is reported with EXPECT and both contracts printed, so the
// remaining rows still run.
void run_cases(const std::vector<contract_case_t> &cases) {
  for (const contract_case_t &c : cases) {
    // The rows are const and calculate_contract takes a pointer to the map, so each row gets its
    // own copy and no visibility carries over to the next one.
    connections_var_t connections(connections_t(c.connections));
    const contract_t got = calculate_contract(c.old_c, c.config, c.acks, &connections);
    EXPECT_EQ(got, c.expected) << c.what << "\n got: " << describe(got) << "\n want: " << describe(c.expected);
  }
}

// The settled state of three voters: A leads and the other two stream from it. Cases change single
// entries of it through copies.
const std::map<server_id_t, ack_fragment_t> abc_ready = {
    {A, frag(st::primary_ready)}, {B, frag(st::secondary_streaming)}, {C, frag(st::secondary_streaming)}};

// Voters change in two steps. First temp_voters names the set to come while voters keeps the old
// one, then a primary_ready ack from the primary makes that set the voters. A server leaves the
// replicas only once neither the contract's voter sets nor the configuration names it.
TEST(CalculateContractTest, ReplicasAndVoters) {
  // Takes the acks by value, so abc_ready stays as it is, and replaces any entry the server
  // already had. Calls can be nested to change two servers.
  auto with = [](std::map<server_id_t, ack_fragment_t> acks, server_id_t s, ack_fragment_t f) {
    acks[s] = f;
    return acks;
  };
  // The primary is still in progress here, yet the shrinking case goes all the way from five
  // voters to two, so that state counts as ready when the majority is judged.
  const std::map<server_id_t, ack_fragment_t> five_ready = {{A, frag(st::primary_in_progress)},
                                                            {B, frag(st::secondary_streaming)},
                                                            {C, frag(st::secondary_streaming)},
                                                            {D, frag(st::secondary_streaming)},
                                                            {E, frag(st::secondary_streaming)}};
  // Has no temp_voters, which leaves the calculation free to start a change of voters in this same
  // step.
  const contract_t five = contract({A, B, C, D, E}, {A, B, C, D, E}, std::nullopt, A);
  // Without A, the configured set {A, B} would have one ready server of two, which is no majority.
  // The shrinking therefore stops at {A, B, E}, where B and E make two of three.
  std::map<server_id_t, ack_fragment_t> five_a_silent = five_ready;
  five_a_silent.erase(A);
  // B has to report as primary because A is silent, and the contract of that case names B as its
  // primary for the same reason.
  five_a_silent[B] = frag(st::primary_ready);
  // In the two cases about unready leavers, E is configured but has sent no ack, so it only
  // becomes a replica. Four voters go down to three, the configured number, and no further: one
  // leaver is kept in the place E cannot take yet.
  run_cases({
      {"configured voters equal the old ones",
       contract({A, B, C}, {A, B, C}, std::nullopt, A),
       shard({A, B, C}, {}, A),
       abc_ready,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, A)},
      {"a new voter that is not ready is only added as a replica",
       contract({A, B, C}, {A, B, C}, std::nullopt, A),
       shard({A, B, D}, {}, A),
       with(abc_ready, D, frag(st::secondary_backfilling)),
       {},
       contract({A, B, C, D}, {A, B, C}, std::nullopt, A)},
      {"a streaming new voter starts the change of voters",
       contract({A, B, C, D}, {A, B, C}, std::nullopt, A),
       shard({A, B, D}, {}, A),
       with(abc_ready, D, frag(st::secondary_streaming)),
       {},
       contract({A, B, C, D}, {A, B, C}, servers_t{A, B, D}, A)},
      {"the primary's ready ack completes it and the leaver goes",
       contract({A, B, C, D}, {A, B, C}, servers_t{A, B, D}, A),
       shard({A, B, D}, {}, A),
       with(abc_ready, D, frag(st::secondary_streaming)),
       {},
       contract({A, B, D}, {A, B, D}, std::nullopt, A)},
      {"a change under way waits for the primary however the configuration moves on",
       contract({A, B, C, D}, {A, B, C}, servers_t{A, B, D}, A),
       shard({A, B, E}, {}, A),
       with(with(abc_ready, A, frag(st::primary_in_progress)), E, frag(st::secondary_streaming)),
       {},
       contract({A, B, C, D, E}, {A, B, C}, servers_t{A, B, D}, A)},
      {"shrinking five ready voters to two",
       five,
       shard({A, B}, {}, A),
       five_ready,
       {},
       contract({A, B, C, D, E}, {A, B, C, D, E}, servers_t{A, B}, A)},
      {"shrinking stops where the ready servers would lose their majority",
       contract({A, B, C, D, E}, {A, B, C, D, E}, std::nullopt, B),
       shard({A, B}, {}, B),
       five_a_silent,
       {},
       contract({A, B, C, D, E}, {A, B, C, D, E}, servers_t{A, B, E}, B)},
      {"an unready leaver goes before a ready one",
       contract({A, B, C, D}, {A, B, C, D}, std::nullopt, A),
       shard({A, B, E}, {}, A),
       {{A, frag(st::primary_ready)}, {B, frag(st::secondary_streaming)}, {D, frag(st::secondary_streaming)}},
       {},
       contract({A, B, C, D, E}, {A, B, C, D}, servers_t{A, B, D}, A)},
      {"of two unready leavers the greater server goes first",
       contract({A, B, C, D}, {A, B, C, D}, std::nullopt, A),
       shard({A, B, E}, {}, A),
       {{A, frag(st::primary_ready)}, {B, frag(st::secondary_streaming)}},
       {},
       contract({A, B, C, D, E}, {A, B, C, D}, servers_t{A, B, C}, A)},
      {"a non-voting replica is added and a removed one dropped",
       contract({A, B, C, D}, {A, B, C}, std::nullopt, A),
       shard({A, B, C, E}, {E}, A),
       abc_ready,
       {},
       contract({A, B, C, E}, {A, B, C}, std::nullopt, A)},
  });
}

// A voter is eligible when a majority of the voters acknowledge versions no newer than its own and
// enough voters see it. Among the eligible ones the configured primary comes first, then the
// newest version.
TEST(CalculateContractTest, AppointingAPrimary) {
  const contract_t none = contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt);
  // At 5, A has only itself at or below its version, one of three, so it is not eligible. B and C
  // at 7 have all three. The tie goes to C unless B is the configured primary, or C is seen by too
  // few voters.
  const std::map<server_id_t, ack_fragment_t> at_5_7_7 = {{A, frag(st::secondary_need_primary, 5)},
                                                          {B, frag(st::secondary_need_primary, 7)},
                                                          {C, frag(st::secondary_need_primary, 7)}};
  // A and C would be majority enough to appoint one of them. The expected result is still no
  // primary, because B is configured and visible and may yet acknowledge.
  const std::map<server_id_t, ack_fragment_t> b_silent = {{A, frag(st::secondary_need_primary, 7)},
                                                          {C, frag(st::secondary_need_primary, 7)}};
  // Unlike the silent B above, A has answered, and its answer shows that it cannot lead now. There
  // is nothing to wait for, so B and C at 7 decide and C wins the tie.
  const std::map<server_id_t, ack_fragment_t> a_backfilling = {{A, frag(st::secondary_backfilling)},
                                                               {B, frag(st::secondary_need_primary, 7)},
                                                               {C, frag(st::secondary_need_primary, 7)}};
  // The last argument marks the contract as emergency repaired. Its cases leave the ordinary
  // version empty and give the raw one as the third argument of frag, and here the configured
  // primary has no preference: C is configured and ties with B at 9, yet B is appointed.
  const contract_t repaired = contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt, std::nullopt, true);
  run_cases({
      {"with no configured primary the newest eligible voter wins, ties to the greater server",
       none,
       shard({A, B, C}, {}, NONE),
       at_5_7_7,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, C)},
      {"a configured primary that is not up to date is passed over",
       none,
       shard({A, B, C}, {}, A),
       at_5_7_7,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, C)},
      {"an eligible configured primary is appointed directly",
       none,
       shard({A, B, C}, {}, B),
       at_5_7_7,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, B)},
      {"a visible configured primary that has not acknowledged is waited for",
       none,
       shard({A, B, C}, {}, B),
       b_silent,
       {},
       none},
      {"a configured primary that acknowledges but still backfills: another one is appointed",
       none,
       shard({A, B, C}, {}, A),
       a_backfilling,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, C)},
      {"a candidate seen by too few voters is not eligible", none, shard({A, B, C}, {}, NONE), at_5_7_7,
       sees({{A, {B}}, {B, {A}}, {C, {A, B}}}), contract({A, B, C}, {A, B, C}, std::nullopt, B)},
      {"too few candidates for a majority",
       none,
       shard({A, B, C}, {}, NONE),
       {{A, frag(st::secondary_need_primary, 9)}},
       {},
       none},
      {"emergency repaired: the greatest raw version wins, ties to the lower server",
       repaired,
       shard({A, B, C}, {}, C),
       {{A, frag(st::secondary_need_primary, std::nullopt, 5)},
        {B, frag(st::secondary_need_primary, std::nullopt, 9)},
        {C, frag(st::secondary_need_primary, std::nullopt, 9)}},
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, B, std::nullopt, true)},
      {"emergency repaired: one silent voter means no primary",
       repaired,
       shard({A, B, C}, {}, C),
       {{A, frag(st::secondary_need_primary, std::nullopt, 5)}, {B, frag(st::secondary_need_primary, std::nullopt, 9)}},
       {},
       repaired},
  });
}

// A primary moves over several calculations: the hand-over is named, the old primary's ready ack
// ends its term, and a later calculation appoints the next one. No case here replaces one primary
// by another in a single step.
TEST(CalculateContractTest, KeepingMovingAndDroppingThePrimary) {
  const contract_t a_leads = contract({A, B, C}, {A, B, C}, std::nullopt, A);
  // The fifth argument names the server that A hands over to. A remains the primary under this
  // contract until it reports ready for it.
  const contract_t handing_to_b = contract({A, B, C}, {A, B, C}, std::nullopt, A, B);
  // Differs from abc_ready only in A's state. With A not ready its term cannot end, so whatever
  // changes in these cases comes from the hand-over target and its visibility.
  const std::map<server_id_t, ack_fragment_t> a_in_progress = {
      {A, frag(st::primary_in_progress)}, {B, frag(st::secondary_streaming)}, {C, frag(st::secondary_streaming)}};
  // Where C is configured instead of B, A is already ready, but its term goes on: the stale
  // hand-over is called off first. In the case with an unreported voter, B does not see A, and C,
  // missing from the map, counts as seeing it. That is enough to keep A; with C reporting only B,
  // A is dropped.
  run_cases({
      {"the configured primary stays", a_leads, shard({A, B, C}, {}, A), abc_ready, {}, a_leads},
      {"a streaming, visible configured primary is handed over to",
       a_leads,
       shard({A, B, C}, {}, B),
       abc_ready,
       {},
       handing_to_b},
      {"a backfilling configured primary is not handed over to",
       a_leads,
       shard({A, B, C}, {}, B),
       {{A, frag(st::primary_ready)}, {B, frag(st::secondary_backfilling)}},
       {},
       a_leads},
      {"the old primary's ready ack for the hand-over contract removes it",
       handing_to_b,
       shard({A, B, C}, {}, B),
       abc_ready,
       {},
       contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt)},
      {"the hand-over waits while the old primary is not ready",
       handing_to_b,
       shard({A, B, C}, {}, B),
       a_in_progress,
       {},
       handing_to_b},
      {"a hand-over to a server no longer visible is called off", handing_to_b, shard({A, B, C}, {}, B), a_in_progress,
       sees({{A, {C}}, {C, {A}}, {B, {A, C}}}), a_leads},
      {"a hand-over to a server no longer configured as primary is called off",
       handing_to_b,
       shard({A, B, C}, {}, C),
       {{A, frag(st::primary_ready)}, {B, frag(st::secondary_streaming)}},
       {},
       a_leads},
      {"a primary seen by too few voters is dropped and none is named", a_leads, shard({A, B, C}, {}, A), abc_ready,
       sees({{A, {B, C}}, {B, {C}}, {C, {B}}}), contract({A, B, C}, {A, B, C}, std::nullopt, std::nullopt)},
      {"a voter that never reported its connections counts as seeing everyone", a_leads, shard({A, B, C}, {}, A),
       abc_ready, sees({{A, {B, C}}, {B, {C}}}), a_leads},
      {"a primary removed from the configuration is dropped with its replica",
       contract({A, B, C, D}, {B, C, D}, std::nullopt, A),
       shard({B, C, D}, {}, B),
       {{A, frag(st::primary_ready)}},
       {},
       contract({B, C, D}, {B, C, D}, std::nullopt, std::nullopt)},
  });
}

}  // namespace calculate_contract_test
}  // namespace

// The debug status row of a table: its configuration and shard scheme, and each hosting server's contracts (with
// and without primaries, hand-overs and temporary voters), acknowledgements (with and without versions, with their
// branch histories), current branches and timestamp, regions at the ends of the key and hash spaces, and a server
// whose answer carries no Raft state.

#include "admin/tables/debug_table_status_datum.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "contract/contract_metadata.hpp"
#include "contract/cpu_sharding.hpp"
#include "query/datum_test_util.hpp"

namespace {
namespace debug_table_status_datum_test {

using test_support::to_json;

// Parses the same text constants that are later spliced into the expected JSON, so an id must come
// back out in exactly the form it was written in.
uuid_u id(const char *text) { return parse_uuid(text); }
server_id_t server(const char *text) { return server_id_t::from_uuid(parse_uuid(text)); }

// Kept as text, not as parsed ids, because each is used twice: parsed to build the input and
// pasted into the expected string. The digits must stay lower case with hyphens to match the
// output.
const char *const s1 = "51515151-0000-4000-8000-000000000000";
const char *const s2 = "52525252-0000-4000-8000-000000000000";
const char *const branch = "b0b0b0b0-0000-4000-8000-000000000000";
const char *const c1 = "c1c1c1c1-0000-4000-8000-000000000000";
const char *const c2 = "c2c2c2c2-0000-4000-8000-000000000000";

// Builds a configuration with one shard more than there are split points, each shard having s1 as
// its sole replica and primary. One split point "m" gives two shards, an empty list gives one. The
// expected JSON below spells out these settings, so a change here has to be made there too.
table_config_and_shards_t config(std::vector<store_key_t> split_points) {
  table_config_and_shards_t c;
  c.config.basic.name = name_string_t::guarantee_valid("tbl");
  c.config.basic.primary_key = "id";
  // The size is read here, before the vector is moved into the shard scheme; after the move it
  // could no longer be relied on.
  c.config.shards.resize(split_points.size() + 1);
  for (table_config_t::shard_t &shard : c.config.shards) {
    shard.all_replicas = {server(s1)};
    shard.primary_replica = server(s1);
  }
  c.config.write_acks = write_acks_t::MAJORITY;
  c.config.durability = write_durability_t::hard;
  c.shard_scheme.split_points = std::move(split_points);
  // Only s1 gets a name, yet s2 appears in the row as well: servers are written by uuid, so a
  // missing name does not matter.
  c.server_names.names[server(s1)] = {1, name_string_t::guarantee_valid("one")};
  return c;
}

// Upper bounds are exclusive. CPU shards are 0x1000000000000000 hashes wide, so shard 0 ends where
// shard 1 begins, and shard 7 starts at 7 times that width and ends at 0x8000000000000000, the end
// of the hash space. An unbounded upper key is null, while the lowest key is the empty string.
TEST(DebugTableStatusDatumTest, RegionsAtTheEndsOfTheKeyAndHashSpaces) {
  EXPECT_EQ(R"({"hash_max":"1000000000000000","hash_min":"0000000000000000","key_max":null,"key_min":""})",
            to_json(region_to_debug_datum(get_cpu_shard_region(0))));
  EXPECT_EQ(R"({"hash_max":"8000000000000000","hash_min":"7000000000000000","key_max":null,"key_min":""})",
            to_json(region_to_debug_datum(get_cpu_shard_region(7))));
  // Small hash bounds show the padding: 5 and 6 are written as sixteen digits.
  const region_t bounded(5, 6, key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t("m")));
  EXPECT_EQ(R"({"hash_max":"0000000000000006","hash_min":"0000000000000005","key_max":"m","key_min":"a"})",
            to_json(region_to_debug_datum(bounded)));
}

TEST(DebugTableStatusDatumTest, EveryHostingServersView) {
  const uuid_u table = id("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
  // The two ranges meet at "m" without overlapping: it is the open end of the first and the closed
  // start of the last. No hash bounds are given, so both regions span the whole hash space.
  const region_t first(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m")));
  const region_t last(key_range_t(key_range_t::closed, store_key_t("m"), key_range_t::none, store_key_t()));

  table_status_response_t full;
  // The Raft state is optional and has to be created before its contracts and branches can be
  // filled in.
  full.raft_state.emplace();
  contract_t with_primary;
  with_primary.replicas = {server(s1), server(s2)};
  with_primary.voters = {server(s1)};
  with_primary.temp_voters = std::set<server_id_t>{server(s2)};
  with_primary.primary = contract_t::primary_t{server(s1), std::nullopt};
  // Copied once with_primary is complete, so it differs in just two ways: no temporary voters,
  // shown as null instead of a list, and s2 as the hand-over target while s1 stays primary.
  contract_t handing_over = with_primary;
  handing_over.temp_voters.reset();
  handing_over.primary->hand_over = server(s2);
  contract_t without_primary;
  without_primary.replicas = {server(s2)};
  without_primary.voters = {server(s2)};
  full.raft_state->contracts = {{id(c1), {first, with_primary}}, {id(c2), {last, without_primary}}};
  full.raft_state->current_branches = region_map_t<branch_id_t>(region_t::universe(), id(branch));
  full.raft_state_timestamp.emplace();
  full.raft_state_timestamp->epoch.timestamp = 1234;
  full.raft_state_timestamp->epoch.id = id(c2);
  full.raft_state_timestamp->log_index = 9;
  // This acknowledgement covers the filled-in case: a version on the first region at timestamp 7,
  // and a history in which that branch was born at timestamp 3 from the zero version. The other
  // acknowledgement sets neither, so its version is null and its history an empty list.
  contract_ack_t ready(contract_ack_t::state_t::primary_ready);
  ready.version = region_map_t<version_t>(first, version_t(id(branch), state_timestamp_t{7}));
  branch_birth_certificate_t birth;
  birth.initial_timestamp = state_timestamp_t{3};
  birth.origin = region_map_t<version_t>(first, version_t::zero());
  ready.branch_history.branches[id(branch)] = birth;
  full.contract_acks = {{id(c1), ready}, {id(c2), contract_ack_t(contract_ack_t::state_t::secondary_streaming)}};

  table_status_response_t bare;
  // A default Raft state with one contract added and nothing else set, so the timestamp is null
  // and the acknowledgements are an empty list. It reuses the id c1 with different contents, which
  // shows that each row comes from that server's own answer.
  bare.raft_state.emplace();
  bare.raft_state->contracts = {{id(c1), {first, handing_over}}};

  const std::string first_region =
      R"({"hash_max":"8000000000000000","hash_min":"0000000000000000","key_max":"m","key_min":""})";
  const std::string last_region =
      R"({"hash_max":"8000000000000000","hash_min":"0000000000000000","key_max":null,"key_min":"m"})";
  const std::string whole_region =
      R"({"hash_max":"8000000000000000","hash_min":"0000000000000000","key_max":null,"key_min":""})";
  const std::string one = std::string("\"") + s1 + "\"", two = std::string("\"") + s2 + "\"";
  // Compared as one exact string, so order counts. Fields within an object are alphabetical.
  // Servers run s2 before s1 in replica lists as well as in rows, while contracts and
  // acknowledgements run c1 before c2.
  const std::string expected =
      std::string(R"({"config":)") +
      R"({"db":"dd","durability":"hard","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","indexes":[],"name":"tbl",)" +
      R"("primary_key":"id","shards":[{"nonvoting_replicas":[],"primary_replica":)" + one + R"(,"replicas":[)" + one +
      R"(]},{"nonvoting_replicas":[],"primary_replica":)" + one + R"(,"replicas":[)" + one +
      R"(]}],"write_acks":"majority"},)" + R"("db":"dd","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"tbl",)" +
      R"("shard_scheme":{"split_points":["m"]},"table_server_status":[)" +
      // Greater uuids first: s2, then s1.
      R"({"contract_acks":[],"contracts":[{"contract":")" + c1 + R"(","primary":{"hand_over":)" + two +
      R"(,"server":)" + one + R"(},"region":)" + first_region + R"(,"replicas":[)" + two + "," + one +
      R"(],"temp_voters":null,"voters":[)" + one +
      // A default Raft state's one branch.
      R"(]}],"current_branches":[{"branch":"00000000-0000-0000-0000-000000000000","region":)" + whole_region +
      R"(}],"server":)" + two + R"(,"timestamp":null},)" + R"({"contract_acks":[{"branch_history":[{"branch":")" +
      branch + R"(","branch_birth_certificate":{"initial_timestamp":3,"origin":[{"region":)" + first_region +
      R"(,"version":{"branch":"00000000-0000-0000-0000-000000000000","timestamp":0}}]}}],"contract":")" + c1 +
      R"(","state":"primary_ready","version":[{"region":)" + first_region + R"(,"version":{"branch":")" + branch +
      R"(","timestamp":7}}]},{"branch_history":[],"contract":")" + c2 +
      R"(","state":"secondary_streaming","version":null}],"contracts":[{"contract":")" + c1 +
      R"(","primary":{"hand_over":null,"server":)" + one + R"(},"region":)" + first_region + R"(,"replicas":[)" + two +
      "," + one + R"(],"temp_voters":[)" + two + R"(],"voters":[)" + one + R"(]},{"contract":")" + c2 +
      R"(","primary":null,"region":)" + last_region + R"(,"replicas":[)" + two + R"(],"temp_voters":null,)" +
      R"("voters":[)" + two + R"(]}],"current_branches":[{"branch":")" + branch + R"(","region":)" + whole_region +
      R"(}],"server":)" + one + R"(,"timestamp":{"epoch":{"id":")" + c2 + R"(","timestamp":1234},"log_index":9}}]})";
  EXPECT_EQ(expected, to_json(debug_table_status_to_datum(table, config({store_key_t("m")}), ql::datum_t("dd"),
                                                          {{server(s1), full}, {server(s2), bare}})));

  // One shard: no split points; a server that answered without its state.
  table_status_response_t nothing;
  const std::string lone =
      to_json(debug_table_status_to_datum(table, config({}), ql::datum_t("dd"), {{server(s1), nothing}}));
  EXPECT_NE(std::string::npos, lone.find(R"("shard_scheme":{"split_points":[]})")) << lone;
  // Without a Raft state, contracts and current branches are null, not empty lists; the
  // acknowledgements are still a list. This keeps "no state" distinct from a state that holds
  // nothing.
  EXPECT_NE(std::string::npos,
            lone.find(std::string(R"("table_server_status":[{"contract_acks":[],"contracts":null,)") +
                      R"("current_branches":null,"server":)" + one + R"(,"timestamp":null}])"))
      << lone;
}

// Keys are bytes, not text: split points and region bounds that are not printable ASCII (a number's encoding, a
// string cut inside a character) are written with the escapes of the error texts, so the row stays valid UTF-8.
TEST(DebugTableStatusDatumTest, KeysThatAreNotTextAreEscaped) {
  // The key is a std::string because it may contain a zero byte; the escaped form never does, so a
  // plain C string is enough.
  struct case_t {
    std::string key;
    const char *shown;
  };
  // The second key needs its explicit length of 4, since construction from the literal alone would
  // stop at the zero byte and keep two bytes. In the third, 0xc3 opens a two-byte character that
  // never ends. In the last, tab, newline, backslash and quote each become a two-character escape.
  const case_t cases[] = {
      {"Sabc-1 ~", "Sabc-1 ~"},
      {std::string("N\x80\x00\xff", 4), R"(N\x80\x00\xff)"},
      {"S\xc3", R"(S\xc3)"},
      {"S\t\n\\\"q", R"(S\t\n\\\"q)"},
  };
  for (const case_t &c : cases) {
    const store_key_t key(c.key);
    // No servers are passed, so the key under test enters the row through the split point alone.
    const ql::datum_t row =
        debug_table_status_to_datum(id("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"), config({key}), ql::datum_t("dd"), {});
    const std::string json = to_json(row);
    EXPECT_TRUE(utf8::is_valid(json)) << c.shown;
    // Read from the datum, not from the JSON, because JSON would double the backslashes of the
    // escapes.
    EXPECT_EQ(std::string(c.shown),
              row.get_field("shard_scheme").get_field("split_points").get(0).as_str().to_std())
        << c.shown;
    // The key serves once as a lower bound and once as an upper bound, since the two ends are
    // separate fields and one of them can also be null.
    const ql::datum_t from =
        region_to_debug_datum(region_t(key_range_t(key_range_t::closed, key, key_range_t::none, store_key_t())));
    const ql::datum_t to =
        region_to_debug_datum(region_t(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, key)));
    EXPECT_TRUE(utf8::is_valid(to_json(from)) && utf8::is_valid(to_json(to))) << c.shown;
    EXPECT_EQ(std::string(c.shown), from.get_field("key_min").as_str().to_std()) << c.shown;
    EXPECT_EQ(std::string(c.shown), to.get_field("key_max").as_str().to_std()) << c.shown;
  }
}

}  // namespace debug_table_status_datum_test
}  // namespace

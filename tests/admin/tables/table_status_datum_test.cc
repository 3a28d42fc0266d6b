// The table_status row: the state each replica shows for a shard (reports over several pieces folded, the
// precedence of the states, servers that are down, connected without reports, or that report other parts of the
// table only), the primaries, the leader, the readiness flags, both identifier forms and the row of an unreachable
// table.

#include "admin/tables/table_status_datum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/datum_test_util.hpp"

namespace {
namespace table_status_datum_test {

using test_support::to_json;

// Builds a computed status by hand, turns it into a table_status row and compares the JSON text,
// whole or by a fragment. status() gives the frame of two shards and four named servers. The tests
// then add shard reports, a leader, a disconnected server or a readiness, and row() converts the
// result. A report maps key ranges to flags, so one server's state in one shard can come from
// several pieces. The unreachable table goes through a conversion of its own, which takes no
// status.
const uuid_u table_id = parse_uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
// In server id order (greater uuids first): d, c, b, a.
const server_id_t a = server_id_t::from_uuid(parse_uuid("a1000000-0000-4000-8000-000000000000"));
const server_id_t b = server_id_t::from_uuid(parse_uuid("b1000000-0000-4000-8000-000000000000"));
const server_id_t c = server_id_t::from_uuid(parse_uuid("c1000000-0000-4000-8000-000000000000"));
const server_id_t d = server_id_t::from_uuid(parse_uuid("d1000000-0000-4000-8000-000000000000"));

typedef key_range_t::right_bound_t bound_t;
// The default-constructed bound serves as the right end of the last shard, so a map from start to
// end covers the whole table, and middle is the border between the two shards.
const bound_t start(store_key_t::min()), middle(store_key_t("m")), end;

// Letters present set their flag, and the flags of absent letters are false. Case matters: 'P' is
// the primary role, 'p' the wait for a primary. So "Sbq" gives a secondary that is backfilling and
// waiting for a quorum.
shard_replica_status_t flags(const std::string &set) {
  shard_replica_status_t s;
  s.is_primary = set.find('P') != std::string::npos;
  s.is_secondary = set.find('S') != std::string::npos;
  s.waiting_for_primary = set.find('p') != std::string::npos;
  s.waiting_for_quorum = set.find('q') != std::string::npos;
  s.backfilling = set.find('b') != std::string::npos;
  s.transitioning = set.find('t') != std::string::npos;
  return s;
}

// Two shards split at "m", both with replicas a, b, c, d.
computed_table_status_t status() {
  computed_table_status_t s;
  s.config.config.basic.name = name_string_t::guarantee_valid("tbl");
  s.config.config.shards.resize(2);
  for (table_config_t::shard_t &shard : s.config.config.shards) shard.all_replicas = {a, b, c, d};
  // One split point makes two shards, below "m" and from "m" on. The split points and the shard
  // list have to change together, which is why the tests with one shard also clear the points.
  s.config.shard_scheme.split_points = {store_key_t("m")};
  for (const auto &[server, n] :
       std::vector<std::pair<server_id_t, const char *>>{{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}})
    s.server_names.names[server] = {1, name_string_t::guarantee_valid(n)};
  return s;
}

std::string row(const computed_table_status_t &s, admin_identifier_format_t format = admin_identifier_format_t::NAME) {
  return to_json(table_status_to_datum(table_id, s.config.config.basic.name, ql::datum_t("db"), s, format));
}

TEST(TableStatusDatumTest, ReplicaStatesShardByShard) {
  computed_table_status_t s = status();
  s.readiness = table_readiness_t::READY_FOR_WRITES;
  s.raft_leader = a;
  // a: primary everywhere. b: secondary in the first shard, transitioning in part of the second. c: backfilling
  // while waiting for a quorum in the first shard, reports nothing of the second. d is down.
  s.server_shards[a] = shard_status_map_t(start, end, flags("P"));
  s.server_shards[b] = shard_status_map_t(start, end, flags("S"));
  // The second shard now lies in two pieces for b: secondary from "m" to "t", transitioning from
  // "t" on. One transitioning piece is enough for the whole shard to show that state.
  s.server_shards[b].update(bound_t(store_key_t("t")), end, [](shard_replica_status_t *v) { *v = flags("t"); });
  // The map stops at "m", so c is connected yet has no report for the second shard, where the row
  // lists it as transitioning.
  s.server_shards[c] = shard_status_map_t(start, middle, flags("Sbq"));
  s.disconnected = {d};
  // Servers with a report for the shard come first in server id order, and those without follow,
  // also in that order. That gives c, b, a, then d in the first shard, and b, a, then d, c in the
  // second.
  EXPECT_EQ(
      R"({"db":"db","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"tbl","raft_leader":"a","shards":[)"
      R"({"primary_replicas":["a"],"replicas":[{"server":"c","state":"backfilling"},{"server":"b","state":"ready"},)"
      R"({"server":"a","state":"ready"},{"server":"d","state":"disconnected"}]},)"
      R"({"primary_replicas":["a"],"replicas":[{"server":"b","state":"transitioning"},{"server":"a","state":"ready"},)"
      R"({"server":"d","state":"disconnected"},{"server":"c","state":"transitioning"}]}],)"
      R"("status":{"all_replicas_ready":false,"ready_for_outdated_reads":true,"ready_for_reads":true,)"
      R"("ready_for_writes":true}})",
      row(s));
}

TEST(TableStatusDatumTest, StatePrecedenceAndServersThatHoldNothing) {
  struct case_t {
    const char *flags;
    const char *shown;  // null: not listed
  };
  // The first mixed case sets every flag but the primary role, and the next ones take away the
  // state that won before: backfilling, then the quorum, then the primary, then transitioning.
  const std::vector<case_t> cases = {
      {"P", "ready"},
      {"S", "ready"},
      {"Sbqpt", "backfilling"},
      {"Sqp", "waiting_for_quorum"},
      {"Sp", "waiting_for_primary"},
      {"St", "transitioning"},
      {"t", "transitioning"},
      // Neither primary, secondary nor transitioning: not listed.
      {"p", nullptr},
      {"bq", nullptr},
  };
  for (const case_t &k : cases) {
    computed_table_status_t s = status();
    s.config.config.shards.resize(1);
    s.config.config.shards[0].all_replicas = {a};
    s.config.shard_scheme.split_points.clear();
    // A report with no role and no transition differs from no report at all: here the server
    // vanishes from the list, while a connected replica without a report is still listed as
    // transitioning.
    s.server_shards[a] = shard_status_map_t(start, end, flags(k.flags));
    // The quote before "replicas" matters, since without it the text would also match the end of
    // "primary_replicas", which is an empty list in the cases without 'P'.
    const std::string expected = k.shown == nullptr
                                     ? R"("replicas":[])"
                                     : std::string(R"("replicas":[{"server":"a","state":")") + k.shown + "\"}]";
    EXPECT_NE(std::string::npos, row(s).find(expected)) << k.flags << ": " << row(s);
  }
}

TEST(TableStatusDatumTest, ReadinessFlagsLeaderAndIdentifierForms) {
  const std::vector<std::pair<table_readiness_t, const char *>> cases = {
      {table_readiness_t::UNAVAILABLE, R"({"all_replicas_ready":false,"ready_for_outdated_reads":false,)"
                                       R"("ready_for_reads":false,"ready_for_writes":false})"},
      {table_readiness_t::READY_FOR_OUTDATED_READS, R"({"all_replicas_ready":false,"ready_for_outdated_reads":true,)"
                                                    R"("ready_for_reads":false,"ready_for_writes":false})"},
      {table_readiness_t::READY_FOR_READS, R"({"all_replicas_ready":false,"ready_for_outdated_reads":true,)"
                                           R"("ready_for_reads":true,"ready_for_writes":false})"},
      {table_readiness_t::ALL_REPLICAS_READY, R"({"all_replicas_ready":true,"ready_for_outdated_reads":true,)"
                                              R"("ready_for_reads":true,"ready_for_writes":true})"},
  };
  for (const auto &[readiness, shown] : cases) {
    computed_table_status_t s = status();
    // No server has reported in this status, yet ALL_REPLICAS_READY turns every flag on: the flags
    // come from this value and not from the replica states.
    s.readiness = readiness;
    EXPECT_NE(std::string::npos, row(s).find(std::string(R"("status":)") + shown)) << row(s);
  }

  computed_table_status_t s = status();
  s.config.config.shards.resize(1);
  s.config.config.shards[0].all_replicas = {a};
  s.config.shard_scheme.split_points.clear();
  s.server_shards[a] = shard_status_map_t(start, end, flags("P"));
  s.raft_leader = a;
  const std::string uuid_a = "a1000000-0000-4000-8000-000000000000";
  // The leader, the primary and the replica all change to uuids, while the database stays as the
  // datum passed in. The replica is ready although each readiness flag is false, as the two are
  // independent.
  EXPECT_EQ(R"({"db":"db","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"tbl","raft_leader":")" + uuid_a +
                R"(","shards":[{"primary_replicas":[")" + uuid_a + R"("],"replicas":[{"server":")" + uuid_a +
                R"(","state":"ready"}]}],"status":{"all_replicas_ready":false,"ready_for_outdated_reads":false,)"
                R"("ready_for_reads":false,"ready_for_writes":false}})",
            row(s, admin_identifier_format_t::UUID));
  // No leader known.
  s.raft_leader.reset();
  EXPECT_NE(std::string::npos, row(s).find(R"("raft_leader":null)"));
}

TEST(TableStatusDatumTest, UnreachableTable) {
  // The shards are null here, not an empty list, and no readiness flag is true.
  EXPECT_EQ(R"({"db":"db","id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"tbl","raft_leader":null,)"
            R"("shards":null,"status":{"all_replicas_ready":false,"ready_for_outdated_reads":false,)"
            R"("ready_for_reads":false,"ready_for_writes":false}})",
            to_json(table_status_error_to_datum(table_id, name_string_t::guarantee_valid("tbl"), ql::datum_t("db"),
                                                admin_identifier_format_t::NAME)));
}

}  // namespace table_status_datum_test
}  // namespace

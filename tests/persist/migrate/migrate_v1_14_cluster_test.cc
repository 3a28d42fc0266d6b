// The conversion of the 1.14 and 1.15 cluster record into the 1.16 model: machines into tagged servers, the reserved
// database name, each table's shards from its role map (split points from the first server, corrupt maps logged),
// write acks per datacenter into `single`, `majority` or `custom` with their warnings, durability, and timestamps
// that follow the clocks' totals.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "persist/migrate/migrate_v1_14.hpp"
#include "support/captured_log.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace migrate_v1_14_cluster_test {

using metadata_v1_14::ack_setting_t;
using metadata_v1_14::shard_role_t;
using metadata_v1_14::vclock_t;
// The outer key is a server, the inner map gives its role for each region. Server order decides
// whose regions become the table's split points, so the ids chosen in a test matter.
typedef std::map<server_id_t, std::map<region_t, shard_role_t>> roles_t;
// The key is a datacenter id, or nil for acks counted over the whole table. The value is the
// number of acks, then true for hard durability or false for soft.
typedef std::map<uuid_u, ack_setting_t> acks_t;
typedef metadata_v1_16::write_ack_config_t::mode_t mode_t;

// Filling the id with one byte makes ids differ whenever their bytes differ, and lets a test set
// their order by picking larger or smaller bytes.
uuid_u id(uint8_t b) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = b;
  return u;
}

server_id_t server(uint8_t b) { return server_id_t::from_uuid(id(b)); }

name_string_t name(const char *text) { return name_string_t::guarantee_valid(text); }

// A clock of one value under the stamp {writer: counter}.
template <class T>
vclock_t<T> clock(const T &value, int32_t counter = 1) {
  // With a single writer the clock's total is just the counter, so a converted field gets the
  // timestamp INT64_MIN + 1 + counter, which is INT64_MIN + 2 for the default.
  vclock_t<T> out;
  out.values.emplace(metadata_v1_14::vclock_stamp_t{{id(0xee), counter}}, value);
  return out;
}

const uuid_u DC = id(0xd1);
const uuid_u OTHER_DC = id(0xd2);
const uuid_u DB = id(0xdb);
const uuid_u TABLE = id(0x7a);
// The server handed to the conversion as the one it runs on; it matters only for a table whose
// role map names no server.
const server_id_t SELF = server(0x01);

// The regions of the shards cut at the keys.
std::vector<region_t> shard_regions(const std::vector<std::string> &splits) {
  // The regions come from the 1.16 scheme itself, so they compare equal to the ranges of a
  // converted table with the same splits. Two keys such as k1 and k2 give three regions, and no
  // key gives one region over the whole key space.
  metadata_v1_16::table_shard_scheme_t scheme;
  for (const std::string &k : splits) scheme.split_points.push_back(store_key_t(k));
  std::vector<region_t> out;
  for (size_t i = 0; i < scheme.num_shards(); ++i) out.emplace_back(scheme.get_shard_range(i));
  return out;
}

// A server's role for each shard of the cut, in order.
std::map<region_t, shard_role_t> roles_of(const std::vector<shard_role_t> &roles,
                                          const std::vector<std::string> &splits = {}) {
  // There must be at most one more role than split keys, since regions[i] is not checked. Without
  // splits only a single role fits.
  const std::vector<region_t> regions = shard_regions(splits);
  std::map<region_t, shard_role_t> out;
  for (size_t i = 0; i < roles.size(); ++i) out.emplace(regions[i], roles[i]);
  return out;
}

// Builds the old record field by field. `old` stays public so that tests can delete entries or add
// empty ones directly; adding under an id already in use replaces the earlier entry.
struct cluster_builder_t {
  metadata_v1_14::cluster_semilattice_metadata_t old;

  // These names come back in the results: "east" as a server tag, "west" in ack warnings and
  // "test" as the database part of `test.tbl`.
  cluster_builder_t() {
    add_datacenter(DC, "east");
    add_datacenter(OTHER_DC, "west");
    add_database(DB, "test");
  }
  void add_datacenter(const uuid_u &dc, const char *dc_name) {
    metadata_v1_14::datacenter_semilattice_metadata_t d;
    d.name = clock(name(dc_name));
    old.datacenters[dc] = deletable_t<metadata_v1_14::datacenter_semilattice_metadata_t>(d);
  }
  void add_database(const uuid_u &db, const char *db_name) {
    metadata_v1_14::database_semilattice_metadata_t d;
    d.name = clock(name(db_name));
    old.databases[db] = deletable_t<metadata_v1_14::database_semilattice_metadata_t>(d);
  }
  // The datacenter id is stored unchecked, which lets a test point a machine at a nil, unknown or
  // deleted datacenter.
  void add_machine(const server_id_t &s, const uuid_u &dc, const char *machine_name = "m") {
    metadata_v1_14::machine_semilattice_metadata_t m;
    m.datacenter = clock(dc);
    m.name = clock(name(machine_name));
    old.machines[s] = deletable_t<metadata_v1_14::machine_semilattice_metadata_t>(m);
  }
  // The table is stored under TABLE, so a builder holds one such table at a time. The roles carry
  // counter 2 and the acks counter 3, so that a timestamp summing both totals differs from one
  // that uses either alone.
  void add_table(const roles_t &roles, const acks_t &acks, const uuid_u &db = DB) {
    metadata_v1_14::namespace_semilattice_metadata_t t;
    t.shard_roles = clock(roles, 2);
    t.ack_settings = clock(acks, 3);
    t.name = clock(name("tbl"));
    t.primary_key = clock(std::string("id"));
    t.database = clock(db);
    old.namespaces[TABLE] = deletable_t<metadata_v1_14::namespace_semilattice_metadata_t>(t);
  }
};

struct converted_t {
  metadata_v1_16::cluster_semilattice_metadata_t out;
  std::vector<std::pair<log_level_t, std::string>> log;

  // Works only if the converted table exists and is not deleted. The reference points into this
  // object, so the converted_t has to outlive it.
  const metadata_v1_16::table_replication_info_t &repli() const {
    return out.namespaces.namespaces.at(TABLE).get_ref().replication_info.get_ref();
  }
  // Counts log lines of exactly this level that contain the text, so a fragment of a message is
  // enough. A line counts once even if the text occurs in it twice.
  int count(log_level_t level, const std::string &text) const {
    int n = 0;
    for (const auto &[l, t] : log) n += (l == level && t.find(text) != std::string::npos) ? 1 : 0;
    return n;
  }
};

converted_t convert(const cluster_builder_t &b) {
  converted_t c;
  // The capture has to be in place before the conversion runs, because the warnings and corruption
  // errors are logged during that call.
  test_support::captured_log_t log;
  c.out = migrate_v1_14_to_v1_16(b.old, SELF);
  c.log = log.lines;
  return c;
}

// One-letter names let a list of roles be read as a row with one column for each shard.
const shard_role_t P = shard_role_t::ROLE_PRIMARY;
const shard_role_t S = shard_role_t::ROLE_SECONDARY;
const shard_role_t N = shard_role_t::ROLE_NONE;

TEST(MigrateV114ClusterTest, MachinesDatabasesAndDeletedEntries) {
  cluster_builder_t b;
  b.add_machine(server(0x10), nil_uuid(), "nil_dc");
  b.add_machine(server(0x11), id(0x99), "missing_dc");
  b.add_machine(server(0x12), DC, "live_dc");
  b.add_machine(server(0x13), OTHER_DC, "deleted_dc");
  // The machine 0x13 still refers to this datacenter. A deleted datacenter must give no tag, just
  // as a nil or unknown one gives none, which leaves only "default".
  b.old.datacenters[OTHER_DC].mark_deleted();
  // A default-constructed deletable_t is a deleted entry. It has to come out as deleted under the
  // same id rather than be dropped.
  b.old.machines[server(0x14)] = deletable_t<metadata_v1_14::machine_semilattice_metadata_t>();
  b.add_database(id(0x21), "quillmoor");
  // Only the exact lower-case name is reserved, so this one keeps its name and causes no warning.
  b.add_database(id(0x22), "Quillmoor");
  // This name is already the one that the reserved database is renamed to.
  b.add_database(id(0x23), "quillmoor_");
  b.old.databases[id(0x24)] = deletable_t<metadata_v1_14::database_semilattice_metadata_t>();
  b.old.namespaces[id(0x31)] = deletable_t<metadata_v1_14::namespace_semilattice_metadata_t>();
  const converted_t c = convert(b);

  const std::set<name_string_t> just_default = {name("default")};
  const auto &servers = c.out.servers.servers;
  EXPECT_EQ(just_default, servers.at(server(0x10)).get_ref().tags.get_ref());
  EXPECT_EQ(just_default, servers.at(server(0x11)).get_ref().tags.get_ref());
  EXPECT_EQ((std::set<name_string_t>{name("default"), name("east")}),
            servers.at(server(0x12)).get_ref().tags.get_ref());
  EXPECT_EQ(just_default, servers.at(server(0x13)).get_ref().tags.get_ref());
  EXPECT_EQ("live_dc", servers.at(server(0x12)).get_ref().name.get_ref().str());
  // The name's clock has the total 1, so the timestamp is INT64_MIN + 1 + 1.
  EXPECT_EQ(INT64_MIN + 2, servers.at(server(0x12)).get_ref().name.get_timestamp());
  EXPECT_FALSE(servers.at(server(0x12)).get_ref().cache_size_bytes.get_ref().has_value());
  EXPECT_TRUE(servers.at(server(0x14)).is_deleted());

  const auto &databases = c.out.databases.databases;
  // The rename does not look for a clash: databases 0x21 and 0x23 both end up as `quillmoor_` and
  // are told apart by their ids.
  EXPECT_EQ("quillmoor_", databases.at(id(0x21)).get_ref().name.get_ref().str());
  EXPECT_EQ("Quillmoor", databases.at(id(0x22)).get_ref().name.get_ref().str());
  EXPECT_EQ("quillmoor_", databases.at(id(0x23)).get_ref().name.get_ref().str());
  EXPECT_TRUE(databases.at(id(0x24)).is_deleted());
  EXPECT_EQ(1, c.count(log_level_warn,
                       "Found an existing database named `quillmoor` when migrating metadata. Since "
                       "`quillmoor` is a reserved database name as of Quillmoor 1.16, the existing "
                       "database has been renamed to `quillmoor_`."));
  EXPECT_TRUE(c.out.namespaces.namespaces.at(id(0x31)).is_deleted());
  // Equal sizes show that deleted entries are carried over and that the conversion adds none of
  // its own.
  EXPECT_EQ(b.old.namespaces.size(), c.out.namespaces.namespaces.size());
  EXPECT_EQ(b.old.machines.size(), servers.size());
  EXPECT_EQ(b.old.databases.size(), databases.size());
}

TEST(MigrateV114ClusterTest, ShardsComeFromTheRoleMaps) {
  // server(0x90) has the largest uuid, so it comes first in server order and its regions give the split points.
  const server_id_t first = server(0x90), second = server(0x50), third = server(0x40);
  {
    SCOPED_TRACE("split points and roles");
    cluster_builder_t b;
    for (const server_id_t &s : {first, second, third}) b.add_machine(s, DC);
    roles_t roles;
    // Read down the columns for a shard. The first shard has P, S, N, so its replicas are the
    // first and second servers with the first as primary; the last has N, S, P, so the second and
    // third hold it and the third is primary.
    roles[first] = roles_of({P, S, N}, {"k1", "k2"});
    roles[second] = roles_of({S, P, S}, {"k1", "k2"});
    roles[third] = roles_of({N, N, P}, {"k1", "k2"});
    b.add_table(roles, {{nil_uuid(), {1, true}}});
    const converted_t c = convert(b);
    const auto &r = c.repli();
    EXPECT_EQ((std::vector<store_key_t>{store_key_t("k1"), store_key_t("k2")}), r.shard_scheme.split_points);
    ASSERT_EQ(3u, r.config.shards.size());
    EXPECT_EQ((std::set<server_id_t>{first, second}), r.config.shards[0].replicas);
    EXPECT_EQ(first, r.config.shards[0].primary_replica);
    EXPECT_EQ(second, r.config.shards[1].primary_replica);
    EXPECT_EQ((std::set<server_id_t>{second, third}), r.config.shards[2].replicas);
    EXPECT_EQ(third, r.config.shards[2].primary_replica);
    EXPECT_EQ(0, c.count(log_level_error, "Metadata corruption"));
    // The replication info's stamp: the totals of the acks (3) and the roles (2).
    EXPECT_EQ(INT64_MIN + 1 + 3 + 2, c.out.namespaces.namespaces.at(TABLE).get_ref().replication_info.get_timestamp());
  }
  {
    SCOPED_TRACE("two primaries, other bounds, no primary");
    cluster_builder_t b;
    for (const server_id_t &s : {first, second, third}) b.add_machine(s, DC);
    // Only the database is deleted, not the table. The table is still converted, and the messages
    // show `__deleted_database__` in place of the name.
    b.old.databases[DB].mark_deleted();
    roles_t roles;
    roles[first] = roles_of({P, N}, {"m"});
    roles[second] = roles_of({P, N}, {"m"});
    // The right number of regions, cut elsewhere: it misses both shards and is a replica of both.
    roles[third] = roles_of({N, N}, {"x"});
    b.add_table(roles, {});
    const converted_t c = convert(b);
    const auto &r = c.repli();
    ASSERT_EQ(2u, r.config.shards.size());
    // Both 0x90 and 0x50 claim this shard. 0x50 comes later in server order and its claim replaces
    // the earlier one, while 0x90 stays a replica.
    EXPECT_EQ(second, r.config.shards[0].primary_replica);
    EXPECT_EQ((std::set<server_id_t>{first, second, third}), r.config.shards[0].replicas);
    // The first two servers have no role here, so the third is the only replica, added because its
    // own map lacks this region.
    EXPECT_EQ((std::set<server_id_t>{third}), r.config.shards[1].replicas);
    // A shard that no server claims as primary gets the nil id, not one of its replicas.
    EXPECT_EQ(server_id_t::from_uuid(nil_uuid()), r.config.shards[1].primary_replica);
    EXPECT_EQ(1, c.count(log_level_error,
                         "Metadata corruption detected when migrating to Quillmoor 1.16 format: table "
                         "`__deleted_database__.tbl` has two different servers listed as primary replica for a "
                         "single shard."));
    // The error is logged for each shard missing from a server's map: the third server, cut at
    // "x", lacks both regions cut at "m".
    EXPECT_EQ(2, c.count(log_level_error,
                         "Metadata corruption detected when migrating to Quillmoor 1.16 format: table "
                         "`__deleted_database__.tbl` has different shard boundaries for different servers."));
    // The table keeps its database id.
    EXPECT_EQ(DB, c.out.namespaces.namespaces.at(TABLE).get_ref().database.get_ref());
  }
  {
    SCOPED_TRACE("a proxy id comes first");
    // The proxy sorts ahead of the server 0x90 although its uuid is smaller, so its cut at "p"
    // defines the shards. The server's regions, cut at "q", then match neither shard, which gives
    // two errors.
    const server_id_t proxy = server_id_t::from_proxy_uuid(id(0x01));
    cluster_builder_t b;
    b.add_machine(first, DC);
    roles_t roles;
    roles[first] = roles_of({P, P}, {"q"});
    roles[proxy] = roles_of({S, N}, {"p"});
    b.add_table(roles, {});
    const converted_t c = convert(b);
    EXPECT_EQ(std::vector<store_key_t>{store_key_t("p")}, c.repli().shard_scheme.split_points);
    EXPECT_EQ(2, c.count(log_level_error, "has different shard boundaries for different servers."));
  }
}

TEST(MigrateV114ClusterTest, WriteAcksAndDurability) {
  // The descending bytes put the servers in the order a, b2, c3.
  const server_id_t a = server(0x90), b2 = server(0x80), c3 = server(0x70);
  struct case_t {
    const char *what;
    // The servers' roles over one shard; a and b2 are in DC, c3 in OTHER_DC.
    std::vector<std::pair<server_id_t, shard_role_t>> roles;
    acks_t acks;
    mode_t mode;
    // Each requirement's replicas and mode.
    std::vector<std::pair<std::set<server_id_t>, mode_t>> requirements;
    write_durability_t durability;
    std::vector<std::string> warnings;
  };
  // `equivalent` is the majority of the replicas that the request counts over: 2 of 3 overall, or
  // 1 of 1 in a datacenter with a single replica. The warning is due only when n differs from that
  // number.
  const auto acks_warning = [](int n, const std::string &qualifier, int equivalent) {
    return "For table `test.tbl`, you requested " + std::to_string(n) + " write acks " + qualifier +
           "; however, as of Quillmoor version 1.16, Quillmoor does not allow you to specify an arbitrary number of "
           "acks. Your ack setting has been translated to the closest equivalent setting, which is `majority`; this "
           "is equivalent to " +
           std::to_string(equivalent) + " acks.";
  };
  // Expected when the ack settings hold both true and false flags; hard then wins for the whole
  // table.
  const std::string mixed =
      "For table `test.tbl`, your existing settings specified hard write durability when writing to some servers and "
      "soft write durability for others. As of version 1.16, Quillmoor no longer allows mixed durability settings. "
      "Your table will now use hard durability everywhere. You can change this setting by writing to the "
      "`quillmoor.table_config` table.";
  // An empty ack map gives hard durability, but a zero count still passes on its flag, hence soft
  // in the third case. For two replicas the majority is 2, so 2 acks in a datacenter that holds
  // both need no warning. In the last case 1 overall ack and 2 in `west` add up to 3 over three
  // replicas, where the majority is 2, and `west` has one replica, where it is 1; both counts are
  // therefore warned about.
  const std::vector<case_t> cases = {
      {"no acks", {{a, P}}, {}, mode_t::single, {}, write_durability_t::hard, {}},
      {"one ack overall on a single primary", {{a, P}}, {{nil_uuid(), {1, false}}}, mode_t::single, {},
       write_durability_t::soft, {}},
      {"a zero count is skipped", {{a, P}}, {{DC, {0, false}}}, mode_t::single, {}, write_durability_t::soft, {}},
      {"two of three is the majority", {{a, P}, {b2, S}, {c3, S}}, {{nil_uuid(), {2, true}}}, mode_t::majority, {},
       write_durability_t::hard, {}},
      {"three of three is not", {{a, P}, {b2, S}, {c3, S}}, {{nil_uuid(), {3, true}}}, mode_t::majority, {},
       write_durability_t::hard, {acks_warning(3, "overall", 2)}},
      {"a datacenter holding every server counts overall", {{a, P}, {b2, S}}, {{DC, {2, true}}}, mode_t::majority,
       {}, write_durability_t::hard, {}},
      {"one ack in the primaries' datacenter", {{a, P}, {c3, S}}, {{DC, {1, true}}}, mode_t::single, {},
       write_durability_t::hard, {}},
      // The requirement of 1 + 2 acks over all three servers goes first, then that of the datacenter's one server.
      {"per-datacenter acks", {{a, P}, {b2, S}, {c3, S}}, {{nil_uuid(), {1, false}}, {OTHER_DC, {2, true}}},
       mode_t::custom, {{{a, b2, c3}, mode_t::majority}, {{c3}, mode_t::majority}}, write_durability_t::hard,
       {acks_warning(2, "in datacenter `west`", 1), acks_warning(3, "overall", 2), mixed}},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.what);
    cluster_builder_t b;
    // The three machines exist in every case, even where the table gives some of them no role.
    // Whether a datacenter holds every server is judged by the table's servers: with roles for a
    // and b2 only, c3 in the other datacenter does not count.
    b.add_machine(a, DC);
    b.add_machine(b2, DC);
    b.add_machine(c3, OTHER_DC);
    roles_t roles;
    for (const auto &[s, role] : k.roles) roles[s] = roles_of({role});
    b.add_table(roles, k.acks);
    const converted_t c = convert(b);
    const auto &config = c.repli().config;
    EXPECT_EQ(k.mode, config.write_ack_config.mode);
    // A failed size check has to end the test here, since the loop below indexes both lists.
    ASSERT_EQ(k.requirements.size(), config.write_ack_config.requirements.size());
    for (size_t i = 0; i < k.requirements.size(); ++i) {
      EXPECT_EQ(k.requirements[i].first, config.write_ack_config.requirements[i].replicas);
      EXPECT_EQ(k.requirements[i].second, config.write_ack_config.requirements[i].mode);
    }
    EXPECT_EQ(k.durability, config.durability);
    // The warnings are compared as a whole list, so a missing, extra, reworded or reordered one
    // fails the case. In the last case the datacenter's warning precedes the overall one, the
    // reverse of the order of the requirements.
    std::vector<std::string> warnings;
    for (const auto &[level, text] : c.log) {
      if (level == log_level_warn) warnings.push_back(text);
    }
    EXPECT_EQ(k.warnings, warnings);
  }
}

// 2 acks in a datacenter of two of three replicas, after one overall: the translation of 3 acks overall warns with
// the majority of 3, the datacenter's 2 acks match the majority of its 2 replicas.
TEST(MigrateV114ClusterTest, CustomAcksTranslateTheirCounts) {
  const server_id_t a = server(0x90), b2 = server(0x80), c3 = server(0x70);
  cluster_builder_t b;
  b.add_machine(a, DC);
  b.add_machine(b2, OTHER_DC);
  b.add_machine(c3, OTHER_DC);
  roles_t roles;
  roles[a] = roles_of({P});
  roles[b2] = roles_of({S});
  roles[c3] = roles_of({S});
  // Both flags are hard, which keeps mixed durability out of this test.
  b.add_table(roles, {{nil_uuid(), {1, true}}, {OTHER_DC, {2, true}}});
  const converted_t c = convert(b);
  EXPECT_EQ(mode_t::custom, c.repli().config.write_ack_config.mode);
  EXPECT_EQ(1, c.count(log_level_warn, "you requested 3 write acks overall;"));
  EXPECT_EQ(0, c.count(log_level_warn, "in datacenter `west`"));
}

TEST(MigrateV114ClusterTest, ATableWithoutServersBecomesOneShardOnThisServer) {
  cluster_builder_t b;
  b.add_machine(SELF, DC);
  // With an empty role map there is no first server to take split points from, so the conversion
  // falls back to one shard over all keys, held by SELF as both replica and primary.
  b.add_table(roles_t(), {{nil_uuid(), {1, false}}});
  const converted_t c = convert(b);
  const auto &r = c.repli();
  EXPECT_TRUE(r.shard_scheme.split_points.empty());
  ASSERT_EQ(1u, r.config.shards.size());
  EXPECT_EQ(std::set<server_id_t>{SELF}, r.config.shards[0].replicas);
  EXPECT_EQ(SELF, r.config.shards[0].primary_replica);
  EXPECT_EQ(mode_t::single, r.config.write_ack_config.mode);
  EXPECT_EQ(1, c.count(log_level_warn, "Table `test.tbl` names no server in its shard roles"));
}

TEST(MigrateV114ClusterTest, BrokenRoleMapsStop) {
  cluster_builder_t b;
  b.add_machine(server(0x90), DC);
  b.add_machine(server(0x50), DC);
  roles_t roles;
  // 0x90 comes first and sets two shards, while 0x50 lists a role for only one region. A different
  // number of regions stops the conversion, unlike an equal number with other bounds, which is
  // only logged.
  roles[server(0x90)] = roles_of({P, S}, {"m"});
  roles[server(0x50)] = roles_of({P});
  b.add_table(roles, {});
  EXPECT_TRUE(test_support::stops_with(
      [&] { migrate_v1_14_to_v1_16(b.old, SELF); },
      "Guarantee failed: [server_roles.second.size() == repli_info.shard_scheme.num_shards()] "));
}

}  // namespace migrate_v1_14_cluster_test
}  // namespace

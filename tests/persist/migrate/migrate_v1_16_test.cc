// Opening metadata files of releases 1.14 to 2.0 beside their tables' data files: the old records become the keys of
// the current form in one commit (heartbeat, this server's configuration and id, databases, every table's branches
// and Raft state), the stores' metainfo becomes single versions, a second opening converts nothing, the stops leave
// the file as it was, and a power cut anywhere in the migration leaves a directory that the next opening converts to
// the end an uncut opening reaches.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "auth/metadata.hpp"
#include "base/archive/string_stream.hpp"
#include "contract/cpu_sharding.hpp"
#include "perfmon/core.hpp"
#include "persist/branch_history_manager.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/migrate/converting_open.hpp"
#include "persist/migrate/legacy_metadata_file.hpp"
#include "persist/migrate/legacy_table_file.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/raft_storage_interface.hpp"
#include "persist/table_interface.hpp"
#include "serializer/log/cut_points.hpp"
#include "servers/config.hpp"
#include "support/captured_log.hpp"
#include "support/crash_round.hpp"
#include "support/expect_stop.hpp"
#include "support/legacy_metadata_writer.hpp"
#include "support/temp_dir.hpp"
#include "table_manager/table_metadata.hpp"

namespace {
namespace migrate_v1_16_test {

using namespace legacy_fixture;  // NOLINT(build/namespaces)
using migrate_test::records_t;
using persist_test::never;

// Reads the first 16 bytes and ignores the rest, so a 24-byte version can be passed as it is to
// get its branch. The input must hold at least 16 bytes.
uuid_u uuid_of(const std::string &bytes) {
  uuid_u u;
  memcpy(u.data(), bytes.data(), uuid_u::static_size);
  return u;
}

// SELF is the server whose directory is opened. OTHER alone replicates the table ELSEWHERE, and
// GONE is a deleted server that the table HOSTED still lists as a replica.
const std::string SELF = id16(0x5e);
const std::string OTHER = id16(0x6f);
const std::string GONE = id16(0x70);
const std::string DB = id16(0xdb);
const std::string DROPPED_DB = id16(0xdc);
const std::string HOSTED = id16(0xa1);
const std::string ELSEWHERE = id16(0xb2);
const std::string DROPPED = id16(0xc3);
const std::string WHOLE = region(0, HASH_END, "", right_bound(true));
const std::string ZERO = version_range(0, 0, 0, 0);
// Both ends are (0x22, 7), so this range is coherent and must turn into that one version, while
// ZERO must turn into the zero version.
const std::string ON_BRANCH = version_range(0x22, 7, 0x22, 7);

// The branches: 0x11 from nothing, 0x22 from 0x11 at 5, 0x33 reached by nothing.
std::string branch_history_bytes() {
  // An origin map with one entry: the count 1, the region it covers, and the version range there.
  const std::string from_nothing = varint(1) + WHOLE + ZERO;
  // The stores name 0x22, whose origin leads to 0x11, so those two must be carried over. 0x33 is
  // here to show that an unreached branch is left behind.
  return seq({branch_entry(0x11, WHOLE, 2, from_nothing),
              branch_entry(0x22, WHOLE, 6, varint(1) + WHOLE + version_range(0x11, 5, 0x11, 5)),
              branch_entry(0x33, WHOLE, 1, from_nothing)});
}

struct old_dir_t {
  // The magic the old metadata file is written with. A converted file starts with QMmk, which is
  // how the tests tell the two apart.
  std::string magic = "QMmg";
  // This server's record: live, deleted, or missing.
  enum { live, deleted, missing } self = live;
  // The hosted table's store of CPU shard 4 holds an incoherent range.
  bool incoherent = true;
  // When not empty, these bytes are stored in place of the record cluster_record_of builds, which
  // lets a test supply a damaged one.
  std::string cluster_record_override;
};

// Describes a cluster with one table this server hosts, one it does not, and one that was dropped,
// so that a single migration goes through the active, the inactive and the skipped case.
std::string cluster_record_of(const old_dir_t &d) {
  // The first shard lists the deleted server GONE beside SELF, so the migration has a replica to
  // repair away. The split at "m" gives the two shards their ranges.
  const std::string hosted = namespace_entry(
      HOSTED, "docs", DB, "id", replication_info({shard({SELF, GONE}, SELF), shard({SELF}, SELF)}, 2, {}, 1, {"m"}));
  const std::string elsewhere =
      namespace_entry(ELSEWHERE, "other", DB, "id", replication_info({shard({OTHER}, OTHER)}, 0, {}, 2, {}));
  // OTHER is live and GONE is deleted in every variant. SELF is added according to the option, and
  // for missing neither branch below adds it, so the record does not mention this server at all.
  std::vector<std::string> servers = {server_entry(OTHER, "other_server", {}, "")};
  if (d.self == old_dir_t::live)
    servers.push_back(server_entry(SELF, "old_server", {"east", "fast"}, test_support::le64(1 << 30)));
  if (d.self == old_dir_t::deleted)
    servers.push_back(deleted(SELF));
  servers.push_back(deleted(GONE));
  // The dropped table and the dropped database end differently: no key is expected for the table,
  // while the database stays in the cluster metadata as a deleted entry.
  return cluster_record({hosted, elsewhere, deleted(DROPPED)}, servers,
                        {database_entry(DB, "test", 12), deleted(DROPPED_DB)});
}

// Eight of the keys sort before the split point "m" and two after it, so both shards of the hosted
// table have rows.
const std::vector<std::pair<std::string, double>> ROWS = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5},
                                                          {"f", 6}, {"g", 7}, {"h", 8}, {"n", 9}, {"z", 10}};

// Lays out a directory as an old server would leave it: the metadata file and a data file for each
// of the two tables that were not dropped.
void make_old_dir(const std::string &dir, const old_dir_t &d) {
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    write_legacy_metadata_file(disk, d.magic, SELF,
                               d.cluster_record_override.empty() ? cluster_record_of(d) : d.cluster_record_override,
                               branch_history_bytes());
    legacy_table_file_t hosted;
    hosted.table_id = uuid_of(HOSTED);
    hosted.everywhere = ON_BRANCH;
    // One entry for each CPU shard's store. An entry left empty falls back to the value in
    // everywhere, so just the stores set below differ from (0x22, 7).
    hosted.metainfo.resize(CPU_SHARD_COUNT);
    if (d.incoherent)
      hosted.metainfo[4] = {{get_cpu_shard_region(4), version_range(0x22, 3, 0x22, 7)}};
    // A store at the zero version inside a table that is otherwise on a branch; it must come out
    // as zero and add no branch.
    hosted.metainfo[7] = {{get_cpu_shard_region(7), ZERO}};
    hosted.rows = ROWS;
    hosted.indexes = {{"by_v", field_index("v")}};
    write_legacy_table_file(disk, hosted);
    legacy_table_file_t elsewhere;
    elsewhere.table_id = uuid_of(ELSEWHERE);
    // This server is no replica of the table, yet the table has a data file here, whose stores
    // have to be rewritten as well.
    elsewhere.everywhere = ZERO;
    write_legacy_table_file(disk, elsewhere);
  });
}

using migrate_test::block0;
using migrate_test::open_file;
using migrate_test::opened_t;

std::vector<std::string> keys_of(const records_t &records) {
  std::vector<std::string> out;
  for (const auto &[key, bytes] : records) out.push_back(key);
  return out;
}

// Gives the version tag and the metainfo of each store in a table's file. It serves old and
// converted files alike, which lets the tests compare stores before and after an opening.
std::vector<std::pair<cluster_version_t, store_metainfo_t>> stores_of(const std::string &dir, const std::string &id) {
  std::vector<std::pair<cluster_version_t, store_metainfo_t>> out;
  serializer_test::run_with_disk_in(
      dir, [&](serializer_test::disk_env_t *disk) { out = read_table_metainfo(disk, uuid_of(id)); });
  return out;
}

// The 24 bytes of a version.
std::string version_bytes(uint8_t branch, uint64_t ts) {
  return std::string(16, static_cast<char>(branch)) + test_support::le64(ts);
}

TEST(MigrateV116Test, ARelease116DirectoryBecomesTheCurrentForm) {
  test_support::temp_dir_t dir;
  make_old_dir(dir.path(), old_dir_t());
  const opened_t first = open_file(dir.path());

  // Block 0 is a fresh current superblock.
  EXPECT_EQ("QMmk", first.block0.substr(0, 4));
  // Both steps run within the one opening, in this order, and each logs a notice of its own.
  EXPECT_EQ((std::vector<std::string>{"Migrating cluster metadata to v2.1", "Migrating cluster metadata to v2.3"}),
            migrate_test::notices(first));

  const std::string hosted = uuid_to_str(uuid_of(HOSTED));
  const std::string elsewhere = uuid_to_str(uuid_of(ELSEWHERE));
  const std::string b11 = uuid_to_str(uuid_of(std::string(16, '\x11')));
  const std::string b22 = uuid_to_str(uuid_of(std::string(16, '\x22')));
  // The incoherent range of shard 4 became a branch of its own.
  const std::vector<std::pair<cluster_version_t, store_metainfo_t>> stores = stores_of(dir.path(), HOSTED);
  ASSERT_EQ(8u, stores.size());
  // The stores end at v2_1 although the metadata goes on to v2.3, so their tag must not be
  // expected to follow the metadata's.
  for (const auto &[version, pairs] : stores) EXPECT_EQ(cluster_version_t::v2_1, version);
  EXPECT_EQ(version_bytes(0x22, 7), stores[0].second.at(0).second);
  EXPECT_EQ(version_bytes(0, 0), stores[7].second.at(0).second);
  // The fresh branch's id differs from run to run, so it is taken from the rewritten store and
  // then used to build the key its record must have.
  const std::string fresh_bytes = stores[4].second.at(0).second;
  ASSERT_EQ(24u, fresh_bytes.size());
  // Bytes 0 to 15 are the branch and 16 to 23 the timestamp; a fresh branch starts at timestamp
  // zero.
  EXPECT_EQ(test_support::le64(0), fresh_bytes.substr(16));
  const std::string fresh = uuid_to_str(uuid_of(fresh_bytes));
  for (const auto &[version, pairs] : stores_of(dir.path(), ELSEWHERE)) {
    EXPECT_EQ(cluster_version_t::v2_1, version);
    EXPECT_EQ(version_bytes(0, 0), pairs.at(0).second);
  }

  // The complete list of keys, so anything extra fails too: there is no record for branch 0x33,
  // none for the dropped table, and no branch under the table hosted elsewhere. A set is used
  // because the fresh id may sort anywhere among the branches.
  std::set<std::string> expected_keys = {"auth_semilattice",
                                         "branch/" + hosted + "/" + b11,
                                         "branch/" + hosted + "/" + b22,
                                         "branch/" + hosted + "/" + fresh,
                                         "cluster_semilattice",
                                         "heartbeat_semilattice",
                                         "server_config",
                                         "server_id",
                                         "table.active/" + hosted,
                                         "table.header/" + hosted,
                                         "table.inactive/" + elsewhere,
                                         "table.snapshot/" + hosted};
  const std::vector<std::string> keys = keys_of(first.records);
  EXPECT_EQ(expected_keys, std::set<std::string>(keys.begin(), keys.end()));

  persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    metadata_file_t::read_txn_t txn(file, never());
    const heartbeat_semilattice_metadata_t heartbeat = txn.read(metadata_key_heartbeat_semilattice(), never());
    EXPECT_EQ(10000u, heartbeat.heartbeat_timeout_ms.get_ref());
    // The smallest stamp there is, so no other stamp can be older than this one.
    EXPECT_EQ(INT64_MIN, heartbeat.heartbeat_timeout_ms.get_timestamp());
    const server_config_versioned_t config = txn.read(metadata_key_server_config(), never());
    EXPECT_EQ(1u, config.version);
    EXPECT_EQ("old_server", config.config.name.str());
    EXPECT_EQ(2u, config.config.tags.size());
    // 1 << 30 is 1073741824 bytes, the number written into the old server entry in
    // cluster_record_of.
    EXPECT_EQ(std::optional<uint64_t>(1 << 30), config.config.cache_size_bytes);
    EXPECT_EQ(server_id_t::from_uuid(uuid_of(SELF)), txn.read(metadata_key_server_id(), never()));
    const cluster_semilattice_metadata_t cluster = txn.read(metadata_key_cluster_semilattice(), never());
    ASSERT_EQ(2u, cluster.databases.databases.size());
    const auto &db = cluster.databases.databases.at(uuid_of(DB)).get_ref();
    EXPECT_EQ("test", db.name.get_ref().str());
    // The stamp 12 comes from the old entry. Databases keep their stamps, so the name does not
    // look newly changed after the migration.
    EXPECT_EQ(12, db.name.get_timestamp());
    EXPECT_TRUE(cluster.databases.databases.at(uuid_of(DROPPED_DB)).is_deleted());

    table_raft_storage_interface_t storage(file, &txn, uuid_of(HOSTED), never());
    const table_raft_state_t &state = storage.get_state()->snapshot_state;
    const table_config_t &table = state.config.config;
    EXPECT_EQ("docs", table.basic.name.str());
    EXPECT_EQ(write_acks_t::MAJORITY, table.write_acks);
    EXPECT_EQ(write_durability_t::soft, table.durability);
    ASSERT_EQ(2u, table.shards.size());
    // The deleted server is gone from the replicas.
    EXPECT_EQ(std::set<server_id_t>{server_id_t::from_uuid(uuid_of(SELF))}, table.shards[0].all_replicas);
    EXPECT_EQ(std::vector<store_key_t>{store_key_t("m")}, state.config.shard_scheme.split_points);
    ASSERT_EQ(1u, table.sindexes.count("by_v"));
    // The index is set up in the table's data file and not in the old table entry, so the
    // migration has to read that file before it can write the table's configuration.
    EXPECT_EQ(field_index("v"), table.sindexes.at("by_v"));
    // These are 0x11, 0x22 and the fresh branch of store 4, the same three that have records of
    // their own under "branch/".
    EXPECT_EQ(3u, state.branch_history.branches.size());
    for (const auto &[cid, contract] : state.contracts) EXPECT_TRUE(contract.second.emergency_repaired);
    const table_active_persistent_state_t active = txn.read(metadata_key_table_active(uuid_of(HOSTED)), never());
    // The active record and the Raft snapshot are separate records that must agree on this
    // server's member id; otherwise the server could not find itself among the members.
    EXPECT_EQ(state.member_ids.at(server_id_t::from_uuid(uuid_of(SELF))), active.raft_member_id);
    const table_inactive_persistent_state_t inactive =
        txn.read(metadata_key_table_inactive(uuid_of(ELSEWHERE)), never());
    EXPECT_EQ("other", inactive.basic_config.name.str());
    EXPECT_EQ(0u, inactive.timestamp.log_index);
  });
  // Without a key, admin has the empty password.
  const auth_semilattice_metadata_t users = persist_test::stored_users(dir.path());
  ASSERT_EQ(1u, users.users.size());
  EXPECT_TRUE(users.users.begin()->second.get_ref()->get_password().is_empty());

  // A second opening converts nothing.
  const opened_t second = open_file(dir.path());
  // Block 0 and the records are compared whole, random ids included, so a conversion that ran
  // again and made new ids would show up here.
  EXPECT_EQ(first.block0, second.block0);
  EXPECT_EQ(first.records, second.records);
  // Each conversion step announces itself with a notice, so a log without notices means that no
  // step ran.
  for (const auto &[level, text] : second.log) EXPECT_NE(log_level_notice, level) << text;
}

TEST(MigrateV116Test, EveryLegacyLetterIsConverted) {
  for (const char *magic : {"QMmh"}) {
    SCOPED_TRACE(magic);
    test_support::temp_dir_t dir;
    old_dir_t d;
    d.magic = magic;
    make_old_dir(dir.path(), d);
    const opened_t opened = open_file(dir.path());
    EXPECT_EQ("QMmk", opened.block0.substr(0, 4));
    // The same number of records as the list of keys in the test above, because the directory is
    // the same but for its magic.
    EXPECT_EQ(12u, opened.records.size());
  }
}

// Each case damages the cluster record in one way and checks that the opening ends with the right
// message before anything has been written.
TEST(MigrateV116Test, StopsLeaveTheFileAsItWas) {
  struct case_t {
    const char *what;
    old_dir_t dir;
    // An exit status, or a crash when nullopt.
    std::optional<int> status;
    std::string message;
  };
  old_dir_t deleted_self;
  // A deleted server is an ordinary outcome with exit status 1 and a plain message, while a server
  // with no record at all breaks an assumption of the migration and crashes.
  deleted_self.self = old_dir_t::deleted;
  old_dir_t missing_self;
  missing_self.self = old_dir_t::missing;
  old_dir_t cut_short;
  // The first 40 bytes of a good record: reading runs into the end of the data part way through,
  // which is the SOCK_EOF in the expected message.
  cut_short.cluster_record_override = cluster_record_of(old_dir_t()).substr(0, 40);
  const std::vector<case_t> cases = {
      {"this server deleted", deleted_self, 1,
       "Migration of cluster metadata failed because this server was already deleted from the cluster."},
      {"this server missing", missing_self, std::nullopt,
       "Guarantee failed: [self_it != metadata.servers.servers.end()] Migration of cluster metadata failed, could "
       "not find own server config."},
      {"a blob cut short", cut_short, std::nullopt,
       "Guarantee failed: [res == archive_result_t::SUCCESS] Deserialization of T (template code) failed with error "
       "archive_result_t::SOCK_EOF."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir_t dir;
    make_old_dir(dir.path(), c.dir);
    // Taken before the opening is tried, as are the stores below, so the comparisons afterwards
    // are with the untouched directory.
    const std::string before = block0(dir.path());
    const auto stores_before = stores_of(dir.path(), ELSEWHERE);
    if (c.status.has_value()) {
      EXPECT_TRUE(test_support::exits_with([&] { open_file(dir.path()); }, *c.status, c.message));
    } else {
      EXPECT_TRUE(test_support::stops_with([&] { open_file(dir.path()); }, c.message));
    }
    // A commit that got through would have put the current magic into this block, so equal bytes
    // show that the metadata is still in its old form.
    EXPECT_EQ(before, block0(dir.path()));
    // Nothing reached the tables' files either: the stops come before the table pass.
    EXPECT_EQ(stores_before, stores_of(dir.path(), ELSEWHERE));
  }
}

// What a migration ends in, less its random ids: the keys, and each table's configuration, branch history and
// stores.
struct end_state_t {
  std::vector<std::string> keys;
  std::vector<table_config_and_shards_t> configs;
  std::vector<branch_history_t> histories;
  std::vector<std::vector<std::pair<cluster_version_t, store_metainfo_t>>> stores;
  // The default comparison takes in every field, so one added later is compared without further
  // changes here.
  bool operator==(const end_state_t &other) const = default;
};

// The opening has to come first: it finishes a migration that was cut off, and only then is there
// a Raft state in the current form to read.
end_state_t end_state(const std::string &dir) {
  end_state_t out;
  out.keys = keys_of(open_file(dir).records);
  persist_test::with_metadata_file(dir, false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    metadata_file_t::read_txn_t txn(file, never());
    table_raft_storage_interface_t storage(file, &txn, uuid_of(HOSTED), never());
    // Only the hosted table is read here, because the other one has an inactive record and no Raft
    // state. Its stores are compared further down all the same.
    out.configs.push_back(storage.get_state()->snapshot_state.config);
    out.histories.push_back(storage.get_state()->snapshot_state.branch_history);
  });
  out.stores.push_back(stores_of(dir, HOSTED));
  out.stores.push_back(stores_of(dir, ELSEWHERE));
  return out;
}

// The migration of two tables cut by a power loss after a table's stores were rewritten, before the metadata's
// commit and inside it: the next opening ends where an uncut one does, with the branches the rewritten stores name.
TEST(MigrateV116Test, PowerCutDuringTheMigrationLeavesADirectoryThatConvertsAlike) {
  old_dir_t d;
  // An incoherent range would get a fresh branch with a new random id in each directory, and the
  // keys, histories and stores could then never equal the reference.
  d.incoherent = false;
  test_support::temp_dir_t reference_dir;
  make_old_dir(reference_dir.path(), d);
  const end_state_t reference = end_state(reference_dir.path());
  // 0x11 and 0x22, with no fresh branch. Checking the reference first keeps the later comparisons
  // from agreeing on an empty history.
  ASSERT_EQ(2u, reference.histories[0].branches.size());

  constexpr int64_t extent = 2097152;
  const std::string hosted_file = uuid_to_str(uuid_of(HOSTED));
  const std::string elsewhere_file = uuid_to_str(uuid_of(ELSEWHERE));
  // The cuts follow the order of the migration: first the tables' stores are rewritten, then the
  // metadata is committed. The last argument of each rule counts from 0, so 1 with cut_at_sync
  // means the second sync of that file.
  const std::vector<std::pair<const char *, serializer_test::cut_rule_t>> cuts = {
      {"at a hosted store's rewrite", serializer_test::cut_at_sync(hosted_file, 0)},
      {"after some hosted stores' rewrites", serializer_test::cut_at_sync(hosted_file, 1)},
      {"at the other table's rewrite", serializer_test::cut_at_sync(elsewhere_file, 0)},
      {"after every store's rewrite, at the commit's first data write",
       serializer_test::cut_at_data_write("metadata", extent, 0)},
      {"at the commit's first sync", serializer_test::cut_at_sync("metadata", 0)},
      {"at the commit's second sync", serializer_test::cut_at_sync("metadata", 1)},
      {"inside the commit's metablock write", serializer_test::cut_inside_metablock_write("metadata", extent, 0)},
  };
  // Counts how the rounds left the metadata file, judged by the last letter of its magic: g for
  // the old form, k for the current one.
  int still_old = 0, converted = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(cuts[i].first);
    test_support::temp_dir_t dir;
    make_old_dir(dir.path(), d);
    const test_support::crash_round_outcome_t outcome =
        migrate_test::open_under_power_cut(dir.path(), 20261217 + i, cuts[i].second);
    // Checked before the rest, since the outcome of a round that went wrong says nothing about the
    // migration.
    ASSERT_EQ("", outcome.problem());
    // Without this, a rule that matched no call would let the migration finish uncut and the round
    // would pass without testing anything.
    EXPECT_TRUE(outcome.cut_at_planned_call());
    // Either the old file or the converted one, never the current magic over missing keys.
    ASSERT_TRUE(outcome.reopened.out == "g\n" || outcome.reopened.out == "k\n") << outcome.reopened.out;
    (outcome.reopened.out == "g\n" ? still_old : converted) += 1;
    // end_state opens the directory once more and so completes what was cut off. Some stores may
    // already hold single versions while the metadata is still old; their branches must be
    // collected all the same, or 0x11 and 0x22 would be missing from the history.
    EXPECT_EQ(reference, end_state(dir.path()));
  }
  // A cut during the stores' rewrites comes before the commit, so some rounds must still show the
  // old magic. If none did, no round would have resumed a half-done migration.
  EXPECT_GT(still_old, 0);
}

}  // namespace migrate_v1_16_test
}  // namespace

// The pieces of the table pass of the 1.16 conversion: a stored version range becomes one version (a fresh branch
// when it is not coherent, collected when on a branch), the branch walk copies exactly the branches the stores reach,
// each once, and a table's record becomes its configuration (deleted servers repaired away) and its active or
// inactive record.

#include "persist/migrate/migrate_v1_16_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "contract/cpu_sharding.hpp"
#include "persist/branch_history_manager.hpp"
#include "persist/migrate/legacy_table_storage.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/raft_storage_interface.hpp"
#include "persist/table_interface.hpp"
#include "replication/test_branches.hpp"
#include "replication/version_blob.hpp"
#include "support/captured_log.hpp"
#include "support/expect_stop.hpp"
#include "support/legacy_metadata_writer.hpp"
#include "support/temp_dir.hpp"
#include "table_manager/table_metadata.hpp"

namespace {
namespace migrate_v1_16_tables_test {

using branch_test::branch;
using persist_test::never;

// The one table id these tests hand to the conversions and later look for in the record keys, so a
// record written under another id would be missed by the lookups and fail the tests.
const uuid_u TABLE = branch(0x7a);

// The length is passed explicitly because range bytes are full of zero bytes; a nil branch alone
// gives sixteen of them, and a C string would end at the first.
binary_blob_t blob(const std::string &bytes) { return binary_blob_t(bytes.data(), bytes.size()); }

// A branch byte of 0 stands for the nil uuid rather than branch(0), so range(0, 0, 0, 0) is the
// zero version at both ends. Any other byte goes through branch(), the same mapping the
// expectations use.
metadata_v1_16::version_range_t range(uint8_t b1, uint64_t t1, uint8_t b2, uint64_t t2) {
  metadata_v1_16::version_range_t r;
  r.earliest = {b1 == 0 ? nil_uuid() : branch(b1), t1};
  r.latest = {b2 == 0 ? nil_uuid() : branch(b2), t2};
  return r;
}

// 48 bytes of a range whose branches are told apart by their first byte, as test_branches makes them.
std::string range_bytes(uint8_t b1, uint64_t t1, uint8_t b2, uint64_t t2) {
  // Maps 0 to the nil uuid just as range() does, so that the struct form and the byte form of a
  // range describe the same branches.
  const auto branch_bytes = [](uint8_t b) {
    const uuid_u id = b == 0 ? nil_uuid() : branch(b);
    return std::string(reinterpret_cast<const char *>(id.data()), 16);
  };
  // The order is earliest branch, earliest timestamp, latest branch, latest timestamp, with
  // little-endian timestamps: 16 + 8 + 16 + 8 = 48 bytes.
  return branch_bytes(b1) + test_support::le64(t1) + branch_bytes(b2) + test_support::le64(t2);
}

// The left key is included and the right one is not, so keys("a", "m") and keys("m", "z") meet at
// "m" without overlapping. An empty left key starts at the very first key.
region_t keys(const char *left, const char *right) {
  return region_t(key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right)));
}

// Each range is converted as a blob and decoded again, so the test sees the version a store would
// end up holding and, next to it, what was noted for the branch walk.
TEST(MigrateVersionRangeBlobTest, RangesBecomeVersions) {
  const region_t region = keys("a", "m");
  struct case_t {
    const char *what;
    std::string bytes;
    // The expected version; a fresh branch when nullopt.
    std::optional<version_t> version;
    // Whether the region and its version must be handed on to the branch walk. This is false just
    // for the zero version, which has no branch to copy.
    bool collected;
  };
  // A range is coherent when both ends agree in branch and in timestamp. The second case, (0x0b,
  // 9) twice, keeps its version; the last three differ in the timestamp, the branch, or both, so
  // no single existing version describes them.
  const std::vector<case_t> cases = {
      {"the zero version", range_bytes(0, 0, 0, 0), version_t::zero(), false},
      {"coherent on a branch", range_bytes(0x0b, 9, 0x0b, 9), branch_test::v(0x0b, 9), true},
      {"other timestamps", range_bytes(0x0b, 3, 0x0b, 9), std::nullopt, true},
      {"other branches", range_bytes(0x0b, 9, 0x0c, 9), std::nullopt, true},
      {"from the zero version", range_bytes(0, 0, 0x0c, 1), std::nullopt, true},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(48u, c.bytes.size());
    // A new list for each case, because the conversion appends to it and the size check below
    // expects at most one entry.
    collected_versions_t collected;
    version_t got;
    ASSERT_TRUE(blob_to_version(migrate_version_range_blob(region, blob(c.bytes), &collected), &got));
    if (c.version.has_value()) {
      EXPECT_EQ(*c.version, got);
    } else {
      // The id of a fresh branch can't be known in advance, so the test pins down what it must be
      // instead: timestamp zero, not nil, and neither of the branches the cases use. Reusing 0x0b
      // or 0x0c would claim a history the data does not have.
      EXPECT_EQ(state_timestamp_t::zero(), got.timestamp);
      EXPECT_FALSE(got.branch.is_nil());
      EXPECT_NE(branch(0x0b), got.branch);
      EXPECT_NE(branch(0x0c), got.branch);
    }
    // Asserted rather than expected, since the next check indexes the first element.
    ASSERT_EQ(c.collected ? 1u : 0u, collected.size());
    if (c.collected) {
      // The collected version must be the very one in the blob. For a fresh branch this pair is
      // the link by which the walk learns the new id and the region its certificate has to cover.
      EXPECT_EQ(std::make_pair(region, got), collected[0]);
    }
  }
  // The size has to match exactly. 24 bytes is the size of a single version, the form a store has
  // after conversion, and 49 is a range with one byte too many; both must stop instead of being
  // read in part.
  for (const size_t size : {size_t{24}, size_t{49}}) {
    collected_versions_t collected;
    EXPECT_TRUE(test_support::stops_with(
        [&] { migrate_version_range_blob(region, blob(std::string(size, '\0')), &collected); },
        "Guarantee failed: [blob.size() == sizeof(obj_t)] blob.size() = " + std::to_string(size) +
            ", sizeof(obj_t) = 48"));
  }
}

// Builds a certificate in the old form. Regions that the origin list leaves out are born from the
// zero version, so an empty list gives a branch born from nothing.
metadata_v1_16::branch_birth_certificate_t old_branch(
    const region_t &region, uint64_t initial,
    const std::vector<std::pair<region_t, metadata_v1_16::version_range_t>> &origin) {
  metadata_v1_16::branch_birth_certificate_t out;
  out.region = region;
  out.initial_timestamp = initial;
  // The map is first filled over the whole region, because the updates replace values only in the
  // parts they name. For 0x02 below, the update covers the keys before "m" and the rest keeps the
  // zero range.
  out.origin = region_map_t<metadata_v1_16::version_range_t>(region, range(0, 0, 0, 0));
  for (const auto &[r, v] : origin) out.origin.update(r, v);
  return out;
}

// The walk's result and the branches it wrote, by id.
struct walked_t {
  branch_history_t history;
  // Keyed by what follows "branch/" in the record's key, as branch_suffix builds it, with the
  // stored bytes left undecoded so that they can be compared exactly.
  std::map<std::string, std::string> written;
};

// Runs the walk in a metadata file of its own, so the records found afterwards can only come from
// this call, and returns both the history it handed back and what it stored.
walked_t walk(const collected_versions_t &collected, const metadata_v1_16::branch_history_t &old) {
  test_support::temp_dir_t dir;
  walked_t out;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    {
      // The enclosing block destroys the write transaction before the records are read back from
      // the file.
      metadata_file_t::write_txn_t txn(file, never());
      out.history = migrate_branch_history(TABLE, collected, old, &txn, never());
    }
    for (const auto &[suffix, bytes] : persist_test::stored_records(file, "branch/")) out.written[suffix] = bytes;
  });
  return out;
}

// A branch record's key names the table first and then the branch, so two tables that share a
// branch id would still have separate records.
std::string branch_suffix(const branch_id_t &id) { return uuid_to_str(TABLE) + "/" + uuid_to_str(id); }

TEST(MigrateBranchHistoryTest, TheWalkCopiesWhatTheStoresReach) {
  const region_t all = region_t::universe();
  const region_t left = keys("", "m");
  metadata_v1_16::branch_history_t old;
  // 0x01 is born from nothing; 0x02 from 0x01 on the left and the zero version elsewhere; 0x03 from 0x02; 0x04 is
  // reached by nothing.
  old.branches[branch(0x01)] = old_branch(all, 4, {});
  // The left part of this origin is what leads the walk on to 0x01. The other part is the zero
  // version, where the walk has nothing further to follow.
  old.branches[branch(0x02)] = old_branch(all, 10, {{left, range(0x01, 4, 0x01, 4)}});
  // This branch covers just the left part, while its parent 0x02 covers everything, so 0x02 must
  // be copied with its full region and not cut down to the part its child needs.
  old.branches[branch(0x03)] = old_branch(left, 12, {{left, range(0x02, 11, 0x02, 11)}});
  old.branches[branch(0x04)] = old_branch(all, 1, {});
  // Two stores name 0x03 and one names 0x02, which 0x03's origin reaches too; 0x0f is in no history.
  const collected_versions_t collected = {{left, branch_test::v(0x03, 20)},
                                          {keys("m", "z"), branch_test::v(0x02, 30)},
                                          {left, branch_test::v(0x03, 21)},
                                          {keys("z", "zz"), branch_test::v(0x0f, 0)}};
  // The walk goes from 0x03 to 0x02 through its origin, then to 0x01, and ends at the zero
  // version. Meeting 0x03 twice, and 0x02 both from a store and from an origin, must add nothing
  // new.
  const walked_t w = walk(collected, old);

  std::vector<branch_id_t> ids;
  for (const auto &[id, c] : w.history.branches) ids.push_back(id);
  // The whole list is compared, so a copied 0x04 would fail here as surely as a missing ancestor
  // would.
  EXPECT_EQ((std::vector<branch_id_t>{branch(0x01), branch(0x02), branch(0x03), branch(0x0f)}), ids);
  // Each once under "branch/", with the certificate the history holds.
  EXPECT_EQ(4u, w.written.size());
  for (const auto &[id, certificate] : w.history.branches) {
    // at() throws when a branch of the history has no record. Together with the count above, this
    // shows that the history and the stored records name the same branches.
    EXPECT_EQ(archive_test::serialized(certificate), w.written.at(branch_suffix(id)));
  }
  const branch_birth_certificate_t &b2 = w.history.branches.at(branch(0x02));
  EXPECT_EQ(state_timestamp_t{10}, b2.initial_timestamp);
  // The region of the old certificate has no field of its own to be checked here; it survives as
  // the domain of the origin map.
  EXPECT_EQ(all, b2.origin.get_domain());
  // The coherent origin range from (0x01, 4) to (0x01, 4) has become the one version (0x01, 4).
  b2.origin.visit(left, [](const region_t &, const version_t &v) { EXPECT_EQ(branch_test::v(0x01, 4), v); });
  b2.origin.visit(keys("m", "z"), [](const region_t &, const version_t &v) { EXPECT_EQ(version_t::zero(), v); });
  // The branch no history knows is born from the zero version over its region.
  const branch_birth_certificate_t &fresh = w.history.branches.at(branch(0x0f));
  EXPECT_EQ(state_timestamp_t::zero(), fresh.initial_timestamp);
  // The region is the one the store was collected with, "z" up to "zz", as there is no old
  // certificate to take it from.
  EXPECT_EQ(region_map_t<version_t>(keys("z", "zz"), version_t::zero()), fresh.origin);
}

TEST(MigrateBranchHistoryTest, ZeroVersionsAndBrokenHistories) {
  const region_t all = region_t::universe();
  {
    SCOPED_TRACE("nothing on a branch");
    const walked_t w = walk({}, metadata_v1_16::branch_history_t());
    EXPECT_TRUE(w.history.branches.empty());
    EXPECT_TRUE(w.written.empty());
  }
  metadata_v1_16::branch_history_t old;
  // A store names 0x02, which is known, but the origin of 0x02 names 0x01, which this history
  // lacks. That stops the walk, whereas 0x0f at timestamp 0, named by a store itself in the test
  // above, got a new certificate.
  old.branches[branch(0x02)] = old_branch(all, 10, {{all, range(0x01, 4, 0x01, 4)}});
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        walk({{all, branch_test::v(0x02, 1)}}, old);
      },
      "Guarantee failed: [branch_it != branch_history.branches.end()] "));
  // The timestamps 4 and 5 differ, and an origin, unlike a store's range, gets no fresh branch.
  // 0x01 is still missing from the history, so the expected message also shows that coherence is
  // checked before the parent is looked up.
  old.branches[branch(0x02)] = old_branch(all, 10, {{all, range(0x01, 4, 0x01, 5)}});
  EXPECT_TRUE(test_support::stops_with(
      [&] {
        walk({{all, branch_test::v(0x02, 1)}}, old);
      },
      "Guarantee failed: [v.is_coherent()] "));
}

server_id_t server(uint8_t b) { return server_id_t::from_uuid(branch(b)); }

// A server can be in three states here: live with a name, deleted with its key kept, or, when it
// is in neither list, unknown. The repair has to treat the last two alike.
metadata_v1_16::servers_semilattice_metadata_t servers_of(const std::vector<std::pair<uint8_t, const char *>> &live,
                                                          const std::vector<uint8_t> &deleted) {
  metadata_v1_16::servers_semilattice_metadata_t out;
  for (const auto &[b, name] : live) {
    metadata_v1_16::server_semilattice_metadata_t s;
    s.name = versioned_t<name_string_t>(name_string_t::guarantee_valid(name));
    out.servers[server(b)] = deletable_t<metadata_v1_16::server_semilattice_metadata_t>(s);
  }
  // A default-constructed deletable_t is the deleted entry; it carries no name, which is why a
  // placeholder appears among the names later.
  for (uint8_t b : deleted) out.servers[server(b)] = deletable_t<metadata_v1_16::server_semilattice_metadata_t>();
  return out;
}

// Each shard is a replica set and its primary, and the primary need not be in the set. The
// timestamps belong, in order, to the name, the database, the primary key and the replication
// info; all four must be given, as they are indexed unchecked.
metadata_v1_16::namespace_semilattice_metadata_t table_of(
    const std::vector<std::pair<std::set<server_id_t>, server_id_t>> &shards,
    metadata_v1_16::write_ack_config_t::mode_t mode, const std::vector<std::string> &splits,
    const std::vector<int64_t> &timestamps = {-5, -6, -7, -8}) {
  metadata_v1_16::table_replication_info_t info;
  for (const auto &[replicas, primary] : shards) info.config.shards.push_back({replicas, primary});
  info.config.write_ack_config.mode = mode;
  info.config.durability = write_durability_t::soft;
  for (const std::string &k : splits) info.shard_scheme.split_points.push_back(store_key_t(k));
  metadata_v1_16::namespace_semilattice_metadata_t t;
  t.name = versioned_t<name_string_t>::make_with_manual_timestamp(timestamps[0], generate_uuid(),
                                                                  name_string_t::guarantee_valid("tbl"));
  t.database = versioned_t<uuid_u>::make_with_manual_timestamp(timestamps[1], generate_uuid(), branch(0xdb));
  t.primary_key = versioned_t<std::string>::make_with_manual_timestamp(timestamps[2], generate_uuid(), "pk");
  // This field's stamp is told apart from the other three because the active and the inactive
  // record differ in whether they take it into account.
  t.replication_info = versioned_t<metadata_v1_16::table_replication_info_t>::make_with_manual_timestamp(
      timestamps[3], generate_uuid(), info);
  return t;
}

TEST(MigrateV116TableConfigTest, DeletedServersAreRepairedAway) {
  // Server order puts larger uuids first: 0x30 before 0x20 before 0x10.
  const auto servers = servers_of({{0x10, "s10"}, {0x20, "s20"}, {0x30, "s30"}}, {0x40});
  // Three split points make four shards, one for each repair: a deleted replica beside a live
  // primary, a deleted primary with live replicas left, no live replica at all, and a primary that
  // has no server record and is not in its own replica set.
  const auto table = table_of({{{server(0x10), server(0x40)}, server(0x10)},
                               {{server(0x10), server(0x20), server(0x40)}, server(0x40)},
                               {{server(0x40)}, server(0x40)},
                               {{server(0x30)}, server(0x50)}},
                              metadata_v1_16::write_ack_config_t::mode_t::custom, {"b", "c", "d"});
  legacy_sindex_map_t sindexes;
  sindexes["by_v"].first.func_version = quql_version_t::v2_1;
  // The capture has to be in place before the conversion runs, as the warning is logged during it.
  test_support::captured_log_t log;
  const table_config_and_shards_t config = migrate_v1_16_table_config(TABLE, table, servers, sindexes);

  ASSERT_EQ(4u, config.config.shards.size());
  EXPECT_EQ(std::set<server_id_t>{server(0x10)}, config.config.shards[0].all_replicas);
  EXPECT_EQ(server(0x10), config.config.shards[0].primary_replica);
  // The deleted primary gives way to the smallest remaining replica in server order.
  EXPECT_EQ((std::set<server_id_t>{server(0x10), server(0x20)}), config.config.shards[1].all_replicas);
  EXPECT_EQ(server(0x20), config.config.shards[1].primary_replica);
  // No replica left: the old primary stays, alone.
  EXPECT_EQ(std::set<server_id_t>{server(0x40)}, config.config.shards[2].all_replicas);
  EXPECT_EQ(server(0x40), config.config.shards[2].primary_replica);
  // A primary that no server record names either.
  EXPECT_EQ(server(0x30), config.config.shards[3].primary_replica);
  for (const auto &shard : config.config.shards) EXPECT_TRUE(shard.nonvoting_replicas.empty());

  std::vector<std::string> warnings;
  for (const auto &[level, text] : log.lines) {
    if (level == log_level_warn)
      warnings.push_back(text);
  }
  // Three shards still have a live replica and are repaired without a warning; the single one is
  // for shard 2, whose data no live server holds.
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(
      std::string::npos,
      warnings[0].find("Table " + uuid_to_str(TABLE) + " has no replicas for the region " +
                       metadata_v1_16::table_shard_scheme_t{{store_key_t("b"), store_key_t("c"), store_key_t("d")}}
                           .get_shard_range(2)
                           .print_to_string()));

  EXPECT_EQ("tbl", config.config.basic.name.str());
  EXPECT_EQ(branch(0xdb), config.config.basic.database);
  EXPECT_EQ("pk", config.config.basic.primary_key);
  EXPECT_EQ(write_acks_t::MAJORITY, config.config.write_acks);
  EXPECT_EQ(write_durability_t::soft, config.config.durability);
  EXPECT_EQ((std::vector<store_key_t>{store_key_t("b"), store_key_t("c"), store_key_t("d")}),
            config.shard_scheme.split_points);
  ASSERT_EQ(1u, config.config.sindexes.size());
  EXPECT_EQ(quql_version_t::v2_1, config.config.sindexes.at("by_v").func_version);
  // 0x40 still stands in shard 2 and so needs a name, which its deleted record can't give; hence
  // the placeholder. 0x50 is left in no shard after the repair and has no entry.
  const std::map<server_id_t, std::pair<uint64_t, name_string_t>> names = {
      {server(0x10), {1, name_string_t::guarantee_valid("s10")}},
      {server(0x20), {1, name_string_t::guarantee_valid("s20")}},
      {server(0x30), {1, name_string_t::guarantee_valid("s30")}},
      {server(0x40), {1, name_string_t::guarantee_valid("__deleted_server__")}}};
  EXPECT_EQ(names, config.server_names.names);
}

// The custom mode has no counterpart among the new acks and becomes MAJORITY, the same as the
// majority mode. One shard without splits and one live server keep any repair out of the picture.
TEST(MigrateV116TableConfigTest, AckModes) {
  const auto servers = servers_of({{0x10, "s10"}}, {});
  for (const auto &[mode, acks] : std::vector<std::pair<metadata_v1_16::write_ack_config_t::mode_t, write_acks_t>>{
           {metadata_v1_16::write_ack_config_t::mode_t::single, write_acks_t::SINGLE},
           {metadata_v1_16::write_ack_config_t::mode_t::majority, write_acks_t::MAJORITY},
           {metadata_v1_16::write_ack_config_t::mode_t::custom, write_acks_t::MAJORITY}}) {
    const auto table = table_of({{{server(0x10)}, server(0x10)}}, mode, {});
    EXPECT_EQ(acks, migrate_v1_16_table_config(TABLE, table, servers, {}).config.write_acks);
  }
}

// What the table's record became: the active or inactive record and, when active, the Raft state.
struct recorded_t {
  std::optional<table_active_persistent_state_t> active;
  std::optional<table_inactive_persistent_state_t> inactive;
  std::optional<table_raft_state_t> state;
  std::vector<std::string> table_keys;
};

// Migrates one table as the server self sees it and reads everything back from the file. Whether
// self is among the table's replicas decides between the active and the inactive record.
recorded_t record(const server_id_t &self, const metadata_v1_16::namespace_semilattice_metadata_t &table,
                  const metadata_v1_16::servers_semilattice_metadata_t &servers, const branch_history_t &history) {
  test_support::temp_dir_t dir;
  recorded_t out;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    {
      metadata_file_t::write_txn_t txn(file, never());
      migrate_table_raft_state(self, TABLE, table, servers, {}, history, &txn, never());
    }
    for (const auto &[key, bytes] : persist_test::stored_records(file, "")) {
      if (key.starts_with("table."))
        out.table_keys.push_back(key);
    }
    metadata_file_t::read_txn_t txn(file, never());
    const auto has = [&](const std::string &prefix) {
      // Looks for the whole key, so each optional is filled only when its record is really in the
      // file and no read is made for an absent one.
      return std::find(out.table_keys.begin(), out.table_keys.end(), prefix + uuid_to_str(TABLE)) !=
             out.table_keys.end();
    };
    if (has("table.active/"))
      out.active = txn.read(metadata_key_table_active(TABLE), never());
    if (has("table.inactive/"))
      out.inactive = txn.read(metadata_key_table_inactive(TABLE), never());
    if (out.active.has_value()) {
      table_raft_storage_interface_t storage(file, &txn, TABLE, never());
      // Copied out as a value, since the storage object, the transaction and the directory are all
      // gone by the time the caller looks at it.
      out.state = storage.get_state()->snapshot_state;
      // The migrated table starts with an empty Raft log: term, commit index and latest index are
      // 0, and all of its state sits in the snapshot.
      EXPECT_EQ(0u, storage.get_state()->current_term);
      EXPECT_EQ(0u, storage.get_state()->commit_index);
      EXPECT_EQ(0u, storage.get_state()->log.get_latest_index());
      std::set<raft_member_id_t> members;
      for (const auto &[s, m] : out.state->member_ids) members.insert(m);
      // Every member that was given an id has to vote, and nobody else may; a voter without an
      // entry in member_ids would belong to no server.
      EXPECT_EQ(members, storage.get_state()->snapshot_config.config.voting_members);
      EXPECT_TRUE(storage.get_state()->snapshot_config.config.non_voting_members.empty());
    }
  });
  return out;
}

TEST(MigrateTableRaftStateTest, HostedAndOtherTables) {
  const auto servers = servers_of({{0x10, "s10"}, {0x20, "s20"}}, {});
  branch_history_t history;
  history.branches[branch(0x0b)] = branch_birth_certificate_t{
      state_timestamp_t{3}, region_map_t<version_t>(region_t::universe(), version_t::zero())};
  {
    SCOPED_TRACE("hosted");
    // 0x20 is a replica of both shards but the primary of the second alone; being a replica is
    // enough to make the table active here.
    const auto table = table_of({{{server(0x10), server(0x20)}, server(0x10)}, {{server(0x20)}, server(0x20)}},
                                metadata_v1_16::write_ack_config_t::mode_t::single, {"m"}, {5, 9, 7, 11});
    const recorded_t r = record(server(0x20), table, servers, history);
    ASSERT_TRUE(r.active.has_value());
    EXPECT_FALSE(r.inactive.has_value());
    // 11 is the replication info's stamp and also the largest of 5, 9, 7 and 11.
    EXPECT_EQ(11, r.active->epoch.timestamp);
    EXPECT_FALSE(r.active->epoch.id.is_nil());
    EXPECT_EQ(r.state->member_ids.at(server(0x20)), r.active->raft_member_id);
    // 0x20 stands in both shards yet gets one member id, so two servers make two members, not
    // three.
    EXPECT_EQ(2u, r.state->member_ids.size());
    EXPECT_EQ(history, r.state->branch_history);
    // There is a contract for each pair of table shard and CPU shard, so two shards give 16
    // contracts when CPU_SHARD_COUNT is 8.
    EXPECT_EQ(2u * CPU_SHARD_COUNT, r.state->contracts.size());
    for (const auto &[id, contract] : r.state->contracts) EXPECT_TRUE(contract.second.emergency_repaired);
    EXPECT_EQ((std::vector<std::string>{"table.active/" + uuid_to_str(TABLE), "table.header/" + uuid_to_str(TABLE),
                                        "table.snapshot/" + uuid_to_str(TABLE)}),
              r.table_keys);
  }
  {
    SCOPED_TRACE("elsewhere, every stamp negative but the replication info's");
    const auto table = table_of({{{server(0x10)}, server(0x10)}}, metadata_v1_16::write_ack_config_t::mode_t::single,
                                {}, {INT64_MIN, -3, -1, 40});
    const recorded_t r = record(server(0x20), table, servers, history);
    EXPECT_FALSE(r.active.has_value());
    ASSERT_TRUE(r.inactive.has_value());
    // The replication info's stamp is not among the inactive record's.
    EXPECT_EQ(0, r.inactive->timestamp.epoch.timestamp);
    EXPECT_FALSE(r.inactive->timestamp.epoch.id.is_nil());
    EXPECT_EQ(0u, r.inactive->timestamp.log_index);
    EXPECT_EQ("tbl", r.inactive->basic_config.name.str());
    EXPECT_EQ("pk", r.inactive->basic_config.primary_key);
    // An inactive table leaves this record alone, with no Raft header or snapshot, since this
    // server takes no part in its group.
    EXPECT_EQ(std::vector<std::string>{"table.inactive/" + uuid_to_str(TABLE)}, r.table_keys);
  }
}

}  // namespace migrate_v1_16_tables_test
}  // namespace

// Opening metadata files of releases 2.1 and 2.2: every key is rewritten into the current form in the opening's one
// transaction, block 0 keeps every byte but the magic, the old authentication key becomes the "admin" user, a
// second opening converts nothing, a log entry is kept whatever parts it holds, a record that does not decode stops
// the opening with the file unchanged, and a power cut anywhere in the conversion leaves a file that the next
// opening converts to the same end.

#include "persist/migrate/migrate_v2_1.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/metadata.hpp"
#include "auth/password_check.hpp"
#include "base/archive/test_streams.hpp"
#include "perfmon/core.hpp"
#include "persist/branch_history_manager.hpp"
#include "persist/metadata_blocks.hpp"
#include "persist/metadata_superblock.hpp"
#include "persist/migrate/converting_open.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/raft_storage_interface.hpp"
#include "persist/table_interface.hpp"
#include "persist/table_record_ops.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/ql2.pb.h"
#include "replication/test_branches.hpp"
#include "serializer/log/cut_points.hpp"
#include "servers/config.hpp"
#include "support/captured_log.hpp"
#include "support/crash_round.hpp"
#include "support/expect_stop.hpp"
#include "support/legacy_metadata_writer.hpp"
#include "support/temp_dir.hpp"
#include "table_manager/table_metadata.hpp"

namespace {
namespace migrate_v2_1_test {

using persist_test::never;
typedef std::vector<std::pair<std::string, std::string>> records_t;

const uuid_u TABLE = branch_test::branch(0xa1);
const uuid_u OTHER_TABLE = branch_test::branch(0xb2);
const std::string OLD_KEY = "old key \x01\xff with every byte";

void write_raw(metadata_file_t::write_txn_t *txn, const std::string &key, const std::string &bytes) {
  write_message_t wm;
  wm.append(bytes.data(), bytes.size());
  txn->write_bin(store_key_t(key), &wm, never());
}

// A file as release 2.1 ('i') or 2.2 ('j') leaves it: one record of every key kind (two tables' Raft storage with
// log entries, one of them the log's last entry as written byte by byte), and "auth_semilattice" in its old form
// when the key is given. The records of these kinds read the same bytes at versions 6 to 8, so the current writer
// gives them.
void make_old_file(const std::string &dir, char letter, const std::optional<std::string> &auth_record,
                   const std::function<void(metadata_file_t::write_txn_t *)> &more = {}) {
  persist_test::with_metadata_file(dir, true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    for (const uuid_u &table : {TABLE, OTHER_TABLE}) {
      std::unique_ptr<table_raft_storage_interface_t> storage;
      {
        metadata_file_t::write_txn_t txn(file, never());
        storage =
            std::make_unique<table_raft_storage_interface_t>(file, &txn, table, persist_test::initial_raft_state());
      }
      for (uint64_t n = 1; n <= 3; ++n) storage->store_log_entry(persist_test::entry_of(n, 2));
    }
    metadata_file_t::write_txn_t txn(file, never());
    cluster_semilattice_metadata_t cluster;
    cluster.databases.databases[branch_test::branch(0x0d)] = deletable_t<database_semilattice_metadata_t>(
        database_semilattice_metadata_t{versioned_t<name_string_t>::make_with_manual_timestamp(
            12, branch_test::branch(0x0e), name_string_t::guarantee_valid("test"))});
    txn.write(metadata_key_cluster_semilattice(), cluster, never());
    txn.write(metadata_key_heartbeat_semilattice(), heartbeat_semilattice_metadata_t(), never());
    txn.write(metadata_key_server_id(), server_id_t::from_uuid(branch_test::branch(0x5e)), never());
    server_config_versioned_t config;
    config.config.name = name_string_t::guarantee_valid("old_server");
    config.version = 4;
    txn.write(metadata_key_server_config(), config, never());
    txn.write(metadata_key_table_active(TABLE), table_active_persistent_state_t(), never());
    txn.write(metadata_key_table_inactive(OTHER_TABLE), table_inactive_persistent_state_t(), never());
    write_raw(&txn, "table.log/" + uuid_to_str(TABLE) + "/" + log_index_to_str(4),
              legacy_fixture::raft_entry_without_parts(2, 5));
    txn.write(metadata_key_branch(TABLE, branch_test::branch(0xbb)), branch_birth_certificate_t(), never());
    if (auth_record.has_value())
      write_raw(&txn, "auth_semilattice", *auth_record);
    if (more)
      more(&txn);
  });
  serializer_test::run_with_disk_in(dir, [&](serializer_test::disk_env_t *disk) {
    metadata_test::patch_metadata_block(disk, METADATA_SUPERBLOCK_ID, [&](char *payload) { payload[3] = letter; });
  });
}

using migrate_test::open_file;
using migrate_test::opened_t;

records_t without_auth(records_t records) {
  std::erase_if(records, [](const auto &r) { return r.first == "auth_semilattice"; });
  return records;
}

TEST(MigrateV21Test, EveryKeyIsRewrittenAndTheKeyBecomesAdmin) {
  for (const char letter : {'i', 'j'}) {
    SCOPED_TRACE(letter);
    test_support::temp_dir_t dir;
    make_old_file(dir.path(), letter, legacy_fixture::auth_record(OLD_KEY, 1234));
    const std::string before_block0 = migrate_test::block0(dir.path());
    ASSERT_EQ(letter, before_block0[3]);

    const opened_t first = open_file(dir.path());
    // Block 0: every byte but the magic's letter is kept.
    std::string expected_block0 = before_block0;
    expected_block0[3] = 'k';
    EXPECT_EQ(expected_block0, first.block0);
    EXPECT_EQ(std::vector<std::string>{"Migrating cluster metadata to v2.3"}, migrate_test::notices(first));

    // The keys are the same (these records have the same bytes in the current form), the log's entry written byte
    // by byte among them; the table storage loads with the current readers.
    bool found_fixture_entry = false;
    for (const auto &[key, bytes] : first.records) {
      if (key == "table.log/" + uuid_to_str(TABLE) + "/" + log_index_to_str(4)) {
        EXPECT_EQ(legacy_fixture::raft_entry_without_parts(2, 5), bytes);
        found_fixture_entry = true;
      }
    }
    EXPECT_TRUE(found_fixture_entry);
    persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
      metadata_file_t::read_txn_t txn(file, never());
      table_raft_storage_interface_t storage(file, &txn, TABLE, never());
      EXPECT_EQ(4u, storage.get_state()->log.get_latest_index());
      EXPECT_EQ("old_server", txn.read(metadata_key_server_config(), never()).config.name.str());
    });

    // "admin" alone, with the old key as password (every byte of it) and the key's timestamp.
    const auth_semilattice_metadata_t users = persist_test::stored_users(dir.path());
    ASSERT_EQ(1u, users.users.size());
    const auto &admin = users.users.begin()->second;
    EXPECT_EQ("admin", users.users.begin()->first.to_string());
    EXPECT_EQ(1234, admin.get_timestamp());
    ASSERT_TRUE(admin.get_ref().has_value());
    const auth::password_t &password = admin.get_ref()->get_password();
    EXPECT_EQ(4096, password.get_iteration_count());
    EXPECT_FALSE(password.is_empty());
    EXPECT_TRUE(auth::password_admits(password, OLD_KEY, false, nullptr));
    EXPECT_FALSE(auth::password_admits(password, OLD_KEY.substr(0, 7), false, nullptr));
    EXPECT_FALSE(auth::password_admits(password, "", true, nullptr));
    const auth::permissions_t &global = admin.get_ref()->get_global_permissions();
    EXPECT_TRUE(global.get_read() && global.get_write() && global.get_config() && global.get_connect());
    // The key's clear form is nowhere in the file's records.
    for (const auto &[key, bytes] : first.records) EXPECT_EQ(std::string::npos, bytes.find(OLD_KEY)) << key;

    // A second opening converts nothing.
    const opened_t second = open_file(dir.path());
    EXPECT_EQ(first.block0, second.block0);
    EXPECT_EQ(first.records, second.records);
    for (const auto &[level, text] : second.log) EXPECT_NE(log_level_notice, level) << text;
  }
}

TEST(MigrateV21Test, NoKeyOrAnEmptyKeyGivesAdminTheEmptyPassword) {
  struct case_t {
    const char *what;
    std::optional<std::string> record;
    int64_t timestamp;
  };
  const std::vector<case_t> cases = {
      {"no auth_semilattice", std::nullopt, INT64_MIN},
      {"an empty key", legacy_fixture::auth_record("", 77), 77},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir_t dir;
    make_old_file(dir.path(), 'i', c.record);
    open_file(dir.path());
    const auth_semilattice_metadata_t users = persist_test::stored_users(dir.path());
    ASSERT_EQ(1u, users.users.size());
    const auto &admin = users.users.at(auth::username_t("admin"));
    EXPECT_EQ(c.timestamp, admin.get_timestamp());
    const auth::password_t &password = admin.get_ref()->get_password();
    EXPECT_TRUE(password.is_empty());
    // The count of every record, so that a login's answer does not tell the password is empty.
    EXPECT_EQ(4096, password.get_iteration_count());
    // The empty password is only taken from loopback.
    EXPECT_TRUE(auth::password_admits(password, "", true, nullptr));
    EXPECT_FALSE(auth::password_admits(password, "", false, nullptr));
  }
}

TEST(MigrateV21Test, RecordsThatDoNotDecodeStopTheOpeningAndChangeNothing) {
  const std::string log_key = "table.log/" + uuid_to_str(OTHER_TABLE) + "/" + log_index_to_str(4);
  struct case_t {
    const char *what;
    std::string key;
    std::string bytes;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"a name that runs past its record", "cluster_semilattice",
       legacy_fixture::varint(1) + std::string(16, '\x0d') + "\x01" + legacy_fixture::varint(40) + "te",
       "Deserialization of metadata_file_t::read_txn_t::read_many failed with error archive_result_t::SOCK_EOF."},
      {"a log entry of kind 3", log_key, legacy_fixture::raft_entry_without_parts(3, 1),
       "Deserialization of metadata_file_t::read_txn_t::read_many failed with error archive_result_t::RANGE_ERROR."},
      {"an auth record cut short", "auth_semilattice", legacy_fixture::auth_record("k", 1).substr(0, 12),
       "Deserialization of metadata_file_t::read_txn_t::read failed with error archive_result_t::SOCK_EOF."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::temp_dir_t dir;
    make_old_file(dir.path(), 'j', legacy_fixture::auth_record("k", 1),
                  [&](metadata_file_t::write_txn_t *txn) { write_raw(txn, c.key, c.bytes); });
    const std::string before = migrate_test::block0(dir.path());
    EXPECT_TRUE(test_support::stops_with([&] { open_file(dir.path()); }, c.message));
    EXPECT_EQ(before, migrate_test::block0(dir.path()));
  }
}

// A log entry is read as it was stored whatever parts it holds beside its kind, and written back byte by byte: an
// old file's odd entry never stops the migration.
TEST(MigrateV21Test, LogEntriesAreRewrittenWhateverPartsTheyHold) {
  const std::string log_key = "table.log/" + uuid_to_str(OTHER_TABLE) + "/" + log_index_to_str(4);
  const struct {
    const char *what;
    uint8_t kind;
  } cases[] = {{"a state change without a change", 0}, {"a configuration change without a configuration", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entry = legacy_fixture::raft_entry_without_parts(c.kind, 1);
    test_support::temp_dir_t dir;
    make_old_file(dir.path(), 'j', legacy_fixture::auth_record("k", 1),
                  [&](metadata_file_t::write_txn_t *txn) { write_raw(txn, log_key, entry); });
    const opened_t opened = open_file(dir.path());
    EXPECT_EQ('k', opened.block0[3]);
    const auto record =
        std::find_if(opened.records.begin(), opened.records.end(), [&](const auto &r) { return r.first == log_key; });
    ASSERT_NE(opened.records.end(), record);
    EXPECT_EQ(entry, record->second);
  }
}

// A function's bytes in the form of release 2.1: the body, written by the current writer as a 4-byte length and
// JSON text with its terminator just before the 4-byte position, becomes a 4-byte length and a `Term` message.
std::string with_legacy_body(const std::string &current, const std::string &term_message) {
  const size_t tail = 4;
  for (size_t at = 0; at + 4 + tail <= current.size(); ++at) {
    const uint64_t length = test_support::read_little_endian(current, at, 4);
    if (at + 4 + length + tail == current.size() && current[current.size() - tail - 1] == '\0') {
      return current.substr(0, at) + test_support::le32(term_message.size()) + term_message +
             current.substr(current.size() - tail);
    }
  }
  ADD_FAILURE() << "no body in the function's bytes";
  return current;
}

// Release 2.1 kept index functions with their body as a `Term` message: the table's snapshot and a log entry that
// carry a configuration with an index are read in that form and written back in the current one, exactly as the
// current writer writes them; the same bytes in a file of release 2.2 (which has the current form) are refused.
TEST(MigrateV21Test, IndexFunctionsOfRelease21TakeTheCurrentForm) {
  const uuid_u indexed_table = branch_test::branch(0xc3);
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t index;
  index.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(2.5))).root_term()));
  index.func_version = quql_version_t::v2_1;
  table_raft_stored_snapshot_t snapshot;
  snapshot.snapshot_state.config.config.sindexes["by_n"] = index;
  raft_log_entry_t<table_raft_state_t> entry;
  entry.term = 3;
  entry.change =
      table_raft_state_t::change_t(table_raft_state_t::change_t::set_table_config_t{snapshot.snapshot_state.config});

  Term body;
  body.set_type(Term::DATUM);
  body.mutable_datum()->set_type(Datum::R_NUM);
  body.mutable_datum()->set_r_num(2.5);
  const std::string current_func = archive_test::serialized(index.func);
  const std::string legacy_func = with_legacy_body(current_func, body.SerializeAsString());
  const auto in_release_21 = [&](const std::string &current) {
    const size_t at = current.find(current_func);
    EXPECT_NE(std::string::npos, at);
    return current.substr(0, at) + legacy_func + current.substr(at + current_func.size());
  };
  const std::string snapshot_key = "table.snapshot/" + uuid_to_str(indexed_table);
  const std::string log_key = "table.log/" + uuid_to_str(indexed_table) + "/" + log_index_to_str(1);
  const auto add_table = [&](metadata_file_t::write_txn_t *txn) {
    write_raw(txn, snapshot_key, in_release_21(archive_test::serialized(snapshot)));
    write_raw(txn, log_key, in_release_21(archive_test::serialized(entry)));
  };

  test_support::temp_dir_t dir;
  make_old_file(dir.path(), 'i', std::nullopt, add_table);
  std::map<std::string, std::string> after;
  for (const auto &[key, bytes] : open_file(dir.path()).records) after[key] = bytes;
  EXPECT_EQ(archive_test::serialized(snapshot), after[snapshot_key]);
  EXPECT_EQ(archive_test::serialized(entry), after[log_key]);

  test_support::temp_dir_t newer_dir;
  make_old_file(newer_dir.path(), 'j', std::nullopt, add_table);
  EXPECT_TRUE(test_support::stops_with([&] { open_file(newer_dir.path()); },
                                       "Deserialization of metadata_file_t::read_txn_t::read_many failed"));
}

// The opening cut by a power loss at a table of moments of the conversion: whatever the cut left, the next opening
// ends where an opening that was never cut ends.
TEST(MigrateV21Test, PowerCutDuringTheConversionLeavesAFileThatConvertsAlike) {
  test_support::temp_dir_t reference_dir;
  make_old_file(reference_dir.path(), 'i', legacy_fixture::auth_record(OLD_KEY, 9));
  const records_t reference = without_auth(open_file(reference_dir.path()).records);

  constexpr int64_t extent = 2097152;
  const std::vector<std::pair<const char *, serializer_test::cut_rule_t>> cuts = {
      {"at the first data write", serializer_test::cut_at_data_write("metadata", extent, 0)},
      {"at the third data write", serializer_test::cut_at_data_write("metadata", extent, 2)},
      {"at the first data sync", serializer_test::cut_at_sync("metadata", 0)},
      {"between the LBA appends and the metablock",
       serializer_test::cut_between_lba_and_metablock("metadata", extent, 0)},
      {"inside the metablock write", serializer_test::cut_inside_metablock_write("metadata", extent, 0)},
      {"after the metablock write", serializer_test::cut_at_call("metadata", 60)},
  };
  int still_old = 0, converted = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(cuts[i].first);
    test_support::temp_dir_t dir;
    make_old_file(dir.path(), 'i', legacy_fixture::auth_record(OLD_KEY, 9));
    const test_support::crash_round_outcome_t outcome =
        migrate_test::open_under_power_cut(dir.path(), 20261217 + i, cuts[i].second);
    ASSERT_EQ("", outcome.problem());
    // Never the current magic over keys that are not converted: either the old file or the converted one.
    ASSERT_TRUE(outcome.reopened.out == "i\n" || outcome.reopened.out == "k\n") << outcome.reopened.out;
    (outcome.reopened.out == "i\n" ? still_old : converted) += 1;
    const opened_t after = open_file(dir.path());
    EXPECT_EQ('k', after.block0[3]);
    EXPECT_EQ(reference, without_auth(after.records));
    const auth_semilattice_metadata_t users = persist_test::stored_users(dir.path());
    ASSERT_EQ(1u, users.users.size());
    EXPECT_TRUE(auth::password_admits(users.users.begin()->second.get_ref()->get_password(), OLD_KEY, false, nullptr));
  }
  EXPECT_GT(still_old, 0);
}

}  // namespace migrate_v2_1_test
}  // namespace

// A table's Raft storage in the metadata file: the keys and bytes of its header, snapshot and log records, every
// kind of change read back after reopening the file as the in-memory model has it, the log-index texts, the
// erasure of one table's keys, and the broken invariants of a stored log.

#include "persist/raft_storage_interface.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/table_record_ops.hpp"
#include "support/expect_stop.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace raft_storage_interface_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using persist_test::never;
using persist_test::raft_state_t;
using persist_test::stored_records;

const uuid_u TABLE = branch_test::branch(0xa1);
const uuid_u OTHER_TABLE = branch_test::branch(0xb2);

std::unique_ptr<table_raft_storage_interface_t> create_storage(metadata_file_t *file, const uuid_u &table,
                                                               const raft_state_t &state) {
  metadata_file_t::write_txn_t txn(file, never());
  return std::make_unique<table_raft_storage_interface_t>(file, &txn, table, state);
}

raft_state_t load_state(metadata_file_t *file, const uuid_u &table) {
  metadata_file_t::read_txn_t txn(file, never());
  table_raft_storage_interface_t storage(file, &txn, table, never());
  return *storage.get_state();
}

// Both tables with three entries each.
void store_two_tables(metadata_file_t *file) {
  for (const uuid_u &table : {TABLE, OTHER_TABLE}) {
    auto storage = create_storage(file, table, persist_test::initial_raft_state());
    for (uint64_t n = 1; n <= 3; ++n) storage->store_log_entry(persist_test::entry_of(n, 1));
  }
}

// The suffixes of the table's log keys.
std::vector<std::string> log_suffixes(metadata_file_t *file, const uuid_u &table) {
  std::vector<std::string> out;
  for (const auto &record : stored_records(file, "table.log/" + uuid_to_str(table) + "/")) out.push_back(record.first);
  return out;
}

TEST(TableRaftStorageTest, RecordsHaveTheirKeysAndBytes) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    raft_state_t state = persist_test::initial_raft_state();
    state.current_term = 0x0102;
    state.voted_for = raft_test::member(0x33);
    auto storage = create_storage(file, TABLE, state);
    // A fresh table: header and snapshot, no log keys.
    EXPECT_TRUE(log_suffixes(file, TABLE).empty());

    for (uint64_t n = 1; n <= 3; ++n) storage->store_log_entry(persist_test::entry_of(n, 7));
    storage->store_commit_index(2);

    const std::string id = uuid_to_str(TABLE);
    const auto headers = stored_records(file, "table.header/");
    ASSERT_EQ(1u, headers.size());
    EXPECT_EQ(id, headers.begin()->first);
    EXPECT_EQ(le64(0x0102) + uuid_bytes(raft_test::member(0x33).uuid) + le64(2), headers.begin()->second);

    const auto snapshots = stored_records(file, "table.snapshot/");
    ASSERT_EQ(1u, snapshots.size());
    EXPECT_EQ(id, snapshots.begin()->first);
    EXPECT_EQ(serialized(state.snapshot_state) + serialized(state.snapshot_config) + le64(0) + le64(0),
              snapshots.begin()->second);

    const auto log = stored_records(file, "table.log/");
    const std::vector<std::string> keys = {id + "/0000000000000001", id + "/0000000000000002",
                                           id + "/0000000000000003"};
    ASSERT_EQ(3u, log.size());
    uint64_t n = 1;
    for (const auto &record : log) {
      EXPECT_EQ(keys[n - 1], record.first);
      EXPECT_EQ(63u, std::string("table.log/").size() + record.first.size());
      EXPECT_EQ(serialized(persist_test::entry_of(n, 7)), record.second);
      ++n;
    }
  });
}

// Each kind of change, as the Raft member makes them, lands in the file: a storage loaded after each change from
// the reopened file equals the in-memory model that took the same changes, log keys included.
TEST(TableRaftStorageTest, EveryChangeIsReadBackAfterReopening) {
  test_support::temp_dir_t dir;
  persist_test::model_raft_storage_t model(persist_test::initial_raft_state());
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    create_storage(file, TABLE, model.state);
    // Another table's records stay out of the way.
    create_storage(file, OTHER_TABLE, persist_test::initial_raft_state())->store_log_entry(persist_test::entry_of(0, 0));
  });
  for (uint64_t n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
      std::unique_ptr<table_raft_storage_interface_t> storage;
      {
        metadata_file_t::read_txn_t txn(file, never());
        storage = std::make_unique<table_raft_storage_interface_t>(file, &txn, TABLE, never());
      }
      ASSERT_EQ(model.state, *storage->get_state());
      persist_test::apply_raft_op(storage.get(), n);
      persist_test::apply_raft_op(&model, n);
      ASSERT_EQ(model.state, *storage->get_state());
    });
    persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
      ASSERT_EQ(model.state, load_state(file, TABLE));
      std::vector<std::string> expected;
      for (uint64_t i = model.state.log.prev_index + 1; i <= model.state.log.get_latest_index(); ++i) {
        expected.push_back(log_index_to_str(i));
      }
      EXPECT_EQ(expected, log_suffixes(file, TABLE));
      EXPECT_EQ(1u, log_suffixes(file, OTHER_TABLE).size());
    });
  }
  EXPECT_GT(model.snapshots, 2);
}

TEST(TableRaftStorageTest, ReplacingTheTailAndSnapshotsRewriteAndEraseLogKeys) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    auto storage = create_storage(file, TABLE, persist_test::initial_raft_state());
    for (uint64_t n = 1; n <= 3; ++n) storage->store_log_entry(persist_test::entry_of(n, 1));

    // From index 2 with a source that ends at 2: key 2 rewritten, key 3 erased.
    raft_log_t<table_raft_state_t> source = storage->get_state()->log;
    source.delete_entries_from(2);
    source.append(persist_test::entry_of(9, 2));
    storage->store_log_tail(source, 2);
    EXPECT_EQ((std::vector<std::string>{log_index_to_str(1), log_index_to_str(2)}), log_suffixes(file, TABLE));
    EXPECT_EQ(persist_test::entry_of(9, 2), load_state(file, TABLE).log.get_entry_ref(2));

    storage->store_log_entry(persist_test::entry_of(10, 2));
    // Without clearing, at index 2: keys 1 and 2 go, 3 stays.
    storage->store_snapshot(table_raft_state_t(), raft_complex_config_t(), false, 2, 2, 2);
    EXPECT_EQ((std::vector<std::string>{log_index_to_str(3)}), log_suffixes(file, TABLE));
    EXPECT_EQ(2u, load_state(file, TABLE).log.prev_index);

    // With clearing: no log key is left, and the log starts at the new index.
    storage->store_snapshot(table_raft_state_t(), raft_complex_config_t(), true, 10, 3, 10);
    EXPECT_TRUE(log_suffixes(file, TABLE).empty());
    const raft_state_t loaded = load_state(file, TABLE);
    EXPECT_EQ(10u, loaded.log.prev_index);
    EXPECT_EQ(3u, loaded.log.prev_term);
    EXPECT_EQ(10u, loaded.log.get_latest_index());
    EXPECT_EQ(10u, loaded.commit_index);

    // Without clearing, far beyond the log (a snapshot a leader sent): the log empties and starts there; only the
    // keys the log had are erased, not one for every index up to the new start.
    storage->store_log_entry(persist_test::entry_of(11, 3));
    const uint64_t far = UINT64_MAX / 2;
    storage->store_snapshot(table_raft_state_t(), raft_complex_config_t(), false, far, 4, far);
    EXPECT_TRUE(log_suffixes(file, TABLE).empty());
    EXPECT_EQ(far, load_state(file, TABLE).log.prev_index);
    EXPECT_EQ(far, load_state(file, TABLE).log.get_latest_index());
  });
}

TEST(TableRaftStorageTest, EraseStorageRemovesEveryKeyOfTheTableOnly) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    store_two_tables(file);
    {
      metadata_file_t::write_txn_t txn(file, never());
      table_raft_storage_interface_t::erase_storage(&txn, TABLE);
    }
    for (const char *prefix : {"table.header/", "table.snapshot/"}) {
      const auto records = stored_records(file, prefix);
      ASSERT_EQ(1u, records.size()) << prefix;
      EXPECT_EQ(uuid_to_str(OTHER_TABLE), records.begin()->first);
    }
    EXPECT_TRUE(log_suffixes(file, TABLE).empty());
    EXPECT_EQ(3u, log_suffixes(file, OTHER_TABLE).size());
    EXPECT_EQ(3u, load_state(file, OTHER_TABLE).log.get_latest_index());
  });
}

TEST(TableRaftStorageTest, LogIndexTextsAreSixteenLowerCaseDigits) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0000000000000000"},
      {1, "0000000000000001"},
      {0xabcdef, "0000000000abcdef"},
      {0x0123456789abcdefull, "0123456789abcdef"},
      {UINT64_MAX, "ffffffffffffffff"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, log_index_to_str(c.first));
    EXPECT_EQ(c.first, str_to_log_index(c.second));
  }
  EXPECT_TRUE(test_support::stops_with([] { str_to_log_index("000000000000001"); },
                                       "Guarantee failed: [str.size() == 16]"));
  for (const char *bad : {"000000000000000A", "000000000000000g", "00000000000000-1"}) {
    EXPECT_TRUE(test_support::stops_with([&] { str_to_log_index(bad); }, "bad character in str_to_log_index()"))
        << bad;
  }
}

// A stored log with a gap (a key lost by hand) or a missing header is a broken invariant when the table is loaded.
TEST(TableRaftStorageTest, LoadingABrokenStoredLogStops) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    store_two_tables(file);
    metadata_file_t::write_txn_t txn(file, never());
    txn.erase(metadata_key_table_raft_log(TABLE, 2), never());
    txn.erase(metadata_key_table_raft_header(OTHER_TABLE), never());
  });
  const auto load = [&](const uuid_u &table) {
    return [&dir, table] {
      persist_test::with_metadata_file(dir.path(), false,
                                       [&](serializer_test::disk_env_t *, metadata_file_t *file) { load_state(file, table); });
    };
  };
  EXPECT_TRUE(test_support::stops_with(
      load(TABLE),
      "Guarantee failed: [str_to_log_index(index_str) == state.log.get_latest_index() + 1] 3 ('0000000000000003') == "
      "2"));
  EXPECT_TRUE(test_support::stops_with(load(OTHER_TABLE), "failed to find expected metadata key"));
}

}  // namespace raft_storage_interface_test
}  // namespace

// The tables' records and data files: a table made active, then inactive, then dropped across restarts of the
// persistence object, with the records and Raft and branch keys each state leaves; a data file created with eight
// stores at the zero version, reopened as it was, and removed (also when it is already gone); a data file that is
// there and does not open, which is an error and stays as it is; and the spread of a table over the data threads.

#include "persist/table_interface.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/utils.hpp"
#include "buffer_cache/cache_balancer.hpp"
#include "contract/cpu_sharding.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/table_record_ops.hpp"
#include "replication/version_blob.hpp"
#include "store/btree_store.hpp"
#include "support/captured_log.hpp"
#include "support/power_cut.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace table_interface_test {

using persist_test::never;

// Every test here uses this one id; its text form is also the name of the table's data file in the
// test directory.
const uuid_u TABLE = branch_test::branch(0xa1);
constexpr int64_t CACHE_BUDGET = 16 * 1024 * 1024;

// The epoch and the Raft member are all derived from n, so a test can tell which save a record
// came from: active_state(3) has epoch timestamp 1003, active_state(2) has 1002.
table_active_persistent_state_t active_state(uint8_t n) {
  table_active_persistent_state_t state;
  state.epoch.timestamp = 1000 + n;
  state.epoch.id = branch_test::branch(n);
  state.raft_member_id = raft_test::member(n);
  return state;
}

// Name, database and primary key are the same for every n; only the timestamp tells two states
// apart. For n = 5 the epoch is that of active_state(5), with timestamp 1005, and the log index is
// 5.
table_inactive_persistent_state_t inactive_state(uint8_t n) {
  table_inactive_persistent_state_t state;
  state.basic_config.name = name_string_t::guarantee_valid("table");
  state.basic_config.database = branch_test::branch(0xdb);
  state.basic_config.primary_key = "id";
  state.timestamp.epoch = active_state(n).epoch;
  state.timestamp.log_index = n;
  return state;
}

// What a restart of the persistence object reads back.
struct stored_t {
  // The Raft state is held by value beside the table's record, so it can still be compared after
  // the storage it came from is gone.
  std::map<uuid_u, std::pair<table_active_persistent_state_t, raft_persistent_state_t<table_raft_state_t>>> active;
  std::map<uuid_u, table_inactive_persistent_state_t> inactive;
};

stored_t read_back(real_table_persistence_interface_t *persistence) {
  stored_t out;
  // Both callbacks fill the same result. The storage pointer is used only inside its callback,
  // where the state behind it is copied out.
  persistence->read_all_table_states(
      [&](const uuid_u &id, const table_active_persistent_state_t &state,
          table_persistence_interface_t::raft_storage_t *storage, table_persistence_interface_t::read_txn_t *) {
        out.active[id] = std::make_pair(state, *storage->get_state());
      },
      [&](const uuid_u &id, const table_inactive_persistent_state_t &state, table_persistence_interface_t::read_txn_t *) {
        out.inactive[id] = state;
      },
      never());
  return out;
}

// Runs fn with a persistence object over the metadata file of dir (made there first when create is set).
void with_persistence(const std::string &dir, bool create,
                      const std::function<void(serializer_test::disk_env_t *, metadata_file_t *,
                                               real_table_persistence_interface_t *)> &fn,
                      int workers = 1) {
  // Each call builds a new persistence object and lets it go at the end, so a second call on the
  // same directory with create false acts as a restart: whatever fn then sees was read from the
  // file. Tests that need stores on several threads pass a larger workers.
  persist_test::with_metadata_file(
      dir, create,
      [&](serializer_test::disk_env_t *disk, metadata_file_t *file) {
        // Declared before the persistence object, which is given its address, so that it is
        // destroyed after it.
        dummy_cache_balancer_t balancer(CACHE_BUDGET);
        real_table_persistence_interface_t persistence(disk->io(), &balancer, base_path_t(dir), nullptr, file);
        fn(disk, file, &persistence);
      },
      workers);
}

// The number of records under each key prefix of a table's state.
std::map<std::string, size_t> record_counts(metadata_file_t *file) {
  // Every prefix gets an entry, also when nothing is stored under it, so the whole map can be
  // compared with the one from counts().
  std::map<std::string, size_t> out;
  for (const char *prefix : {"table.active/", "table.inactive/", "table.header/", "table.snapshot/", "table.log/",
                             "branch/"}) {
    out[prefix] = persist_test::stored_records(file, prefix).size();
  }
  return out;
}

// One number serves for both header and snapshot, as a stored Raft state has one record of each.
// An active table with an empty log and no branches is thus counts(1, 0, 1, 0, 0).
std::map<std::string, size_t> counts(size_t active, size_t inactive, size_t raft, size_t log, size_t branches) {
  return {{"table.active/", active}, {"table.inactive/", inactive}, {"table.header/", raft},
          {"table.snapshot/", raft}, {"table.log/", log},           {"branch/", branches}};
}

// Four runs over one directory take the table from active to inactive to erased. Each run first
// checks what the one before it left, then makes the next change and counts the records in the
// file.
TEST(RealTablePersistenceTest, ActiveThenInactiveThenDroppedAcrossRestarts) {
  test_support::temp_dir_t dir;
  raft_persistent_state_t<table_raft_state_t> raft_state = persist_test::initial_raft_state();
  // An entry in the first state gives it a log record, so the count after the second save shows
  // that replacing a state also removes its log.
  raft_state.log.append(persist_test::entry_of(1, 0));

  with_persistence(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file,
                                         real_table_persistence_interface_t *persistence) {
    // No stored tables: neither callback.
    const stored_t none = read_back(persistence);
    EXPECT_TRUE(none.active.empty() && none.inactive.empty());
    // Known first, then hosted: only the hosted record stays.
    persistence->save_inactive_state(TABLE, inactive_state(1));
    table_persistence_interface_t::raft_storage_t *first = persistence->save_active_state(TABLE, active_state(2),
                                                                                          raft_state);
    // Compared before the second save below, which puts another storage in this one's place.
    EXPECT_EQ(raft_state, *first->get_state());
    // Again: a new storage over the new initial state, the first's log key gone.
    persistence->save_active_state(TABLE, active_state(3), persist_test::initial_raft_state())
        ->store_term_and_vote(4, raft_test::member(4));
    EXPECT_EQ(counts(1, 0, 1, 0, 0), record_counts(file));
  });
  with_persistence(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file,
                                          real_table_persistence_interface_t *persistence) {
    const stored_t stored = read_back(persistence);
    // Stops the test here on a mismatch, as the lookups with at() below need the entry to exist.
    ASSERT_EQ(1u, stored.active.size());
    EXPECT_TRUE(stored.inactive.empty());
    EXPECT_EQ(active_state(3), stored.active.at(TABLE).first);
    // Term 4 was not in the state handed to save_active_state; it was written afterwards through
    // the returned storage. Finding it here shows that later changes made through that storage are
    // persisted too.
    EXPECT_EQ(4u, stored.active.at(TABLE).second.current_term);

    // The table's branches, as its stores would record them, then it stops being hosted here.
    std::unique_ptr<real_branch_history_manager_t> branches;
    {
      // The transaction is needed only to construct the manager. The block ends it before
      // create_branch writes to the same file.
      metadata_file_t::read_txn_t txn(file, never());
      branches = std::make_unique<real_branch_history_manager_t>(TABLE, file, &txn, never());
    }
    branches->create_branch(branch_test::branch(0x42), persist_test::certificate_of(1));
    EXPECT_EQ(counts(1, 0, 1, 0, 1), record_counts(file));
    // One call has to take away the active record, the Raft header and snapshot and the branch,
    // and leave a single inactive record; the counts before and after show this.
    persistence->save_inactive_state(TABLE, inactive_state(5));
    EXPECT_EQ(counts(0, 1, 0, 0, 0), record_counts(file));
  });
  with_persistence(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file,
                                          real_table_persistence_interface_t *persistence) {
    const stored_t stored = read_back(persistence);
    EXPECT_TRUE(stored.active.empty());
    ASSERT_EQ(1u, stored.inactive.size());
    EXPECT_EQ(inactive_state(5), stored.inactive.at(TABLE));
    // The table is inactive at this point, so its one remaining record is the inactive one, and
    // every count must fall to zero.
    persistence->erase_table_state(TABLE);
    EXPECT_EQ(counts(0, 0, 0, 0, 0), record_counts(file));
  });
  with_persistence(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *,
                                          real_table_persistence_interface_t *persistence) {
    const stored_t stored = read_back(persistence);
    EXPECT_TRUE(stored.active.empty() && stored.inactive.empty());
  });
}

// Every shard's metainfo over its region.
std::vector<region_map_t<binary_blob_t>> metainfos(multistore_ptr_t *multistore) {
  std::vector<region_map_t<binary_blob_t>> out;
  for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i) {
    store_view_t *store = multistore->get_cpu_sharded_store(i);
    // The store is used on its own home thread. The switch lasts for one pass of the loop and is
    // undone at its end, after the token declared below it has been destroyed.
    on_thread_t thread_switch(multistore->get_shard_store(i)->home_thread());
    read_token_t token;
    store->take_read_token(&token);
    // Results are added in shard order, so element i belongs to shard i; the callers rely on this
    // when they index the vector.
    out.push_back(store->read_metainfo(order_token_t(), &token, get_cpu_shard_region(i), never()));
  }
  return out;
}

TEST(RealTablePersistenceTest, DataFileIsCreatedReopenedAndRemoved) {
  test_support::temp_dir_t dir;
  const std::string path = dir.path() + "/" + uuid_to_str(TABLE);
  // Differs from the zero version in branch and timestamp, so the one shard that gets it stands
  // out after the reopening.
  const version_t written(branch_test::branch(0x55), state_timestamp_t{9});
  with_persistence(
      dir.path(), true,
      [&](serializer_test::disk_env_t *, metadata_file_t *, real_table_persistence_interface_t *persistence) {
        perfmon_collection_t perfmons;
        // The next run opens the data file from the callback for active tables, which is called
        // only if this record is stored.
        persistence->save_active_state(TABLE, active_state(1), persist_test::initial_raft_state());
        std::unique_ptr<multistore_ptr_t> multistore;
        persistence->make_multistore(TABLE, &multistore, never(), &perfmons);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        const std::vector<region_map_t<binary_blob_t>> created = metainfos(multistore.get());
        for (size_t i = 0; i < created.size(); ++i) {
          EXPECT_EQ(version_metainfo(get_cpu_shard_region(i), version_t::zero()), created[i]) << i;
        }
        // Shard 3 moves on; the others stay at the zero version.
        store_t *store = multistore->get_shard_store(3);
        on_thread_t thread_switch(store->home_thread());
        write_token_t token;
        store->take_write_token(&token);
        // Hard durability, because the next run must find this version in the file.
        store->write_metainfo(version_metainfo(get_cpu_shard_region(3), written), order_token_t(), &token,
                              write_durability_t::hard, never());
        // Closes the stores but leaves the data file in place for the next run, unlike
        // drop_multistore, which removes it.
        multistore.reset();
      },
      2);
  with_persistence(
      dir.path(), false,
      [&](serializer_test::disk_env_t *, metadata_file_t *, real_table_persistence_interface_t *persistence) {
        perfmon_collection_t perfmons;
        std::unique_ptr<multistore_ptr_t> multistore;
        // open_multistore takes the read transaction that the callback receives, so the file is
        // opened during the enumeration. The pointer lives outside the callback and keeps the
        // stores open afterwards.
        persistence->read_all_table_states(
            [&](const uuid_u &id, const table_active_persistent_state_t &,
                table_persistence_interface_t::raft_storage_t *, table_persistence_interface_t::read_txn_t *txn) {
              persistence->open_multistore(id, txn, &multistore, never(), &perfmons);
            },
            [](const uuid_u &, const table_inactive_persistent_state_t &,
               table_persistence_interface_t::read_txn_t *) { ADD_FAILURE() << "no table is inactive"; },
            never());
        // Also catches the case where the active callback was never called, which would leave the
        // pointer null.
        ASSERT_NE(nullptr, multistore);
        const std::vector<region_map_t<binary_blob_t>> reopened = metainfos(multistore.get());
        for (size_t i = 0; i < reopened.size(); ++i) {
          EXPECT_EQ(version_metainfo(get_cpu_shard_region(i), i == 3 ? written : version_t::zero()), reopened[i])
              << i;
        }
        EXPECT_FALSE(persistence->any_gc_active());

        // Capturing starts before the first drop, so that the messages of both removals are
        // counted.
        test_support::captured_log_t log;
        persistence->drop_multistore(TABLE, &multistore);
        EXPECT_EQ(nullptr, multistore);
        EXPECT_FALSE(std::filesystem::exists(path));
        // A file removed by hand: the removal is logged and succeeds all the same.
        persistence->make_multistore(TABLE, &multistore, never(), &perfmons);
        std::filesystem::remove(path);
        persistence->drop_multistore(TABLE, &multistore);
        int removals = 0;
        // Each line that matches the whole message, newline included, adds one; a message about
        // another path adds nothing.
        for (const auto &line : log.lines) removals += line.second == "Removing file " + path + "\n";
        // One for each drop_multistore call: the first found the file, the second did not.
        EXPECT_EQ(2, removals);
      },
      2);
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, so
// callers must rule that out before comparing two results.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A data file that is there but does not open (no permission, an I/O error) is an error for that table: no new
// empty file takes its place.
TEST(RealTablePersistenceTest, ADataFileThatDoesNotOpenIsAnErrorAndStaysAsItIs) {
  test_support::temp_dir_t dir;
  const std::string name = uuid_to_str(TABLE);
  with_persistence(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *,
                                         real_table_persistence_interface_t *persistence) {
    perfmon_collection_t perfmons;
    persistence->save_active_state(TABLE, active_state(1), persist_test::initial_raft_state());
    std::unique_ptr<multistore_ptr_t> multistore;
    persistence->make_multistore(TABLE, &multistore, never(), &perfmons);
    multistore.reset();
  });
  // Read only after the run has ended and the stores are closed, so this is the file's final
  // content.
  const std::string before = file_bytes(dir.path() + "/" + name);
  ASSERT_FALSE(before.empty());

  for (const int error : {EACCES, EIO}) {
    SCOPED_TRACE(error);
    // The failing file layer is installed in a child, so it affects neither this process nor the
    // next error number. The child reports through its output and exit code, which are checked
    // below.
    const test_support::child_result_t result = test_support::run_in_child([&] {
      test_support::power_cut_plan_t plan;
      // Only opening the table's data file fails, with the error of this pass. Other calls get 0,
      // so the metadata file still opens and make_multistore is reached.
      plan.fail_with = [&](const test_support::file_call_info_t &call) {
        return call.call == test_support::file_call_t::open && call.path == name ? error : 0;
      };
      // Installed before the persistence object is built, so that it is in place for every open in
      // this run.
      test_support::install_power_cut_layer(dir.path(), plan);
      with_persistence(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *,
                                              real_table_persistence_interface_t *persistence) {
        perfmon_collection_t perfmons;
        std::unique_ptr<multistore_ptr_t> multistore;
        // Either outcome prints one line. If the open succeeded, "opened" would fail the
        // comparison with the expected message.
        try {
          persistence->make_multistore(TABLE, &multistore, never(), &perfmons);
          printf("opened\n");
        } catch (const table_file_exc_t &e) {
          printf("%s\n", e.what());
        }
      });
    });
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.err;
    // The message must name the table, the full path and the system's text for the error, so a
    // different cause gives a different line.
    EXPECT_EQ("Table " + name + ": cannot open its data file " + dir.path() + "/" + name + ": " +
                  errno_string(error) + "\n",
              result.out);
    // An empty or newly formatted file in the old one's place would differ from the bytes read
    // before.
    EXPECT_EQ(before, file_bytes(dir.path() + "/" + name));
  }
}

TEST(RealTablePersistenceTest, ATableSpreadsOverTheLeastUsedThreads) {
  test_support::temp_dir_t dir;
  with_persistence(
      dir.path(), true,
      [&](serializer_test::disk_env_t *, metadata_file_t *, real_table_persistence_interface_t *persistence) {
        perfmon_collection_t perfmons;
        std::unique_ptr<multistore_ptr_t> multistore;
        persistence->make_multistore(TABLE, &multistore, never(), &perfmons);
        // The serializer's thread is asked of the concrete type, hence the cast from the interface
        // pointer.
        real_multistore_ptr_t *real = static_cast<real_multistore_ptr_t *>(multistore.get());
        EXPECT_EQ(0, real->serializer_thread());
        std::vector<threadnum_t> store_threads;
        // With four threads and eight stores, each thread ends up with two. Thread 0 already
        // carries the serializer, so the first store goes to thread 1.
        for (size_t i = 0; i < multistore_ptr_t::CPU_SHARDING_FACTOR; ++i) {
          store_threads.push_back(multistore->get_shard_store(i)->home_thread());
        }
        // The stores take every thread once before any twice, the home's thread last, as it counts as many uses.
        EXPECT_EQ((std::vector<threadnum_t>{1, 2, 3, 0, 1, 2, 3, 0}), store_threads);
        persistence->drop_multistore(TABLE, &multistore);
      },
      4);
}

}  // namespace table_interface_test
}  // namespace

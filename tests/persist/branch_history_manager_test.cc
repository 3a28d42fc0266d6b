// A table's branch history in the metadata file: its keys and bytes, creation, import and collection read back
// after reopening as the in-memory model has them, the edge cases of import and collection, and the erasure of one
// table's branches.

#include "persist/branch_history_manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/archive/test_streams.hpp"
#include "persist/persist_test_env.hpp"
#include "persist/table_record_ops.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace branch_history_manager_test {

using persist_test::certificate_of;
using persist_test::never;
using persist_test::stored_records;

// Checks a table's branch history both in a live manager and in the records of the metadata file.
// Managers are loaded through a short read transaction, changed, and then compared with the raw
// "branch/" records, with a freshly loaded manager or with an in-memory model. A second table
// shares the file, so that changes leaking from one table to the other show up.
const uuid_u TABLE = branch_test::branch(0xa1);
const uuid_u OTHER_TABLE = branch_test::branch(0xb2);

// The read transaction serves the constructor and ends on return, so it is no longer open when the
// caller changes the manager or starts a write transaction. The manager is given the file pointer
// too, so callers here use it only while the file is open.
std::unique_ptr<real_branch_history_manager_t> load(metadata_file_t *file, const uuid_u &table) {
  metadata_file_t::read_txn_t txn(file, never());
  return std::make_unique<real_branch_history_manager_t>(table, file, &txn, never());
}

TEST(RealBranchHistoryManagerTest, BranchRecordsHaveTheirKeysAndBytes) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    auto manager = load(file, TABLE);
    manager->create_branch(branch_test::branch(0x05), certificate_of(9));
    const auto records = stored_records(file, "branch/");
    ASSERT_EQ(1u, records.size());
    const std::string suffix = uuid_to_str(TABLE) + "/" + uuid_to_str(branch_test::branch(0x05));
    EXPECT_EQ(suffix, records.begin()->first);
    // The prefix takes 7 characters, each uuid 36 and the slash between them 1: 7 + 36 + 1 + 36 =
    // 80.
    EXPECT_EQ(80u, std::string("branch/").size() + suffix.size());
    EXPECT_EQ(archive_test::serialized(certificate_of(9)), records.begin()->second);
  });
}

// After every change, a manager loaded from the reopened file knows what the model knows.
TEST(RealBranchHistoryManagerTest, EveryChangeIsReadBackAfterReopening) {
  test_support::temp_dir_t dir;
  persist_test::model_branch_history_t model;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    // The first opening creates the file and gives the other table one branch, which must outlast
    // all the later changes to TABLE.
    load(file, OTHER_TABLE)->create_branch(branch_test::branch(0x99), certificate_of(1));
  });
  for (uint64_t n = 0; n < 30; ++n) {
    SCOPED_TRACE(n);
    persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
      auto manager = load(file, TABLE);
      // This comparison comes before the change, so it tests what the previous step left in the
      // file; the one after the change tests the live manager.
      ASSERT_EQ(model.history, persist_test::known_branches(*manager));
      persist_test::apply_branch_op(manager.get(), n);
      // The model gets the same n as the manager, so both go through the same sequence of changes.
      persist_test::apply_branch_op(&model, n);
      ASSERT_EQ(model.history, persist_test::known_branches(*manager));
    });
  }
  // Had the steps left no branches, the final comparison would pass on two empty histories.
  EXPECT_FALSE(model.history.branches.empty());
  persist_test::with_metadata_file(dir.path(), false, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    // The change of the last step has not yet been read back by the loop, so one more reopening is
    // needed.
    EXPECT_EQ(model.history, persist_test::known_branches(*load(file, TABLE)));
    EXPECT_EQ(1u, persist_test::known_branches(*load(file, OTHER_TABLE)).branches.size());
  });
}

TEST(RealBranchHistoryManagerTest, ImportAndCollectionEdgeCases) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    auto manager = load(file, TABLE);
    std::set<branch_id_t> ids = {branch_test::branch(0x77)};
    manager->prepare_branch_gc(&ids);
    // With no branches in the manager, the set comes back empty even though it went in holding an
    // id.
    EXPECT_TRUE(ids.empty());

    manager->create_branch(branch_test::branch(0x01), certificate_of(1));
    manager->create_branch(branch_test::branch(0x02), certificate_of(2));
    const auto before = stored_records(file, "branch/");

    // Known branches are skipped, whatever their certificate says.
    branch_history_t known;
    // The certificate differs from the stored one, so an overwrite would show in the file's
    // records and in get_branch.
    known.branches[branch_test::branch(0x01)] = certificate_of(100);
    manager->import_branch_history(known);
    EXPECT_EQ(before, stored_records(file, "branch/"));
    EXPECT_EQ(certificate_of(1), manager->get_branch(branch_test::branch(0x01)));

    // Unknown ids in a collection are ignored.
    manager->perform_branch_gc({branch_test::branch(0x01), branch_test::branch(0x03)});
    EXPECT_FALSE(manager->is_branch_known(branch_test::branch(0x01)));
    EXPECT_THROW(manager->get_branch(branch_test::branch(0x01)), missing_branch_exc_t);
    // Two branches were created and one was collected, so a single record is left.
    EXPECT_EQ(1u, stored_records(file, "branch/").size());
    // Loading a new manager makes the surviving branch come from the file and not from the first
    // manager's memory.
    EXPECT_EQ(certificate_of(2), load(file, TABLE)->get_branch(branch_test::branch(0x02)));
  });
}

TEST(RealBranchHistoryManagerTest, EraseBranchesRemovesTheTablesRecordsOnly) {
  test_support::temp_dir_t dir;
  persist_test::with_metadata_file(dir.path(), true, [&](serializer_test::disk_env_t *, metadata_file_t *file) {
    {
      // A table without branches: nothing to erase.
      metadata_file_t::write_txn_t txn(file, never());
      // The braces end this write transaction before the managers below open transactions of their
      // own.
      real_branch_history_manager_t::erase_branches(&txn, TABLE);
    }
    for (const uuid_u &table : {TABLE, OTHER_TABLE}) {
      auto manager = load(file, table);
      // Both tables use the same three branch ids, so only the table part of the key tells their
      // records apart.
      for (uint8_t b = 1; b <= 3; ++b) manager->create_branch(branch_test::branch(b), certificate_of(b));
    }
    {
      metadata_file_t::write_txn_t txn(file, never());
      real_branch_history_manager_t::erase_branches(&txn, TABLE);
    }
    // The erasure is a static call on a transaction and updates no manager object, so the result
    // is read through newly loaded ones.
    EXPECT_TRUE(persist_test::known_branches(*load(file, TABLE)).branches.empty());
    EXPECT_EQ(3u, persist_test::known_branches(*load(file, OTHER_TABLE)).branches.size());
  });
}

}  // namespace branch_history_manager_test
}  // namespace

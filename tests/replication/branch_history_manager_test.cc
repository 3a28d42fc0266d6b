// A server's writable branch history, used through its interface as the replication code uses it: recording a
// branch, importing a history that repeats a known branch with another certificate, exporting from it, and
// collecting branches with unknown ones in the set.

#include "replication/branch_history_manager.hpp"

#include <gtest/gtest.h>

#include <set>

#include "replication/replication_fixture.hpp"
#include "replication/test_branches.hpp"

namespace {
namespace branch_history_manager_test {

using branch_test::branch;
using branch_test::v;

branch_birth_certificate_t born_from(const version_t &parent) {
  branch_birth_certificate_t c;
  c.initial_timestamp = parent.timestamp;
  c.origin = region_map_t<version_t>(region_t::universe(), parent);
  return c;
}

TEST(BranchHistoryManagerTest, RecordImportExportCollect) {
  replication_test::memory_branch_history_manager_t memory;
  branch_history_manager_t &manager = memory;
  EXPECT_EQ(manager.home_thread(), get_thread_id());

  manager.create_branch(branch(0x01), born_from(version_t::zero()));
  manager.create_branch(branch(0x02), born_from(v(0x01, 4)));

  // 0x02 again, with another certificate, and 0x03 born from it: only 0x03 is new.
  branch_history_t incoming;
  incoming.branches[branch(0x02)] = born_from(v(0x01, 9));
  incoming.branches[branch(0x03)] = born_from(v(0x02, 6));
  manager.import_branch_history(incoming);
  EXPECT_EQ(manager.get_branch(branch(0x02)), born_from(v(0x01, 4)));
  EXPECT_EQ(manager.get_branch(branch(0x03)), born_from(v(0x02, 6)));
  EXPECT_THROW(manager.get_branch(branch(0x04)), missing_branch_exc_t);

  branch_history_t exported;
  manager.export_branch_history(branch(0x03), &exported);
  EXPECT_EQ(exported, memory.history);

  std::set<branch_id_t> known = {branch(0x09)};
  manager.prepare_branch_gc(&known);
  EXPECT_EQ(known, (std::set<branch_id_t>{branch(0x01), branch(0x02), branch(0x03)}));
  known.erase(branch(0x03));
  known.insert(branch(0x09));
  manager.perform_branch_gc(known);
  EXPECT_FALSE(manager.is_branch_known(branch(0x01)));
  EXPECT_FALSE(manager.is_branch_known(branch(0x02)));
  EXPECT_TRUE(manager.is_branch_known(branch(0x03)));
  // The export of what is left ends at the forgotten parent.
  branch_history_t rest;
  manager.export_branch_history(branch(0x03), &rest);
  EXPECT_EQ(rest.branches.size(), 1u);
}

}  // namespace branch_history_manager_test
}  // namespace

// Tests of the erase execution on a real store: it wipes its region with hard durability and the 24-byte zero
// version, also where the store holds nothing of it, keeps the rows outside, and enables garbage collection with the
// nil branch exactly once, also when it is destroyed before its wipe has started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/executor/erase_execution.hpp"
#include "contract/executor/executor_test_util.hpp"
#include "core/concurrency/wait_any.hpp"
#include "support/expect_stop.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace erase_execution_test {

using executor_test::row_exists;

using shard_store_test::store_env_t;

// An erase execution uses nothing of its context.
execution_t::context_t erase_context() {
  execution_t::context_t context{};
  context.server_id = server_id_t::from_uuid(nil_uuid());
  return context;
}

// The params of one execution over a region of the recorder's store, recording the enable_gc calls.
class recording_params_t : public execution_t::params_t {
 public:
  recording_params_t(store_view_t *store, const region_t &region) : subview_(store, region) {}
  perfmon_collection_t *perfmon_parent() override { return nullptr; }
  const std::string &perfmon_name() override { return name_; }
  store_view_t *get_store() override { return &subview_; }
  void send_ack(const contract_id_t &, const contract_ack_t &) override { ++acks; }
  void enable_gc(const branch_id_t &branch) override { gc_branches.push_back(branch); }

  int acks = 0;
  std::vector<branch_id_t> gc_branches;

 private:
  store_subview_t subview_;
  const std::string name_ = "erase-1";
};

region_t keys_between(const std::string &from, const std::string &to) {
  return region_t(key_range_t(key_range_t::closed, shard_store_test::row_key(from), key_range_t::open,
                              shard_store_test::row_key(to)));
}

TEST(EraseExecutionTest, WipesItsRegionAndEnablesCollectionWithTheNilBranch) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    for (const char *key : {"a", "b", "c", "x", "y"}) {
      write_response_t response;
      s.write(shard_store_test::point_write(key, 1), &response);
    }
    executor_test::wipe_recorder_t recorder(s.store());
    const execution_t::context_t context = erase_context();
    struct case_t {
      const char *what;
      region_t region;
    };
    // Rows in the region; a region that holds no row.
    size_t wipes = 0;
    for (const case_t &c : {case_t{"rows", keys_between("a", "d")}, case_t{"no rows", keys_between("m", "p")}}) {
      recording_params_t params(&recorder, c.region);
      {
        erase_execution_t erase(&context, &params, nil_uuid(), table_raft_state_t());
        const std::vector<std::string> lines = recorder.wait_for(++wipes);
        EXPECT_EQ(executor_test::region_text(c.region) + " durability 2 " + std::string(48, '0'), lines.back())
            << c.what;
        erase.update_contract(nil_uuid(), table_raft_state_t());
      }
      EXPECT_EQ(std::vector<branch_id_t>{nil_uuid()}, params.gc_branches) << c.what;
      EXPECT_EQ(0, params.acks) << c.what;
      std::string versions;
      s.read_metainfo(c.region).visit([&](const region_t &, const binary_blob_t &b) {
        versions += b == binary_blob_t(std::string(24, '\0').data(), 24) ? "zero;" : "other;";
      });
      EXPECT_EQ("zero;", versions) << c.what;
    }
    for (const char *key : {"a", "b", "c"}) EXPECT_FALSE(row_exists(&s, key)) << key;
    for (const char *key : {"x", "y"}) EXPECT_TRUE(row_exists(&s, key)) << key;
  });
}

TEST(EraseExecutionTest, DestroyedDuringItsWipeItInterruptsItAndStillEnablesCollection) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    // The execution runs on another thread than the store's, and the wipe on the store's.
    const threadnum_t store_thread = get_thread_id();
    const threadnum_t executor_thread = (store_thread + 1) % get_num_db_threads();
    ASSERT_NE(store_thread, executor_thread);
    executor_test::endless_wipe_t view(s.store(), executor_thread);
    EXPECT_EQ(store_thread, view.home_thread());
    {
      on_thread_t on_executor_thread(executor_thread);
      const execution_t::context_t context = erase_context();
      recording_params_t params(&view, keys_between("a", "z"));
      {
        erase_execution_t erase(&context, &params, nil_uuid(), table_raft_state_t());
        signal_timer_t timeout(10000);
        wait_any_t begun_or_timeout(&view.begun, &timeout);
        begun_or_timeout.wait_lazily_unordered();
        ASSERT_TRUE(view.begun.is_pulsed());
        EXPECT_TRUE(params.gc_branches.empty());
      }
      EXPECT_TRUE(view.interrupted);
      EXPECT_EQ(std::vector<branch_id_t>{nil_uuid()}, params.gc_branches);
    }
  }, 2);
}

TEST(EraseExecutionTest, DestroyedBeforeItsWipeStartsItStillEnablesCollectionBeforeTheDestructorReturns) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    const execution_t::context_t context = erase_context();
    recording_params_t params(s.store(), keys_between("a", "z"));
    { erase_execution_t erase(&context, &params, nil_uuid(), table_raft_state_t()); }
    EXPECT_EQ(std::vector<branch_id_t>{nil_uuid()}, params.gc_branches);
  });
}

TEST(StoreSubviewTest, DroppingAChangefeedServerOfAnotherRegionIsABrokenInvariant) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    store_subview_t view(s.store(), keys_between("a", "m"));
    // Its own region is passed on; the store has no changefeed server there.
    view.drop_changefeed_server(keys_between("a", "m"));
  });
  EXPECT_TRUE(test_support::stops_with(
      [] {
        serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
          store_env_t s(env);
          store_subview_t view(s.store(), keys_between("a", "m"));
          view.drop_changefeed_server(keys_between("a", "n"));
        });
      },
      "Guarantee failed: [get_region() == shard_region]"));
}

}  // namespace erase_execution_test
}  // namespace

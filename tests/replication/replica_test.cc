// Tests of the replica on a real store: writes applied in timestamp order however they arrive, with the store's
// metainfo at the version of the last one; reads that wait for the writes they must see; dummy operations that
// bypass all order; writes out of turn refused without touching the store; and answers to synchronisation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "replication/replica.hpp"
#include "replication/replication_fixture.hpp"
#include "runtime/coroutines.hpp"

namespace {
namespace replica_test {

using namespace replication_test;
using shard_store_test::point_write;
using shard_store_test::row;
using shard_store_test::yield_until;

// Writes v = timestamp into row "k" as the write of that timestamp; counts the writes that have returned.
void spawn_write(replica_t *replica, uint64_t timestamp, int *returned, const signal_t *interruptor) {
  coro_t::spawn_sometime([=] {
    write_response_t response;
    replica->perform_write(point_write("k", static_cast<double>(timestamp)), state_timestamp_t{timestamp},
                           order_token_t(), write_durability_t::soft, interruptor, &response);
    ++*returned;
  });
}

TEST(ReplicaTest, WritesApplyInTimestampOrderWhateverOrderTheyArriveIn) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    const std::vector<std::vector<uint64_t>> arrivals = {{101, 102, 103}, {103, 101, 102}, {102, 103, 101}};
    for (const std::vector<uint64_t> &order : arrivals) {
      replication_env_t env(disk);
      const branch_id_t branch = env.start_branch(100);
      replica_t replica(&env.manager, env.store.store(), &env.history, branch, state_timestamp_t{100});
      cond_t never;
      int returned = 0;
      for (uint64_t ts : order) spawn_write(&replica, ts, &returned, &never);
      ASSERT_TRUE(yield_until([&] { return returned == 3; }));
      // The last write applied is the one of 103.
      EXPECT_EQ(row("k", 103), env.stored("k"));
      EXPECT_EQ(version_metainfo(region_t::universe(), version_t(branch, state_timestamp_t{103})), env.metainfo());
    }
  });
}

TEST(ReplicaTest, AReadWaitsForEveryWriteUpToItsTimestampAndADummyReadForNone) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    const branch_id_t branch = generate_uuid();
    replica_t replica(&env.manager, env.store.store(), &env.history, branch, state_timestamp_t{100});
    cond_t never;
    read_t read = shard_store_test::point_read("k");
    {
      // Nothing to wait for at the construction timestamp.
      read_response_t response;
      replica.perform_read(read, state_timestamp_t{100}, &never, &response);
      EXPECT_EQ(ql::datum_t::null(), std::get<point_read_response_t>(response.response).data);
    }
    bool read_done = false;
    ql::datum_t seen;
    coro_t::spawn_sometime([&] {
      read_response_t response;
      replica.perform_read(read, state_timestamp_t{102}, &never, &response);
      seen = std::get<point_read_response_t>(response.response).data;
      read_done = true;
    });
    int returned = 0;
    spawn_write(&replica, 102, &returned, &never);
    // 102 waits for 101, and the read for both.
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_FALSE(read_done);
    EXPECT_EQ(0, returned);
    {
      read_response_t response;
      replica.perform_read(read_t(dummy_read_t(), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE),
                           state_timestamp_t{1000}, &never, &response);
      EXPECT_TRUE(std::holds_alternative<dummy_read_response_t>(response.response));
      EXPECT_EQ(1u, response.shard_count);
      write_response_t write_response;
      replica.perform_dummy_write(&never, &write_response);
      EXPECT_TRUE(std::holds_alternative<dummy_write_response_t>(write_response.response));
    }
    spawn_write(&replica, 101, &returned, &never);
    ASSERT_TRUE(yield_until([&] { return read_done; }));
    EXPECT_EQ(2, returned);
    EXPECT_EQ(row("k", 102), seen);
  });
}

TEST(ReplicaTest, AWriteOutOfTurnIsRefusedAndLeavesTheStoreAsItWas) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    const branch_id_t branch = env.start_branch(100);
    replica_t replica(&env.manager, env.store.store(), &env.history, branch, state_timestamp_t{100});
    cond_t never;
    int returned = 0;
    spawn_write(&replica, 101, &returned, &never);
    ASSERT_TRUE(yield_until([&] { return returned == 1; }));
    const region_map_t<binary_blob_t> at_101 = version_metainfo(region_t::universe(), version_t(branch, {101}));
    // Applied already, the construction point, before it, and the timestamp no write carries.
    for (uint64_t ts : {101, 100, 7, 0}) {
      SCOPED_TRACE(ts);
      write_response_t response;
      EXPECT_THROW(replica.perform_write(point_write("k", -1), state_timestamp_t{ts}, order_token_t(),
                                         write_durability_t::soft, &never, &response),
                   write_out_of_turn_exc_t);
      EXPECT_EQ(row("k", 101), env.stored("k"));
      EXPECT_EQ(at_101, env.metainfo());
    }
    // Two writes of one timestamp waiting for the same turn: the first takes it, the second is refused.
    std::vector<std::string> outcomes;
    for (double v : {1.0, 2.0}) {
      coro_t::spawn_sometime([&, v] {
        write_response_t response;
        try {
          replica.perform_write(point_write("k", v), state_timestamp_t{103}, order_token_t(), write_durability_t::soft,
                                &never, &response);
          outcomes.push_back("applied " + std::to_string(static_cast<int>(v)));
        } catch (const write_out_of_turn_exc_t &) {
          outcomes.push_back("refused " + std::to_string(static_cast<int>(v)));
        }
      });
    }
    spawn_write(&replica, 102, &returned, &never);
    ASSERT_TRUE(yield_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"applied 1", "refused 2"}), outcomes);
    EXPECT_EQ(row("k", 1), env.stored("k"));
    // The replica goes on: the next timestamp is applied.
    spawn_write(&replica, 104, &returned, &never);
    ASSERT_TRUE(yield_until([&] { return returned == 3; }));
    EXPECT_EQ(version_metainfo(region_t::universe(), version_t(branch, {104})), env.metainfo());
  });
}

TEST(ReplicaTest, ASynchronizeRequestIsAnsweredOnceItsWriteIsApplied) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    replica_t replica(&env.manager, env.store.store(), &env.history, generate_uuid(), state_timestamp_t{100});
    int answers_100 = 0, answers_101 = 0;
    mailbox_t<void()> reply_100(&env.manager, [&](const signal_t *) { ++answers_100; });
    mailbox_t<void()> reply_101(&env.manager, [&](const signal_t *) { ++answers_101; });
    send_mailbox(&env.manager, replica.get_synchronize_mailbox_address(), state_timestamp_t{100},
                 reply_100.get_address());
    send_mailbox(&env.manager, replica.get_synchronize_mailbox_address(), state_timestamp_t{101},
                 reply_101.get_address());
    ASSERT_TRUE(yield_until([&] { return answers_100 == 1; }));
    for (int i = 0; i < 100; ++i) coro_t::yield();
    EXPECT_EQ(0, answers_101);
    cond_t never;
    int returned = 0;
    spawn_write(&replica, 101, &returned, &never);
    ASSERT_TRUE(yield_until([&] { return answers_101 == 1; }));
  });
}

}  // namespace replica_test
}  // namespace

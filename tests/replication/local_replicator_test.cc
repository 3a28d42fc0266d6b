// Tests of the local replicator on a real store under a primary dispatcher: the move of the store onto the new
// branch, writes that reach the store with their versions and are acknowledged under the own server id, reads that
// see every acknowledged write, a secondary that falls behind without holding anyone up, and destruction, which
// interrupts the deliveries in progress and waits for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "replication/dispatch_test_support.hpp"
#include "replication/local_replicator.hpp"
#include "replication/recording_store.hpp"
#include "replication/replication_fixture.hpp"

namespace {
namespace local_replicator_test {

using namespace replication_test;
using dispatch_test::fake_dispatchee_t;
using dispatch_test::recording_callback_t;
using shard_store_test::point_read;
using shard_store_test::point_write;
using shard_store_test::row;
using shard_store_test::yield_until;

// The metainfo of a store that is wholly at one version. Comparing it for equality also checks
// that no part of the region was left at another version.
region_map_t<binary_blob_t> at(const branch_id_t &branch, uint64_t timestamp) {
  return version_metainfo(region_t::universe(), version_t(branch, state_timestamp_t{timestamp}));
}

// A dispatcher on a store at the zero version, with its local replicator.
struct primary_t {
  // The members are built in the order of their declaration, and the replicator takes pointers to
  // the dispatcher and to never, so it must stay last. It is then also destroyed first, while both
  // still exist.
  explicit primary_t(replication_env_t *env)
      : dispatcher(&stats, region_map_t<version_t>(region_t::universe(), version_t::zero())),
        local(std::make_unique<local_replicator_t>(&env->manager, env->node.server_id, &dispatcher,
                                                   env->store.store(), &env->history, &never)) {}

  perfmon_collection_t stats;
  cond_t never;
  primary_dispatcher_t dispatcher;
  // Held by pointer so that a test can destroy the replicator early and go on using the
  // dispatcher.
  std::unique_ptr<local_replicator_t> local;
};

// The read gets a fifo source and sink of its own, so it is the first in its order and waits for
// no other read. A response of another type than a point read's makes std::get throw, which fails
// the test.
ql::datum_t read_through(primary_dispatcher_t *d, const std::string &id) {
  fifo_enforcer_source_t source;
  fifo_enforcer_sink_t sink;
  fifo_enforcer_sink_t::exit_read_t exit(&sink, source.enter_read());
  cond_t never;
  read_response_t response;
  d->read(point_read(id), &exit, order_token_t(), &never, &response);
  return std::get<point_read_response_t>(response.response).data;
}

TEST(LocalReplicatorTest, TheStoreMovesOntoTheNewBranchWhichTheHistoryRecords) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    // Two halves of the hash range at versions of two older branches.
    const region_t right(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, key_range_t::universe());
    const version_t left_version(generate_uuid(), state_timestamp_t{41});
    const version_t right_version(generate_uuid(), state_timestamp_t{17});
    region_map_t<version_t> base(region_t::universe(), left_version);
    base.update(right, right_version);
    region_map_t<binary_blob_t> old_metainfo = version_metainfo(region_t::universe(), left_version);
    old_metainfo.update(right, version_to_blob(right_version));
    // The store has to stand at the same versions as the dispatcher's base before the replicator
    // is built on it.
    env.store.write_metainfo(old_metainfo);
    ASSERT_EQ(old_metainfo, env.metainfo());

    perfmon_collection_t stats;
    primary_dispatcher_t dispatcher(&stats, base);
    cond_t never;
    local_replicator_t local(&env.manager, env.node.server_id, &dispatcher, env.store.store(), &env.history, &never);
    // The new branch starts at the later of the two timestamps, 41, and the right half moves there
    // too although it stood at 17. The old pair of versions survives only in the origin of the
    // birth certificate, checked below.
    EXPECT_EQ(at(dispatcher.get_branch_id(), 41), env.metainfo());
    ASSERT_TRUE(env.history.is_branch_known(dispatcher.get_branch_id()));
    const branch_birth_certificate_t recorded = env.history.get_branch(dispatcher.get_branch_id());
    EXPECT_EQ(41u, recorded.initial_timestamp.num);
    EXPECT_EQ(base, recorded.origin);
    EXPECT_EQ(std::set<server_id_t>{env.node.server_id}, dispatcher.get_ready_servers()->get());
  });
}

TEST(LocalReplicatorTest, WritesReachTheStoreWithTheirVersionsAndReadsSeeEachAcknowledgedOne) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    primary_t primary(&env);
    primary_dispatcher_t &dispatcher = primary.dispatcher;
    struct step_t {
      write_t write;
      const char *id;
      double stored_v;  // -1: no row
      uint64_t version;
    };
    // The steps share one store and one dispatcher, so their order matters. The dummy write takes
    // no timestamp: the version stays 2 after it, and the next write gets 3.
    const step_t steps[] = {
        {point_write("a", 1), "a", 1, 1},
        {point_write("b", 2), "b", 2, 2},
        {dispatch_test::dummy_write(), "b", 2, 2},
        {point_write("a", 3), "a", 3, 3},
        {shard_store_test::point_delete("a"), "a", -1, 4},
    };
    for (const step_t &step : steps) {
      recording_callback_t cb;
      dispatcher.spawn_write(step.write, order_token_t(), &cb);
      // The write is carried out by coroutines, so the store may be inspected only once the
      // callback has finished.
      ASSERT_TRUE(yield_until([&] { return cb.finished == 1; }));
      EXPECT_EQ(std::vector<server_id_t>{env.node.server_id}, cb.acks);
      EXPECT_EQ(at(dispatcher.get_branch_id(), step.version), env.metainfo());
      EXPECT_EQ(step.stored_v < 0 ? ql::datum_t::null() : row(step.id, step.stored_v),
                read_through(&dispatcher, step.id));
    }
  });
}

TEST(LocalReplicatorTest, ASecondaryThatFallsBehindHoldsUpNeitherTheLocalReplicaNorReads) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    primary_t primary(&env);
    primary_dispatcher_t &dispatcher = primary.dispatcher;
    fake_dispatchee_t secondary;
    // Set before the registration, so that no write can slip through to the secondary unheld.
    secondary.hold_writes = true;
    const server_id_t secondary_server = server_id_t::generate_server_id();
    state_timestamp_t first;
    // Declared after the secondary, so the registration ends while the dispatchee it points to
    // still exists.
    primary_dispatcher_t::dispatchee_registration_t reg(&dispatcher, &secondary, secondary_server, 1.0, &first);
    reg.set_ready();

    // The dispatcher holds a pointer to each callback until its write finishes. Allocating them
    // singly keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<recording_callback_t>> callbacks;
    for (int i = 1; i <= 5; ++i) {
      callbacks.push_back(std::make_unique<recording_callback_t>());
      dispatcher.spawn_write(point_write("k", i), order_token_t(), callbacks.back().get());
    }
    ASSERT_TRUE(yield_until([&] { return callbacks.back()->acks.size() == 1; }));
    for (const auto &cb : callbacks) EXPECT_EQ(std::vector<server_id_t>{env.node.server_id}, cb->acks);
    // The read has to be answered by the local replica: the fake one sets no point read response,
    // and it has yet to apply a single write.
    EXPECT_EQ(row("k", 5), read_through(&dispatcher, "k"));
    // All five deliveries wait at the secondary at once, so a later write is not kept back until
    // an earlier one is done.
    EXPECT_EQ(5, secondary.writes_waiting);

    // One pulse releases all five waiting writes, after which each callback has a second
    // acknowledgement, the secondary's.
    secondary.release_writes.pulse();
    ASSERT_TRUE(yield_until([&] { return callbacks.back()->finished == 1; }));
    for (const auto &cb : callbacks) {
      EXPECT_EQ(1, cb->finished);
      EXPECT_EQ(2u, cb->acks.size());
    }
  });
}

TEST(LocalReplicatorTest, DestructionInterruptsAndWaitsForEveryDelivery) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    primary_t primary(&env);
    primary_dispatcher_t &dispatcher = primary.dispatcher;
    std::vector<std::unique_ptr<recording_callback_t>> callbacks;
    // Each write stores its own number under the same key, and the dispatcher starts at zero, so
    // the write numbered i gets timestamp i. The final value of the key therefore names the last
    // write applied.
    for (int i = 1; i <= 100; ++i) {
      callbacks.push_back(std::make_unique<recording_callback_t>());
      dispatcher.spawn_write(point_write("k", i), order_token_t(), callbacks.back().get());
    }
    // Let a few deliveries get going, then leave while the rest are queued or running.
    ASSERT_TRUE(yield_until([&] { return !callbacks.front()->acks.empty(); }));
    // The callbacks are checked right after this without another wait, so each write must be
    // finished by the time the destructor returns, acknowledged or not.
    primary.local.reset();
    size_t acked = 0;
    for (const auto &cb : callbacks) {
      EXPECT_EQ(1, cb->finished);
      acked += cb->acks.size();
    }
    // Fewer acknowledgements than writes shows that the destruction cut some deliveries short
    // instead of letting the whole queue drain.
    EXPECT_LT(acked, callbacks.size());
    // The store holds exactly the writes up to the version it records, none after it.
    const region_map_t<binary_blob_t> metainfo = env.metainfo();
    uint64_t version = 0;
    // The metainfo can match one timestamp at most, and version stays 0 if it matches none. The
    // check below rejects that, because at least one write was acknowledged.
    for (uint64_t t = 1; t <= 100; ++t) {
      if (metainfo == at(dispatcher.get_branch_id(), t))
        version = t;
    }
    // A write may reach the store and be interrupted before its acknowledgement, so the version
    // may run ahead of the count but not behind it. With 3 acknowledgements and version 4, the key
    // must hold 4.
    ASSERT_GE(version, acked);
    EXPECT_EQ(row("k", static_cast<double>(version)), env.stored("k"));
  });
}

TEST(LocalReplicatorTest, AnInterruptedConstructionLeavesTheStoreAndTheDispatcherAlone) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    const branch_id_t old_branch = env.start_branch(9);
    perfmon_collection_t stats;
    primary_dispatcher_t dispatcher(&stats, region_map_t<version_t>(region_t::universe(), version_t(old_branch, {9})));
    cond_t interrupted;
    // Pulsed before the construction starts, so the constructor meets an interruptor that has
    // already fired.
    interrupted.pulse();
    EXPECT_THROW(local_replicator_t(&env.manager, env.node.server_id, &dispatcher, env.store.store(), &env.history,
                                    &interrupted),
                 interrupted_exc_t);
    EXPECT_EQ(at(old_branch, 9), env.metainfo());
    EXPECT_TRUE(dispatcher.get_ready_servers()->get().empty());
    // The branch was recorded before the store was touched, and stays recorded.
    EXPECT_TRUE(env.history.is_branch_known(dispatcher.get_branch_id()));
    // Nothing registered: a write finishes at once, unacknowledged.
    recording_callback_t cb;
    dispatcher.spawn_write(point_write("k", 1), order_token_t(), &cb);
    // Checked without yielding: with no dispatchee registered, the write must finish inside
    // spawn_write itself.
    EXPECT_EQ(1, cb.finished);
    EXPECT_TRUE(cb.acks.empty());
  });
}

TEST(LocalReplicatorTest, DurabilitiesReachTheStoreAndDestructionDropsTheChangefeedServer) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_env_t env(disk);
    // Wraps the real store and notes the durabilities and dropped changefeed regions passed to it.
    // It is declared before the replicator and so outlives it.
    recording_store_t store(env.store.store());
    perfmon_collection_t stats;
    primary_dispatcher_t dispatcher(&stats, region_map_t<version_t>(region_t::universe(), version_t::zero()));
    cond_t never;
    auto local = std::make_unique<local_replicator_t>(&env.manager, env.node.server_id, &dispatcher, &store,
                                                      &env.history, &never);
    // The move onto the new branch is made durable.
    EXPECT_EQ(std::vector<write_durability_t>{write_durability_t::hard}, store.metainfo_durabilities);

    struct case_t {
      durability_choice_t asked;
      write_durability_t callback_default;
      write_durability_t stored;
    };
    // An explicit choice wins over the callback's default, and only DEFAULT falls back to it. The
    // first two rows pair each choice with the opposite default, so a mix-up of the two would
    // show.
    const case_t cases[] = {
        {durability_choice_t::HARD, write_durability_t::soft, write_durability_t::hard},
        {durability_choice_t::SOFT, write_durability_t::hard, write_durability_t::soft},
        {durability_choice_t::DEFAULT, write_durability_t::hard, write_durability_t::hard},
    };
    // The store's list grows over all the writes, so the expected durabilities are gathered too
    // and compared once, in order.
    std::vector<write_durability_t> expected;
    for (const case_t &c : cases) {
      write_t w = point_write("k", 1);
      w.durability = c.asked;
      recording_callback_t cb(c.callback_default);
      dispatcher.spawn_write(w, order_token_t(), &cb);
      ASSERT_TRUE(yield_until([&] { return cb.finished == 1; }));
      expected.push_back(c.stored);
    }
    // A write it need not acknowledge is soft, whatever it asked for.
    write_t w = point_write("k", 2);
    w.durability = durability_choice_t::HARD;
    // Called on the replicator directly, since the dispatcher would ask it for an acknowledgement.
    // The three writes above took timestamps 1 to 3, so this one has to carry 4.
    local->perform_write_unacked(w, state_timestamp_t{4}, order_token_t(), &never);
    expected.push_back(write_durability_t::soft);
    EXPECT_EQ(expected, store.write_durabilities);
    EXPECT_EQ(row("k", 2), env.stored("k"));

    local.reset();
    // Exactly one drop is expected, and it covers the store's whole region.
    EXPECT_EQ(std::vector<region_t>{store.get_region()}, store.dropped_changefeed_regions);
  });
}

}  // namespace local_replicator_test
}  // namespace

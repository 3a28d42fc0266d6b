// Backfills between two servers over loopback mailboxes, from a real store into a real store under small memory
// limits and in several sessions: into an empty store, into a stale one that went its own way, and after a
// backfillee was interrupted mid-way. Afterwards both stores hold the same rows, index entries and versions; the
// progress record says the backfill is finished only once the whole region is.

#include <gtest/gtest.h>

#include <memory>

#include "replication/backfill_peers.hpp"
#include "replication/backfiller.hpp"

namespace {
namespace backfill_test_cases {

using namespace backfill_peers_test;

// Sessions of `chunks` chunks each until the store is full; how many sessions it took.
int backfill_in_sessions(backfillee_t *backfillee, int chunks, backfill_progress_tracker_t::progress_tracker_t *progress,
                         bool first_session_unfinished = false, const right_bound_t &start = right_bound_t(store_key_t())) {
  stopping_callback_t callback(chunks);
  callback.threshold = start;
  // A backfiller that broke off would leave the session waiting.
  signal_timer_t limit(rpc_test::wait_limit_ms);
  int sessions = 0;
  while (callback.threshold != right_bound_t()) {
    const right_bound_t before = callback.threshold;
    backfillee->run_session(&callback, callback.threshold, &limit);
    ++sessions;
    EXPECT_LT(before, callback.threshold);
    // A session stopped early that left keys to the right unapplied leaves the backfill unfinished.
    if (sessions == 1 && first_session_unfinished) {
      EXPECT_FALSE(progress->is_ready);
    }
  }
  EXPECT_TRUE(progress->is_ready);
  return sessions;
}

// A whole backfill from the backfiller into the target by a backfillee of b, in sessions of `chunks` chunks; the
// backfillee's estimate of the changes to bring.
uint64_t backfill_all(source_and_target_t *st, const backfill_config_t &config, int chunks,
                      backfill_progress_tracker_t::progress_tracker_t *progress) {
  cond_t never;
  backfillee_t backfillee(&st->servers.b.manager, &st->servers.b.history, st->target.store(),
                          st->backfiller->get_business_card(), config, progress, &never);
  backfill_in_sessions(&backfillee, chunks, progress);
  return backfillee.get_num_changes_estimate();
}

TEST(BackfillTest, AnEmptyStoreBecomesACopyInSeveralSessions) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    source_and_target_t st(disk, 3000);
    EXPECT_EQ(region_t::universe(), st.backfiller->get_business_card().region);
    backfill_progress_tracker_t::progress_tracker_t progress;
    cond_t never;
    {
      backfillee_t backfillee(&st.servers.b.manager, &st.servers.b.history, st.target.store(),
                              st.backfiller->get_business_card(), small_config(), &progress, &never);
      // Every change since the zero version, on the backfiller's side only.
      EXPECT_EQ(st.source.puts, backfillee.get_num_changes_estimate());
      // Under these limits at most a few chunks follow the one after which the callback asks to stop.
      EXPECT_GT(backfill_in_sessions(&backfillee, 5, &progress, true), 3);
    }
    EXPECT_TRUE(progress.is_ready);
    EXPECT_EQ(1.0, progress.progress);
    // The backfiller's branch is known here now.
    EXPECT_TRUE(st.servers.b.history.is_branch_known(st.source.branch));
    expect_same_contents(&st.source.env, &st.target);
    EXPECT_EQ(version_metainfo(region_t::universe(), st.source.version()), st.target.metainfo());
  });
}

// The target was a copy of the source at one version; then the source took more writes (changes, deletions, new
// rows) while the target took writes of its own on a branch born there.
TEST(BackfillTest, AStaleStoreThatWentItsOwnWayBecomesACopy) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    source_and_target_t st(disk, 2000);
    cond_t never;
    backfill_progress_tracker_t::progress_tracker_t first;
    backfill_all(&st, backfill_config_t(), 1000, &first);
    const version_t shared = st.source.version();

    for (int i = 100; i < 400; i += 3) st.source.put(i, row_doc(i, 5, 200));
    for (int i = 1000; i < 1100; ++i) st.source.put(i, ql::datum_t());
    for (int i = 2000; i < 2200; ++i) st.source.put(i, row_doc(i, 1, 50));
    st.source.commit_version();

    const branch_id_t own = generate_uuid();
    branch_birth_certificate_t birth;
    birth.initial_timestamp = shared.timestamp;
    birth.origin = region_map_t<version_t>(region_t::universe(), shared);
    st.servers.b.history.create_branch(own, birth);
    const uint64_t own_writes = 40;
    for (uint64_t i = 1; i <= own_writes; ++i) {
      const state_timestamp_t ts{shared.timestamp.num + i};
      write_t w = i % 2 == 0 ? shard_store_test::point_delete("k" + std::to_string(1500 + i))
                             : shard_store_test::point_write("own" + std::to_string(i), static_cast<double>(i));
      write_response_t response;
      write_token_t token;
      st.target.store()->take_write_token(&token);
      st.target.store()->write(version_metainfo(region_t::universe(), version_t(own, ts)), w, &response,
                            write_durability_t::soft, ts, order_token_t(), &token, &never);
    }

    backfill_progress_tracker_t::progress_tracker_t progress;
    // Both sides' changes since the version they share.
    EXPECT_EQ(st.source.puts - shared.timestamp.num + own_writes,
              backfill_all(&st, small_config(), 3, &progress));
    expect_same_contents(&st.source.env, &st.target);
  });
}

// Interrupted in the middle of a session, the backfillee is abandoned; what it committed stays, and a new one
// finishes the job.
TEST(BackfillTest, AnInterruptedBackfillResumesFromItsProgress) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    source_and_target_t st(disk, 3000);
    backfill_progress_tracker_t::progress_tracker_t progress;
    cond_t never;
    right_bound_t reached;
    {
      backfillee_t backfillee(&st.servers.b.manager, &st.servers.b.history, st.target.store(),
                              st.backfiller->get_business_card(), small_config(), &progress, &never);
      stopping_callback_t callback(1000000);
      cond_t interruptor;
      callback.pulse_at = 6;
      callback.interruptor = &interruptor;
      EXPECT_THROW(backfillee.run_session(&callback, right_bound_t(store_key_t()), &interruptor), interrupted_exc_t);
      reached = callback.threshold;
      // No further session on an abandoned backfillee.
      EXPECT_FALSE(progress.is_ready);
    }
    ASSERT_NE(right_bound_t(), reached);
    ASSERT_LT(right_bound_t(store_key_t()), reached);
    // Everything the callback was told of is in the store, at the source's version.
    const region_map_t<version_t> versions = to_version_map(st.target.metainfo());
    key_range_t done = key_range_t::universe();
    done.right = reached;
    versions.visit(region_t(done), [&](const region_t &, const version_t &v) { EXPECT_EQ(st.source.version(), v); });

    backfill_all(&st, small_config(), 4, &progress);
    expect_same_contents(&st.source.env, &st.target);
  });
}

// Two backfillees of one backfiller at the same time, each into a store of its own.
TEST(BackfillTest, OneBackfillerServesTwoBackfilleesAtOnce) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t servers;
    source_t source(disk, &servers.a.history, "source");
    fill(&source, 1500);
    store_env_t t1(disk, "t1"), t2(disk, "t2");
    make_empty_target(&t1);
    make_empty_target(&t2);
    backfiller_t backfiller(&servers.a.manager, &servers.a.history, source.env.store());
    cond_t never;
    backfill_progress_tracker_t::progress_tracker_t p1, p2;
    backfillee_t b1(&servers.b.manager, &servers.b.history, t1.store(), backfiller.get_business_card(),
                    small_config(), &p1, &never);
    backfillee_t b2(&servers.b.manager, &servers.b.history, t2.store(), backfiller.get_business_card(),
                    small_config(), &p2, &never);
    cond_t second_done;
    coro_t::spawn_sometime([&] {
      backfill_in_sessions(&b2, 2, &p2);
      second_done.pulse();
    });
    backfill_in_sessions(&b1, 3, &p1);
    rpc_test::wait_for(&second_done, "the second backfill");
    expect_same_contents(&source.env, &t1);
    expect_same_contents(&source.env, &t2);
  });
}

// A store that holds only the keys from one on is filled from a backfiller of the whole key space.
TEST(BackfillTest, AStoreOfPartOfTheKeysFromAWiderBackfiller) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    two_servers_t servers;
    source_t source(disk, &servers.a.history, "source");
    fill(&source, 2000);
    const region_t part(key_range_t(key_range_t::closed, row_key(1234), key_range_t::none, store_key_t()));
    store_env_t target(disk, "target", update_sindexes_t::LEAVE_ALONE, true, part);
    make_empty_target(&target);
    backfiller_t backfiller(&servers.a.manager, &servers.a.history, source.env.store());
    backfill_progress_tracker_t::progress_tracker_t progress;
    cond_t never;
    {
      backfillee_t backfillee(&servers.b.manager, &servers.b.history, target.store(), backfiller.get_business_card(),
                              small_config(), &progress, &never);
      backfill_in_sessions(&backfillee, 4, &progress, false, right_bound_t(part.inner.left));
    }
    std::map<std::string, std::string> expected;
    for (const auto &[key, doc] : source.env.primary_tree(true).docs) {
      if (part.inner.contains_key(store_key_t(key)))
        expected.emplace(key, doc);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, target.primary_tree(true).docs);
    EXPECT_EQ(target.expected_index(), target.index_tree("x"));
    EXPECT_EQ(region_map_t<version_t>(part, source.version()), to_version_map(target.metainfo()));
  });
}

}  // namespace backfill_test_cases
}  // namespace

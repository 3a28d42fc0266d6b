// Tests of the primary dispatcher over recording dispatchees: the timestamps of a new branch, the deliveries to
// ready and not-ready dispatchees with their durabilities and acknowledgements, the end of each write, the choice
// of a replica for reads, the ready-server set, and leaving with writes and reads in progress.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/thread_pool.hpp"
#include "replication/dispatch_test_support.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/concurrency/publisher.hpp"
#include "perfmon/core.hpp"
#include "perfmon/perfmon_test_util.hpp"
#include "support/expect_stop.hpp"

namespace {
namespace primary_dispatcher_test {

using namespace dispatch_test;

// Registers its dispatchee in the constructor, which also hands back the timestamp that dispatchee
// starts from, and takes it out again in the destructor. Tests that need the leaving at a chosen
// moment hold it in a unique_ptr and reset it.
typedef primary_dispatcher_t::dispatchee_registration_t registration_t;

// The tests share plain ints, bools and strings between coroutines without locks, which relies on
// the pool having one thread.
void in_pool(const std::function<void()> &fn) { run_in_thread_pool(fn, 1); }

// A read through the dispatcher with a turn that has already come.
void read_now(primary_dispatcher_t *d, const read_t &r, const signal_t *interruptor, read_response_t *out) {
  // Source and sink are new for each call, so the read token is the first one issued and no
  // earlier token can hold it back. The exit is declared last because it points at the sink and
  // must be destroyed before it.
  fifo_enforcer_source_t source;
  fifo_enforcer_sink_t sink;
  fifo_enforcer_sink_t::exit_read_t exit(&sink, source.enter_read());
  d->read(r, &exit, order_token_t(), interruptor, out);
}

// Checks that a branch starts at the greatest timestamp found in its base map, and that each sync
// write then takes the next number. With pieces 7 and 41 the branch starts at 41 and the writes
// get 42, 43 and 44.
TEST(PrimaryDispatcherTest, ANewBranchStartsAfterTheGreatestBaseTimestamp) {
  in_pool([] {
    struct case_t {
      std::vector<uint64_t> piece_timestamps;  // over the hash halves, left to right
      uint64_t initial;
    };
    // The mixed pair appears in both orders, so that taking just the first or just the last piece
    // would fail one of the rows.
    const case_t cases[] = {{{0}, 0}, {{41}, 41}, {{7, 41}, 41}, {{41, 7}, 41}};
    for (const case_t &c : cases) {
      region_map_t<version_t> base = base_at(c.piece_timestamps[0]);
      // A second timestamp overwrites the right half of the hash range, under a branch id of its
      // own.
      if (c.piece_timestamps.size() > 1)
        base.update(region_t(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, key_range_t::universe()),
                    version_t(generate_uuid(), state_timestamp_t{c.piece_timestamps[1]}));
      perfmon_collection_t stats;
      primary_dispatcher_t d(&stats, base);
      EXPECT_EQ(c.initial, d.get_branch_birth_certificate().initial_timestamp.num);
      EXPECT_EQ(base, d.get_branch_birth_certificate().origin);

      fake_dispatchee_t replica;
      state_timestamp_t first;
      registration_t reg(&d, &replica, server_id_t::generate_server_id(), 1.0, &first);
      // With no writes yet, a new dispatchee starts from the branch's initial timestamp, so the
      // first write it is sent is initial + 1.
      EXPECT_EQ(c.initial, first.num);
      reg.set_ready();
      recording_callback_t cb1, cb2, cb3, cb_dummy;
      d.spawn_write(sync_write(), order_token_t(), &cb1);
      d.spawn_write(sync_write(), order_token_t(), &cb2);
      d.spawn_write(sync_write(), order_token_t(), &cb3);
      d.spawn_write(dummy_write(), order_token_t(), &cb_dummy);
      // The dummy write and the third sync write have separate callbacks, so the end of one says
      // nothing about the other. Both are awaited before the deliveries are compared.
      ASSERT_TRUE(yield_until([&] { return cb_dummy.finished == 1 && cb3.finished == 1; }));
      const std::vector<delivery_t> expected = {
          {delivery_t::ACKED, state_timestamp_t{c.initial + 1}, write_durability_t::soft},
          {delivery_t::ACKED, state_timestamp_t{c.initial + 2}, write_durability_t::soft},
          {delivery_t::ACKED, state_timestamp_t{c.initial + 3}, write_durability_t::soft},
          {delivery_t::DUMMY, state_timestamp_t::zero(), std::nullopt}};
      EXPECT_EQ(expected, replica.deliveries);
      // A write registered now starts after the third: the dummy write took no timestamp of its own.
      fake_dispatchee_t late;
      registration_t late_reg(&d, &late, server_id_t::generate_server_id(), 1.0, &first);
      EXPECT_EQ(c.initial + 3, first.num);
    }
  });
}

// With nobody to deliver to, the write has nothing to wait for. The checks follow each spawn_write
// directly, with no yield_until, so they hold only if the callback is finished inside the call.
TEST(PrimaryDispatcherTest, AWriteWithoutDispatcheesFinishesBeforeSpawnReturns) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(5));
    recording_callback_t cb;
    d.spawn_write(sync_write(), order_token_t(), &cb);
    EXPECT_EQ(1, cb.finished);
    EXPECT_TRUE(cb.acks.empty());
    // Finished, the callback is free for the next write.
    d.spawn_write(sync_write(), order_token_t(), &cb);
    // The count goes from 1 to 2 because the callback adds up its finishes over both writes.
    EXPECT_EQ(2, cb.finished);
  });
}

// A durability named in the write wins, and then the callback must not even be asked for its
// default. A HARD write with a soft callback, for example, is delivered hard with default_asked at
// 0, while a DEFAULT write takes the callback's value and asks once.
TEST(PrimaryDispatcherTest, DurabilityOfTheWriteOrElseTheCallbacksDefault) {
  in_pool([] {
    struct case_t {
      durability_choice_t asked;
      write_durability_t callback_default;
      write_durability_t delivered;
      int default_asked;
    };
    const case_t cases[] = {
        {durability_choice_t::DEFAULT, write_durability_t::soft, write_durability_t::soft, 1},
        {durability_choice_t::DEFAULT, write_durability_t::hard, write_durability_t::hard, 1},
        {durability_choice_t::HARD, write_durability_t::soft, write_durability_t::hard, 0},
        {durability_choice_t::SOFT, write_durability_t::hard, write_durability_t::soft, 0},
    };
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    fake_dispatchee_t replica;
    state_timestamp_t first;
    registration_t reg(&d, &replica, server_id_t::generate_server_id(), 1.0, &first);
    // Readiness matters here: a dispatchee that is not ready is sent its writes without a
    // durability, so there would be nothing to compare.
    reg.set_ready();
    for (const case_t &c : cases) {
      // The callback is new for each row so that default_asked starts from 0. The replica is
      // shared by all rows, so its deliveries are cleared to make entry 0 belong to this row.
      recording_callback_t cb(c.callback_default);
      replica.deliveries.clear();
      d.spawn_write(sync_write(c.asked), order_token_t(), &cb);
      ASSERT_TRUE(yield_until([&] { return cb.finished == 1; }));
      ASSERT_EQ(1u, replica.deliveries.size());
      EXPECT_EQ(c.delivered, replica.deliveries[0].durability);
      EXPECT_EQ(c.default_asked, cb.default_asked);
    }
  });
}

// Follows one ready and one waiting dispatchee through three sync writes at 11, 12 and 13, with a
// dummy write after the first. The waiting one becomes ready while 12 is inside it and 13 is still
// queued, which separates readiness at spawn from readiness at delivery.
TEST(PrimaryDispatcherTest, OnlyReadyDispatcheesAcknowledgeAndReadinessCountsWhenTheDeliveryRuns) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(10));
    fake_dispatchee_t ready_one, waiting_one;
    const server_id_t ready_server = server_id_t::generate_server_id();
    const server_id_t waiting_server = server_id_t::generate_server_id();
    state_timestamp_t first;
    registration_t ready_reg(&d, &ready_one, ready_server, 2.0, &first);
    ready_reg.set_ready();
    registration_t waiting_reg(&d, &waiting_one, waiting_server, 1.0, &first);

    recording_callback_t cb_write, cb_dummy;
    d.spawn_write(sync_write(), order_token_t(), &cb_write);
    d.spawn_write(dummy_write(), order_token_t(), &cb_dummy);
    ASSERT_TRUE(yield_until([&] { return cb_write.finished == 1 && cb_dummy.finished == 1; }));
    EXPECT_EQ(std::vector<server_id_t>{ready_server}, cb_write.acks);
    // The base is 10, so this write has timestamp 11, the number expected in its response.
    EXPECT_EQ(11u, cb_write.responses.at(0).shard_count);
    EXPECT_EQ(std::vector<server_id_t>{ready_server}, cb_dummy.acks);
    EXPECT_TRUE(std::holds_alternative<dummy_write_response_t>(cb_dummy.responses.at(0).response));
    // The not-ready one got the write unacknowledged and never saw the dummy write.
    EXPECT_EQ((std::vector<delivery_t>{{delivery_t::UNACKED, state_timestamp_t{11}, std::nullopt}}),
              waiting_one.deliveries);

    // Readiness counts when the delivery runs: a write already inside the dispatchee when it becomes ready stays
    // unacknowledged there, one queued before set_ready but run after it is acknowledged.
    waiting_one.hold_writes = true;
    recording_callback_t cb_running;
    d.spawn_write(sync_write(), order_token_t(), &cb_running);
    // The write at 12 must have entered the dispatchee before set_ready, or it too could be
    // delivered as a ready one and acknowledged.
    ASSERT_TRUE(yield_until([&] { return waiting_one.writes_waiting == 1; }));
    recording_callback_t cb_queued;
    d.spawn_write(sync_write(), order_token_t(), &cb_queued);
    // Follows the spawn directly. A yield in between could let the delivery of 13 start while the
    // dispatchee is not ready yet, and it would then go unacknowledged.
    waiting_reg.set_ready();
    waiting_one.release_writes.pulse();
    ASSERT_TRUE(yield_until([&] { return cb_running.finished == 1 && cb_queued.finished == 1; }));
    EXPECT_EQ(std::vector<server_id_t>{ready_server}, cb_running.acks);
    EXPECT_EQ(2u, cb_queued.acks.size());
    for (const delivery_t &delivery : waiting_one.deliveries) {
      // The write at 11 was checked above. Of the other two, 12 was already running and stays
      // unacknowledged, and 13 ran after set_ready and is acknowledged.
      if (delivery.timestamp.num != 11) {
        EXPECT_EQ(delivery.timestamp.num == 12 ? delivery_t::UNACKED : delivery_t::ACKED, delivery.kind);
      }
    }
    // The writes at 11, 12 and 13 and nothing else: the dummy write has not been delivered here
    // late.
    EXPECT_EQ(3u, waiting_one.deliveries.size());
  });
}

// Ready replicas are compared first by the newest write they acknowledged, then by priority, then
// by their order in the map. A primary-only read leaves out the secondaries before any of that,
// and fails when no primary is left.
TEST(PrimaryDispatcherTest, AReadGoesToTheFreshestReadyReplicaAtTheAcknowledgedTimestamp) {
  in_pool([] {
    struct case_t {
      const char *name;
      double priority_a, priority_b;
      bool a_is_primary;
      bool b_acks_more;  // b acknowledges one more write than a
      bool primary_only;
      // A value of -2 stands for a full tie, where the winner depends on the addresses of the
      // registrations and is worked out after the read.
      int expected;      // 0: a, 1: b, -1: "No replicas are ready for reading."
    };
    const case_t cases[] = {
        {"fresher secondary wins", 2.0, 1.0, true, true, false, 1},
        {"tie: higher priority wins", 2.0, 1.0, true, false, false, 0},
        {"tie, priority order reversed", 1.0, 2.0, false, false, false, 1},
        {"exact equals: first in map order", 1.0, 1.0, false, false, false, -2},
        {"primary-only read ignores a fresher secondary", 2.0, 1.0, true, true, true, 0},
        {"primary-only read without a primary", 1.0, 1.0, false, false, true, -1},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.name);
      perfmon_collection_t stats;
      primary_dispatcher_t d(&stats, base_at(9));
      fake_dispatchee_t a(c.a_is_primary), b;
      state_timestamp_t first;
      // Held by pointer so that both can leave at the end of the row, before the callbacks
      // declared below go out of scope.
      auto reg_a = std::make_unique<registration_t>(&d, &a, server_id_t::generate_server_id(), c.priority_a, &first);
      auto reg_b = std::make_unique<registration_t>(&d, &b, server_id_t::generate_server_id(), c.priority_b, &first);
      reg_a->set_ready();
      reg_b->set_ready();
      recording_callback_t cb1, cb2;
      d.spawn_write(sync_write(), order_token_t(), &cb1);
      // Both replicas have acknowledged timestamp 10 from here on, so without a further write they
      // are equally fresh.
      ASSERT_TRUE(yield_until([&] { return cb1.finished == 1; }));
      if (c.b_acks_more) {
        // Holding a now leaves the second write stuck inside it while b acknowledges, so a stays
        // at 10 and b is at 11.
        a.hold_writes = true;
        d.spawn_write(sync_write(), order_token_t(), &cb2);
        // Waits for the one acknowledgement from b, not for the end of the write, which cannot
        // come while a holds it.
        ASSERT_TRUE(yield_until([&] { return cb2.acks.size() == 1 && a.writes_waiting == 1; }));
      }
      cond_t never;
      read_response_t response;
      if (c.expected == -1) {
        try {
          read_now(&d, c.primary_only ? primary_only_read() : plain_read(), &never, &response);
          ADD_FAILURE() << "the read found a replica";
        } catch (const cannot_perform_query_exc_t &e) {
          EXPECT_STREQ("No replicas are ready for reading.", e.what());
          EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
        }
      } else {
        read_now(&d, c.primary_only ? primary_only_read() : plain_read(), &never, &response);
        // Means something only together with the next check: a sum of 1 rules out a read sent to
        // both replicas or to neither.
        const int chosen = a.reads_started == 1 ? 0 : 1;
        EXPECT_EQ(1, a.reads_started + b.reads_started);
        if (c.expected == -2) {
          // Whichever registration comes first by address.
          EXPECT_EQ(reg_a.get() < reg_b.get() ? 0 : 1, chosen);
        } else {
          EXPECT_EQ(c.expected, chosen);
        }
        fake_dispatchee_t *target = chosen == 0 ? &a : &b;
        // The minimum is the newest timestamp acknowledged by anyone, not by the chosen replica.
        // In the primary-only row with a fresher secondary, the read goes to a, which has
        // acknowledged only 10, and still asks for 11.
        EXPECT_EQ(std::vector<state_timestamp_t>{state_timestamp_t{c.b_acks_more ? 11u : 10u}},
                  target->read_min_timestamps);
      }
      // Lets the write held in a go on before its registration leaves. The cond exists in every
      // row, held write or not.
      a.release_writes.pulse_if_not_already_pulsed();
      reg_a.reset();
      reg_b.reset();
    }
  });
}

// The acknowledged timestamp has to be picked up after the read's turn comes. A write is
// acknowledged while the read is still queued, so a timestamp taken too early would be 0 and not
// 1.
TEST(PrimaryDispatcherTest, AReadWaitsForItsTurnAndTakesTheAcknowledgedTimestampAfterIt) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    fake_dispatchee_t replica(true);
    state_timestamp_t first;
    registration_t reg(&d, &replica, server_id_t::generate_server_id(), 2.0, &first);
    reg.set_ready();

    fifo_enforcer_source_t source;
    fifo_enforcer_sink_t sink;
    // This token must be taken before the read's own: the sink then keeps the read back until the
    // write token has been passed through it.
    const fifo_enforcer_write_token_t earlier = source.enter_write();
    fifo_enforcer_sink_t::exit_read_t exit(&sink, source.enter_read());
    bool done = false;
    cond_t never;
    // The coroutine uses locals of this test by reference, so the test must not end before done is
    // set.
    coro_t::spawn_sometime([&] {
      read_response_t response;
      d.read(plain_read(), &exit, order_token_t(), &never, &response);
      done = true;
    });
    recording_callback_t cb;
    d.spawn_write(sync_write(), order_token_t(), &cb);
    ASSERT_TRUE(yield_until([&] { return cb.finished == 1; }));
    // By now the write has finished, so only the outstanding write token can be what keeps the
    // read waiting.
    EXPECT_FALSE(done) << "the read ran before its turn";
    {
      fifo_enforcer_sink_t::exit_write_t write_exit(&sink, earlier);
      // Passes the earlier token through the sink, after which it is the read's turn.
      write_exit.end();
    }
    ASSERT_TRUE(yield_until([&] { return done; }));
    EXPECT_EQ(std::vector<state_timestamp_t>{state_timestamp_t{1}}, replica.read_min_timestamps);
  });
}

// Once a read has been handed to a replica that then leaves, nobody can tell whether it ran, so
// the error is INDETERMINATE and not FAILED. If the caller had interrupted first, it gets
// interrupted_exc_t and no query error.
TEST(PrimaryDispatcherTest, AReadOnALeavingReplicaMayHaveBeenPerformedUnlessTheCallerInterrupted) {
  in_pool([] {
    for (const bool caller_interrupts : {false, true}) {
      perfmon_collection_t stats;
      primary_dispatcher_t d(&stats, base_at(0));
      fake_dispatchee_t replica(true);
      // Keeps the read inside the replica, so that the replica leaves in the middle of it.
      replica.hold_reads = true;
      state_timestamp_t first;
      auto reg = std::make_unique<registration_t>(&d, &replica, server_id_t::generate_server_id(), 2.0, &first);
      reg->set_ready();
      cond_t interruptor;
      std::string outcome;
      coro_t::spawn_sometime([&] {
        read_response_t response;
        try {
          read_now(&d, plain_read(), &interruptor, &response);
          outcome = "performed";
        } catch (const cannot_perform_query_exc_t &e) {
          // The suffix puts the query state into the compared string, so an error with the right
          // text but another state fails too.
          outcome = std::string(e.what()) + (e.get_query_state() == query_state_t::INDETERMINATE ? " (maybe)" : "");
        } catch (const interrupted_exc_t &) {
          outcome = "interrupted";
        }
      });
      ASSERT_TRUE(yield_until([&] { return replica.reads_started == 1; }));
      if (caller_interrupts)
        interruptor.pulse();
      // Leaving waits for the read to end.
      reg.reset();
      // Compared right after the reset with no yield_until, so the read must have ended and stored
      // its outcome before the destructor returned.
      EXPECT_EQ(caller_interrupts ? "interrupted" : "Lost contact with replica during read. (maybe)", outcome);
    }
  });
}

// The callback is destroyed while its write is held in both replicas. The write must let go of it,
// since a later acknowledgement would otherwise reach a dead object, and must still be delivered
// to both.
TEST(PrimaryDispatcherTest, ADestroyedCallbackHearsNothingAndTheWriteStillReachesEveryone) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    fake_dispatchee_t a, b;
    a.hold_writes = b.hold_writes = true;
    state_timestamp_t first;
    registration_t reg_a(&d, &a, server_id_t::generate_server_id(), 1.0, &first);
    registration_t reg_b(&d, &b, server_id_t::generate_server_id(), 1.0, &first);
    reg_a.set_ready();
    reg_b.set_ready();
    {
      recording_callback_t cb;
      d.spawn_write(sync_write(), order_token_t(), &cb);
      // Both deliveries have to be under way before the scope closes, or the callback would be
      // gone before the case under test begins.
      ASSERT_TRUE(yield_until([&] { return a.writes_waiting == 1 && b.writes_waiting == 1; }));
    }
    a.release_writes.pulse();
    b.release_writes.pulse();
    ASSERT_TRUE(yield_until([&] { return a.deliveries.size() == 1 && b.deliveries.size() == 1; }));
  });
}

// Of 70 writes, 64 are held inside the dispatchee and 6 are queued when it leaves. All 70 have to
// finish, once each and with no acknowledgement, because a write left open would keep its callback
// waiting forever.
TEST(PrimaryDispatcherTest, LeavingInterruptsQueuedDeliveriesAndEachWriteStillFinishes) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    fake_dispatchee_t slow;
    slow.hold_writes = true;
    state_timestamp_t first;
    auto reg = std::make_unique<registration_t>(&d, &slow, server_id_t::generate_server_id(), 1.0, &first);
    reg->set_ready();
    // More writes than deliveries run at once, so some are still queued when it leaves.
    std::vector<std::unique_ptr<recording_callback_t>> callbacks;
    for (int i = 0; i < 70; ++i) {
      // Each callback has its own allocation, so the pointer given to spawn_write stays valid
      // while the vector grows.
      callbacks.push_back(std::make_unique<recording_callback_t>());
      d.spawn_write(sync_write(), order_token_t(), callbacks.back().get());
    }
    ASSERT_TRUE(yield_until([&] { return slow.writes_waiting == 64; }));
    reg.reset();
    // Checked straight after the reset: the held writes were interrupted and had left the
    // dispatchee by the time the destructor returned.
    EXPECT_EQ(0, slow.writes_waiting);
    EXPECT_TRUE(slow.deliveries.empty());
    for (const auto &cb : callbacks) {
      EXPECT_EQ(1, cb->finished);
      EXPECT_TRUE(cb->acks.empty());
    }
  });
}

// The set holds servers, not dispatchees, so subscribers hear of a change only when a server gets
// its first ready dispatchee or loses its last one. Dispatchees a and b share a server to show
// this, and the notification count goes 0, 1, 1, 1, 2.
TEST(PrimaryDispatcherTest, TheReadyServerSetChangesOnlyWithItsContent) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    std::unique_ptr<watchable_t<std::set<server_id_t>>> ready = d.get_ready_servers();
    int notifications = 0;
    // Without an initial call the count starts at 0 and shows changes alone.
    watchable_subscription_t sub([&] { ++notifications; }, ready.get(), initial_call_t::NO);
    const server_id_t one = server_id_t::generate_server_id();
    fake_dispatchee_t a, b, c;
    state_timestamp_t first;
    auto reg_a = std::make_unique<registration_t>(&d, &a, one, 2.0, &first);
    auto reg_b = std::make_unique<registration_t>(&d, &b, one, 1.0, &first);
    auto reg_c = std::make_unique<registration_t>(&d, &c, server_id_t::generate_server_id(), 1.0, &first);
    EXPECT_EQ(0, notifications);
    reg_a->set_ready();
    EXPECT_EQ(1, notifications);
    reg_b->set_ready();  // the same server: no change
    EXPECT_EQ(1, notifications);
    EXPECT_EQ(std::set<server_id_t>{one}, ready->get());
    reg_c.reset();  // never ready
    reg_a.reset();  // the server is still ready through b
    EXPECT_EQ(1, notifications);
    // The last ready dispatchee of the server leaves, so the set really changes and the second
    // notification comes.
    reg_b.reset();
    EXPECT_EQ(2, notifications);
    EXPECT_TRUE(ready->get().empty());
  });
}

// Each dispatchee has its own queue and its own counter, named after its server's uuid. A slow one
// neither delays the fast one nor shows up in its count.
TEST(PrimaryDispatcherTest, EachDispatcheesQueueCountsTheWritesWaitingForIt) {
  in_pool([] {
    perfmon_collection_t stats;
    primary_dispatcher_t d(&stats, base_at(0));
    fake_dispatchee_t slow, fast;
    slow.hold_writes = true;
    const server_id_t slow_server = server_id_t::generate_server_id();
    const server_id_t fast_server = server_id_t::generate_server_id();
    state_timestamp_t first;
    registration_t slow_reg(&d, &slow, slow_server, 1.0, &first);
    registration_t fast_reg(&d, &fast, fast_server, 1.0, &first);
    slow_reg.set_ready();
    fast_reg.set_ready();
    // More writes than run at once: the rest wait in the slow one's queue.
    std::vector<std::unique_ptr<recording_callback_t>> callbacks;
    for (int i = 0; i < 70; ++i) {
      callbacks.push_back(std::make_unique<recording_callback_t>());
      d.spawn_write(sync_write(), order_token_t(), callbacks.back().get());
    }
    // Reaching 70 deliveries on the fast one while the slow one is stuck at 64 shows that the
    // limit on running deliveries applies to each dispatchee separately.
    ASSERT_TRUE(yield_until([&] { return slow.writes_waiting == 64 && fast.deliveries.size() == 70; }));
    // Gathers the stats anew on each call, so the same lambda gives the count before and after the
    // release.
    const auto count = [&](const server_id_t &server) {
      return perfmon_test::gather(&stats)
          .get_field("broadcaster")
          .get_field(uuid_to_str(server.get_uuid()) + "_broadcast_queue_count")
          .as_num();
    };
    // The counter covers waiting writes only: 70 spawned less the 64 already inside the dispatchee
    // leaves 6.
    EXPECT_EQ(6, count(slow_server));
    EXPECT_EQ(0, count(fast_server));
    // A single pulse is enough for all 70, the 6 that enter later included, since the cond stays
    // pulsed.
    slow.release_writes.pulse();
    ASSERT_TRUE(yield_until([&] { return slow.deliveries.size() == 70; }));
    EXPECT_EQ(0, count(slow_server));
  });
}

// Each row breaks one precondition and names the start of the guarantee message expected when the
// process stops.
TEST(PrimaryDispatcherTest, MisuseByItsOwnCallerStopsTheProcess) {
  const struct {
    const char *text;
    std::function<void(primary_dispatcher_t *)> misuse;
  } cases[] = {
      {"Guarantee failed: [cb->write == nullptr] ",
       [](primary_dispatcher_t *d) {
         // A registered replica is needed: with no dispatchees the first write would finish inside
         // spawn_write, leaving the callback free, and the second spawn would be allowed.
         fake_dispatchee_t replica;
         state_timestamp_t first;
         registration_t reg(d, &replica, server_id_t::generate_server_id(), 1.0, &first);
         recording_callback_t cb;
         d->spawn_write(sync_write(), order_token_t(), &cb);
         d->spawn_write(sync_write(), order_token_t(), &cb);
       }},
      {"Guarantee failed: [!is_ready] ",
       [](primary_dispatcher_t *d) {
         fake_dispatchee_t replica;
         state_timestamp_t first;
         registration_t reg(d, &replica, server_id_t::generate_server_id(), 1.0, &first);
         // The first call is valid and the second is the misuse, since a registration becomes
         // ready once and never goes back.
         reg.set_ready();
         reg.set_ready();
       }},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(test_support::stops_with(
        [&] {
          // The pool is started inside the checked function, so the stop happens within what
          // stops_with watches.
          in_pool([&] {
            perfmon_collection_t stats;
            primary_dispatcher_t d(&stats, base_at(0));
            c.misuse(&d);
          });
        },
        c.text));
  }
}

}  // namespace primary_dispatcher_test
}  // namespace

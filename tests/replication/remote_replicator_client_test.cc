// The remote replicator client against a real primary between two test nodes of one process, each with its own
// store: a client that registers and backfills in many small chunks while writes keep coming, becomes ready, and
// then holds every row the primary holds, with every later write acknowledged by both servers; a client whose
// connection drops is unregistered on the primary. And the client against a stand-in primary that breaks the
// protocol (a write twice or out of turn, requests only a ready replica takes, a card of another branch, a server
// that disconnects): the client gives up with a log line, and nothing of the bad writes reaches its store; and
// messages from a peer other than the primary, which the client ignores.

#include "replication/remote_replicator_client.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "replication/backfiller.hpp"
#include "replication/dispatch_test_support.hpp"
#include "replication/local_replicator.hpp"
#include "replication/recording_store.hpp"
#include "replication/remote_replicator_server.hpp"
#include "replication/replication_fixture.hpp"
#include "replication/standard_backfill_throttler.hpp"
#include "support/captured_log.hpp"

namespace {
namespace remote_replicator_client_test {

using dispatch_test::recording_callback_t;
using replication_test::memory_branch_history_manager_t;
using shard_store_test::point_read;
using shard_store_test::point_write;
using shard_store_test::yield_until;

// One server: a node with its mailbox service, a new store in a file of its own and a branch history.
struct server_t {
  server_t(serializer_test::disk_env_t *disk, const char *file)
      : mailbox(&node.cluster, 'M'), store(disk, options(file)) {
    node.start();
    // A new store of a replica holds the zero version.
    store.write_metainfo(version_metainfo(region_t::universe(), version_t::zero()));
  }
  ~server_t() { node.run.reset(); }

  static shard_store_test::store_options_t options(const char *file) {
    shard_store_test::store_options_t out;
    out.file_name = file;
    return out;
  }
  ql::datum_t stored(const std::string &id) {
    read_response_t response;
    store.read(point_read(id), &response);
    return std::get<point_read_response_t>(response.response).data;
  }

  rpc_test::test_node_t node;
  mailbox_manager_t mailbox;
  shard_store_test::store_env_t store;
  memory_branch_history_manager_t history;
};

void connect(server_t *a, server_t *b) {
  a->node.join(b->node);
  rpc_test::wait_for_peer(&a->node.cluster, b->node.cluster.get_me());
  rpc_test::wait_for_peer(&b->node.cluster, a->node.cluster.get_me());
}

// The primary's objects of a region, as the primary execution builds them, over a store at the zero version.
struct primary_t {
  explicit primary_t(server_t *s)
      : dispatcher(&stats, region_map_t<version_t>(region_t::universe(), version_t::zero())),
        local(&s->mailbox, s->node.server_id, &dispatcher, s->store.store(), &s->history, &never),
        server(std::make_unique<remote_replicator_server_t>(&s->mailbox, &dispatcher)) {}

  replica_bcard_t replica_bcard() const { return local.get_replica()->make_replica_bcard(); }

  // Spawns the write; its callback is kept until the end of the test.
  recording_callback_t *spawn(const write_t &w) {
    callbacks.push_back(std::make_unique<recording_callback_t>());
    dispatcher.spawn_write(w, order_token_t(), callbacks.back().get());
    return callbacks.back().get();
  }
  bool all_finished() const {
    for (const auto &cb : callbacks)
      if (cb->finished != 1)
        return false;
    return true;
  }

  perfmon_collection_t stats;
  cond_t never;
  primary_dispatcher_t dispatcher;
  local_replicator_t local;
  std::unique_ptr<remote_replicator_server_t> server;
  std::vector<std::unique_ptr<recording_callback_t>> callbacks;
};

// Small chunks, so that the backfill takes many of them and the streamed writes land between them.
backfill_config_t small_chunks() {
  backfill_config_t config;
  config.item_chunk_mem_size = 2000;
  config.item_queue_mem_size = 8000;
  config.pre_item_chunk_mem_size = 2000;
  config.pre_item_queue_mem_size = 8000;
  return config;
}

std::string id_of(int i) { return "r" + std::to_string(i); }
constexpr int row_count = 300;

// A throttler that admits every backfill pass at once and asks each of the first ones to pause as soon as it is
// admitted, so that the backfill is cut into passes.
class pausing_throttler_t : public backfill_throttler_t {
 public:
  explicit pausing_throttler_t(int passes_to_pause) : passes_to_pause_(passes_to_pause) {}
  int entered = 0;

 private:
  void enter(lock_t *lock, const signal_t *) override {
    if (++entered <= passes_to_pause_)
      ask_to_pause(lock);
  }
  void leave(lock_t *) override {}
  const int passes_to_pause_;
};

// A secondary on its own server, following the primary.
struct secondary_t {
  secondary_t(server_t *s, primary_t *p, const signal_t *interruptor, backfill_throttler_t *throttler = nullptr)
      : client(throttler != nullptr ? throttler : &standard_throttler, small_chunks(), &progress, &s->mailbox,
               s->node.server_id, backfill_throttler_t::priority_t::critical_t::NONCRITICAL,
               p->dispatcher.get_branch_id(), p->server->get_bcard(), p->replica_bcard(),
               server_id_t::generate_server_id(), s->store.store(), &s->history, interruptor) {}
  standard_backfill_throttler_t standard_throttler;
  backfill_progress_tracker_t progress;
  remote_replicator_client_t client;
};

void wait_ready(primary_dispatcher_t *d, const server_id_t &id, bool ready) {
  signal_timer_t limit(cluster_test::wait_limit_ms);
  try {
    d->get_ready_servers()->run_until_satisfied(
        [&](const std::set<server_id_t> &servers) { return (servers.count(id) == 1) == ready; }, &limit);
  } catch (const interrupted_exc_t &) {
    ADD_FAILURE() << "the server's readiness did not become " << ready;
  }
}

// In one pass, and cut into many passes by a throttler that asks each to pause: writes that come between the
// passes reach the backfilled keys at once and the others through the next pass.
TEST(RemoteReplicatorClientTest, AClientBackfillsWhileWritesComeAndThenHoldsEveryRowOfThePrimary) {
  for (const int paused_passes : {0, 6}) {
    serializer_test::run_with_disk([paused_passes](serializer_test::disk_env_t *disk) {
      server_t primary_server(disk, "primary"), secondary_server(disk, "secondary");
      connect(&secondary_server, &primary_server);
      primary_t primary(&primary_server);
      for (int i = 0; i < row_count; ++i) primary.spawn(point_write(id_of(i), i));
      ASSERT_TRUE(yield_until([&] { return primary.all_finished(); }));

      // Updates and deletes keep coming while the secondary registers and backfills.
      bool writing = true;
      coro_t::spawn_sometime([&] {
        for (int n = 0; n < 400; ++n) {
          const int i = (n * 37) % row_count;
          primary.spawn(n % 11 == 0 ? shard_store_test::point_delete(id_of(i)) : point_write(id_of(i), 1000 + n));
          for (int y = 0; y < 3; ++y) coro_t::yield();
        }
        writing = false;
      });
      signal_timer_t limit(cluster_test::wait_limit_ms);
      pausing_throttler_t throttler(paused_passes);
      secondary_t secondary(&secondary_server, &primary, &limit, &throttler);
      EXPECT_EQ(paused_passes + 1, throttler.entered);
      wait_ready(&primary.dispatcher, secondary_server.node.server_id, true);
      ASSERT_TRUE(yield_until([&] { return !writing && primary.all_finished(); }));

      // Once ready, each write is acknowledged by both servers.
      for (int i = 0; i < 20; ++i) {
        recording_callback_t *cb = primary.spawn(point_write(id_of(i), 5000 + i));
        ASSERT_TRUE(yield_until([&] { return cb->finished == 1; }));
        EXPECT_EQ((std::set<server_id_t>{primary_server.node.server_id, secondary_server.node.server_id}),
                  std::set<server_id_t>(cb->acks.begin(), cb->acks.end()));
      }
      for (int i = 0; i < row_count; ++i)
        ASSERT_EQ(primary_server.stored(id_of(i)), secondary_server.stored(id_of(i))) << id_of(i);
      EXPECT_EQ(primary_server.store.read_metainfo(region_t::universe()),
                secondary_server.store.read_metainfo(region_t::universe()));
      EXPECT_FALSE(secondary.client.get_failed_signal()->is_pulsed());
    });
  }
}

// Hands the store's committed progress to a hook as the backfill reaches it.
class position_store_t : public replication_test::recording_store_t {
 public:
  using recording_store_t::recording_store_t;
  std::function<void(const key_range_t::right_bound_t &)> on_committed;

  continue_bool_t apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                       const signal_t *interruptor) override {
    producer_t producer(item_producer, this);
    return recording_store_t::apply_backfill_items(region, &producer, interruptor);
  }

 private:
  class producer_t : public backfill_item_producer_t {
   public:
    producer_t(backfill_item_producer_t *inner, position_store_t *parent) : inner_(inner), parent_(parent) {}
    continue_bool_t next_item_or_range(bool *is_item_out, backfill_item_t *item_out,
                                       key_range_t::right_bound_t *edge_out) override {
      return inner_->next_item_or_range(is_item_out, item_out, edge_out);
    }
    const region_map_t<binary_blob_t> &current_metainfo() override { return inner_->current_metainfo(); }
    void note_committed(const key_range_t::right_bound_t &progress) override {
      inner_->note_committed(progress);
      if (parent_->on_committed)
        parent_->on_committed(progress);
    }

   private:
    backfill_item_producer_t *inner_;
    position_store_t *parent_;
  };
};

// Admits every pass at once and asks the running one to pause whenever the test says so.
class preempting_throttler_t : public backfill_throttler_t {
 public:
  void preempt() {
    if (current_ != nullptr)
      ask_to_pause(current_);
  }
  int entered = 0;

 private:
  void enter(lock_t *lock, const signal_t *) override {
    ++entered;
    current_ = lock;
  }
  void leave(lock_t *lock) override {
    if (current_ == lock)
      current_ = nullptr;
  }
  lock_t *current_ = nullptr;
};

// The id whose row key is the bound's key, or (for a bound just after a key, which ends in a null byte that no id
// holds) an id just after it.
std::string id_at(const store_key_t &key) {
  std::string id = key.as_string().substr(1);
  for (char &c : id) c = c == '\0' ? '!' : c;
  return id;
}

// Whenever the secondary's store commits a further part of the backfill, the primary takes writes to the keys just
// before the point reached, at it and just after it, and the throttler asks the pass to pause every few commits:
// once ready, the secondary holds every row exactly as the primary does.
TEST(RemoteReplicatorClientTest, WritesAroundTheBackfillPositionWhilePassesArePreemptedAllReachTheSecondary) {
  for (const int preempt_every : {1, 3}) {
    serializer_test::run_with_disk([preempt_every](serializer_test::disk_env_t *disk) {
      server_t primary_server(disk, "primary"), secondary_server(disk, "secondary");
      connect(&secondary_server, &primary_server);
      primary_t primary(&primary_server);
      std::set<std::string> ids;
      char name[8];
      for (int i = 0; i < row_count; ++i) {
        snprintf(name, sizeof(name), "r%03d", i);
        ids.insert(name);
        primary.spawn(point_write(name, i));
      }
      ASSERT_TRUE(yield_until([&] { return primary.all_finished(); }));

      position_store_t store(secondary_server.store.store());
      preempting_throttler_t throttler;
      int commits = 0;
      int n = 0;
      store.on_committed = [&](const key_range_t::right_bound_t &progress) {
        // Bounded, or the keys written just after the position would keep the backfill from ever reaching the end.
        if (progress.unbounded || commits >= 60)
          return;
        const std::string at = id_at(progress.key());
        auto before = ids.lower_bound(at);
        if (before != ids.begin())
          primary.spawn(point_write(*std::prev(before), 10000 + ++n));
        primary.spawn(n % 5 == 0 ? shard_store_test::point_delete(at) : point_write(at, 10000 + ++n));
        ids.insert(at);
        const std::string after = at + "+";
        primary.spawn(point_write(after, 10000 + ++n));
        ids.insert(after);
        if (++commits % preempt_every == 0)
          throttler.preempt();
      };

      signal_timer_t limit(cluster_test::wait_limit_ms);
      backfill_progress_tracker_t progress;
      remote_replicator_client_t client(
          &throttler, small_chunks(), &progress, &secondary_server.mailbox, secondary_server.node.server_id,
          backfill_throttler_t::priority_t::critical_t::NONCRITICAL, primary.dispatcher.get_branch_id(),
          primary.server->get_bcard(), primary.replica_bcard(), server_id_t::generate_server_id(), &store,
          &secondary_server.history, &limit);
      store.on_committed = nullptr;
      EXPECT_LT(1, throttler.entered) << "the backfill was not cut into passes";
      wait_ready(&primary.dispatcher, secondary_server.node.server_id, true);
      ASSERT_TRUE(yield_until([&] { return primary.all_finished(); }));
      for (const std::string &id : ids)
        EXPECT_EQ(primary_server.stored(id), secondary_server.stored(id))
            << id << " (preempted every " << preempt_every << " commits)";
      EXPECT_EQ(primary_server.store.read_metainfo(region_t::universe()),
                secondary_server.store.read_metainfo(region_t::universe()));
      EXPECT_FALSE(client.get_failed_signal()->is_pulsed());
    });
  }
}

TEST(RemoteReplicatorClientTest, AClientWhoseConnectionDropsIsUnregisteredAndGivesUp) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    server_t primary_server(disk, "primary");
    auto secondary_server = std::make_unique<server_t>(disk, "secondary");
    connect(secondary_server.get(), &primary_server);
    primary_t primary(&primary_server);
    for (int i = 0; i < 10; ++i) primary.spawn(point_write(id_of(i), i));
    signal_timer_t limit(cluster_test::wait_limit_ms);
    auto secondary = std::make_unique<secondary_t>(secondary_server.get(), &primary, &limit);
    const server_id_t secondary_id = secondary_server->node.server_id;
    wait_ready(&primary.dispatcher, secondary_id, true);

    test_support::captured_log_t log;
    // The connections go in a coroutine of their own: their end waits until the watchers of the peers are gone,
    // which the client's is only once its owner has seen it give up and destroyed it.
    cond_t stopped;
    coro_t::spawn_sometime([&] {
      secondary_server->node.run.reset();
      stopped.pulse();
    });
    wait_ready(&primary.dispatcher, secondary_id, false);
    rpc_test::wait_for(secondary->client.get_failed_signal(), "the client's giving up");
    bool logged = false;
    for (const auto &line : log.lines) logged |= line.second.find("disconnected") != std::string::npos;
    EXPECT_TRUE(logged);
    // The primary goes on alone.
    recording_callback_t *cb = primary.spawn(point_write("after", 1));
    ASSERT_TRUE(yield_until([&] { return cb->finished == 1; }));
    EXPECT_EQ(std::vector<server_id_t>{primary_server.node.server_id}, cb->acks);
    secondary.reset();
    rpc_test::wait_for(&stopped, "the end of the secondary's connections");
    secondary_server.reset();
  });
}

// A stand-in primary: a registrar that keeps the card of the client that registers, a real backfiller over its
// store, a synchronize mailbox that never answers, so that the client's first pass stays at its start, and
// mailboxes for the client's answers.
class fake_primary_t {
 public:
  class registration_t {
   public:
    registration_t(fake_primary_t *parent, const remote_replicator_client_bcard_t &card, const signal_t *) {
      parent->client_card = card;
      parent->registered.pulse_if_not_already_pulsed();
    }
  };

  explicit fake_primary_t(server_t *s)
      : mailbox(&s->mailbox),
        ack_mailbox(&s->mailbox, [](const signal_t *) {}),
        write_reply_mailbox(&s->mailbox, [](const signal_t *, const write_response_t &) {}),
        read_reply_mailbox(&s->mailbox, [](const signal_t *, const read_response_t &) {}),
        backfiller(&s->mailbox, &s->history, s->store.store()),
        registrar(&s->mailbox, this),
        synchronize_mailbox(&s->mailbox,
                            [](const signal_t *, const state_timestamp_t &, const mailbox_addr_t<void()> &) {}),
        branch(generate_uuid()) {}

  remote_replicator_server_bcard_t bcard() const {
    remote_replicator_server_bcard_t out;
    out.branch = branch;
    out.region = region_t::universe();
    out.registrar = registrar.get_business_card();
    return out;
  }
  replica_bcard_t replica_bcard() const {
    replica_bcard_t out;
    out.synchronize_mailbox = synchronize_mailbox.get_address();
    out.branch_id = branch;
    out.backfiller_bcard = backfiller.get_business_card();
    return out;
  }

  mailbox_manager_t *mailbox;
  // Where the client's answers go; nobody reads them.
  mailbox_t<void()> ack_mailbox;
  mailbox_t<void(write_response_t)> write_reply_mailbox;
  mailbox_t<void(read_response_t)> read_reply_mailbox;
  backfiller_t backfiller;
  registrar_t<remote_replicator_client_bcard_t, fake_primary_t *, registration_t> registrar;
  replica_t::synchronize_mailbox_t synchronize_mailbox;
  branch_id_t branch;
  remote_replicator_client_bcard_t client_card;
  cond_t registered;
};

TEST(RemoteReplicatorClientTest, APrimaryThatBreaksTheProtocolLosesTheClientWithALogLineNotTheProcess) {
  // What the stand-in primary sends after the introduction at timestamp 10.
  typedef std::function<void(fake_primary_t *, server_t *)> send_t;
  const auto async_write = [](fake_primary_t *f, uint64_t timestamp) {
    send_mailbox(f->mailbox, f->client_card.write_async_mailbox, point_write("x", 1), state_timestamp_t{timestamp},
                 order_token_t(), f->ack_mailbox.get_address());
  };
  struct case_t {
    const char *name;
    send_t send;
    const char *log_text;
  };
  const case_t cases[] = {
      {"a write twice",
       [&](fake_primary_t *f, server_t *) {
         async_write(f, 11);
         async_write(f, 11);
       },
       "timestamp 11 out of turn"},
      {"a write at the point the streaming begins after", [&](fake_primary_t *f, server_t *) { async_write(f, 10); },
       "timestamp 10 out of turn"},
      {"a write without a reply address",
       [&](fake_primary_t *f, server_t *) {
         send_mailbox(f->mailbox, f->client_card.write_async_mailbox, point_write("x", 1), state_timestamp_t{11},
                      order_token_t(), mailbox_addr_t<void()>());
       },
       "without a reply address"},
      {"a write with response before the client is ready",
       [&](fake_primary_t *f, server_t *) {
         send_mailbox(f->mailbox, f->client_card.write_sync_mailbox, point_write("x", 1), state_timestamp_t{11},
                      order_token_t(), write_durability_t::hard, f->write_reply_mailbox.get_address());
       },
       "write with response before"},
      {"a dummy write before the client is ready",
       [&](fake_primary_t *f, server_t *) {
         send_mailbox(f->mailbox, f->client_card.dummy_mailbox, f->write_reply_mailbox.get_address());
       },
       "dummy write before"},
      {"a read before the client is ready",
       [&](fake_primary_t *f, server_t *) {
         send_mailbox(f->mailbox, f->client_card.read_mailbox, point_read("x"), state_timestamp_t{10},
                      f->read_reply_mailbox.get_address());
       },
       "read before"},
      {"an introduction without a ready mailbox", [](fake_primary_t *, server_t *) {}, "introduction lacks a mailbox"},
      {"a second introduction: the primary dropped the registration",
       [&](fake_primary_t *f, server_t *) {
         send_mailbox(f->mailbox, f->client_card.intro_mailbox, remote_replicator_client_intro_t());
       },
       "dropped this replica's registration"},
      {"the primary's server disconnects",
       [&](fake_primary_t *, server_t *primary_server) { primary_server->node.run.reset(); }, "disconnected"},
  };
  for (const case_t &c : cases) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      server_t primary_server(disk, "primary"), secondary_server(disk, "secondary");
      connect(&secondary_server, &primary_server);
      fake_primary_t fake(&primary_server);
      const region_map_t<binary_blob_t> before = secondary_server.store.read_metainfo(region_t::universe());
      coro_t::spawn_sometime([&] {
        rpc_test::wait_for(&fake.registered, "the registration");
        remote_replicator_client_intro_t intro;
        intro.streaming_begin_point = state_timestamp_t{10};
        if (c.log_text != std::string("introduction lacks a mailbox"))
          intro.ready_mailbox = fake.ack_mailbox.get_address();
        send_mailbox(&primary_server.mailbox, fake.client_card.intro_mailbox, intro);
        c.send(&fake, &primary_server);
      });
      test_support::captured_log_t log;
      signal_timer_t limit(cluster_test::wait_limit_ms);
      standard_backfill_throttler_t throttler;
      backfill_progress_tracker_t progress;
      try {
        remote_replicator_client_t client(
            &throttler, backfill_config_t(), &progress, &secondary_server.mailbox, secondary_server.node.server_id,
            backfill_throttler_t::priority_t::critical_t::CRITICAL, fake.branch, fake.bcard(), fake.replica_bcard(),
            server_id_t::generate_server_id(), secondary_server.store.store(), &secondary_server.history, &limit);
        ADD_FAILURE() << c.name << ": the client became ready";
      } catch (const backfill_failed_exc_t &exc) {
        EXPECT_NE(std::string::npos, std::string(exc.what()).find(c.log_text)) << c.name << ": " << exc.what();
      } catch (const interrupted_exc_t &) {
        ADD_FAILURE() << c.name << ": the client waited on";
      }
      bool logged = false;
      for (const auto &line : log.lines) logged |= line.second.find(c.log_text) != std::string::npos;
      EXPECT_TRUE(logged) << c.name;
      EXPECT_EQ(before, secondary_server.store.read_metainfo(region_t::universe())) << c.name;
      EXPECT_EQ(ql::datum_t::null(), secondary_server.stored("x")) << c.name;
    });
  }
}

// Messages to the client's mailboxes from a third peer, each of which would make the client give up had its
// primary sent it (a second introduction, a read, a dummy write and a write with response before it is ready) or
// would take a timestamp (a write): all are ignored with a log line, nothing reaches the store, and the primary's
// own write of the same timestamp still counts.
TEST(RemoteReplicatorClientTest, MessagesFromAPeerOtherThanThePrimaryAreIgnored) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    server_t primary_server(disk, "primary"), secondary_server(disk, "secondary"), forger(disk, "forger");
    connect(&secondary_server, &primary_server);
    connect(&forger, &secondary_server);
    fake_primary_t fake(&primary_server);
    mailbox_t<void()> forged_ack(&forger.mailbox, [](const signal_t *) {});
    mailbox_t<void(write_response_t)> forged_write_reply(&forger.mailbox,
                                                         [](const signal_t *, const write_response_t &) {});
    mailbox_t<void(read_response_t)> forged_read_reply(&forger.mailbox,
                                                       [](const signal_t *, const read_response_t &) {});
    const region_map_t<binary_blob_t> before = secondary_server.store.read_metainfo(region_t::universe());
    test_support::captured_log_t log;
    cond_t stop;
    // A message sent after the others over the same connection is taken once they have been.
    const auto probe = [&](server_t *from) {
      cond_t probed;
      mailbox_t<void()> mailbox(&secondary_server.mailbox, [&](const signal_t *) { probed.pulse(); });
      send_mailbox(&from->mailbox, mailbox.get_address());
      rpc_test::wait_for(&probed, "the probe");
    };
    coro_t::spawn_sometime([&] {
      rpc_test::wait_for(&fake.registered, "the registration");
      const remote_replicator_client_bcard_t &card = fake.client_card;
      remote_replicator_client_intro_t intro;
      intro.streaming_begin_point = state_timestamp_t{10};
      intro.ready_mailbox = fake.ack_mailbox.get_address();
      send_mailbox(&primary_server.mailbox, card.intro_mailbox, intro);
      probe(&primary_server);

      send_mailbox(&forger.mailbox, card.intro_mailbox, intro);
      send_mailbox(&forger.mailbox, card.write_async_mailbox, point_write("x", 1), state_timestamp_t{11},
                   order_token_t(), forged_ack.get_address());
      send_mailbox(&forger.mailbox, card.write_sync_mailbox, point_write("x", 2), state_timestamp_t{12},
                   order_token_t(), write_durability_t::hard, forged_write_reply.get_address());
      send_mailbox(&forger.mailbox, card.dummy_mailbox, forged_write_reply.get_address());
      send_mailbox(&forger.mailbox, card.read_mailbox, point_read("x"), state_timestamp_t{10},
                   forged_read_reply.get_address());
      probe(&forger);
      // The primary's write of the timestamp the forged one named is not out of turn.
      send_mailbox(&primary_server.mailbox, card.write_async_mailbox, point_write("y", 1), state_timestamp_t{11},
                   order_token_t(), fake.ack_mailbox.get_address());
      probe(&primary_server);
      stop.pulse();
    });
    standard_backfill_throttler_t throttler;
    backfill_progress_tracker_t progress;
    try {
      remote_replicator_client_t client(
          &throttler, backfill_config_t(), &progress, &secondary_server.mailbox, secondary_server.node.server_id,
          backfill_throttler_t::priority_t::critical_t::CRITICAL, fake.branch, fake.bcard(), fake.replica_bcard(),
          server_id_t::generate_server_id(), secondary_server.store.store(), &secondary_server.history, &stop);
      ADD_FAILURE() << "the client became ready";
    } catch (const backfill_failed_exc_t &exc) {
      ADD_FAILURE() << "the client gave up: " << exc.what();
    } catch (const interrupted_exc_t &) {
    }
    bool logged = false;
    for (const auto &line : log.lines)
      logged |= line.second.find("came from a peer other than its primary's server") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(before, secondary_server.store.read_metainfo(region_t::universe()));
    EXPECT_EQ(ql::datum_t::null(), secondary_server.stored("x"));
  });
}

TEST(RemoteReplicatorClientTest, ACardOfAnotherBranchIsRefusedBeforeAnythingIsRegistered) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    server_t primary_server(disk, "primary"), secondary_server(disk, "secondary");
    connect(&secondary_server, &primary_server);
    fake_primary_t fake(&primary_server);
    cond_t never;
    standard_backfill_throttler_t throttler;
    backfill_progress_tracker_t progress;
    test_support::captured_log_t log;
    EXPECT_THROW(remote_replicator_client_t(&throttler, backfill_config_t(), &progress, &secondary_server.mailbox,
                                            secondary_server.node.server_id,
                                            backfill_throttler_t::priority_t::critical_t::CRITICAL, generate_uuid(),
                                            fake.bcard(), fake.replica_bcard(), server_id_t::generate_server_id(),
                                            secondary_server.store.store(), &secondary_server.history, &never),
                 backfill_failed_exc_t);
    EXPECT_FALSE(fake.registered.is_pulsed());
    EXPECT_FALSE(log.lines.empty());
  });
}

}  // namespace remote_replicator_client_test
}  // namespace

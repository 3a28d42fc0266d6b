// The remote replicator server over real mailboxes between two test nodes, with a stand-in secondary that records
// what reaches its mailboxes: the introduction at the dispatcher's latest timestamp, writes without
// acknowledgement until the ready message and with the secondary's acknowledgement after it, dummy writes and
// reads only when ready; a second ready message (after which the secondary is told to register again), a lost
// connection and the server's end, each of which ends the registration (and the exchanges waiting on it) without
// stopping the process; and a ready message from a peer that did not register, which changes nothing.

#include "replication/remote_replicator_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "raft/minidir_test_support.hpp"
#include "raft/registrant.hpp"
#include "replication/dispatch_test_support.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace remote_replicator_server_test {

using dispatch_test::delivery_t;
using dispatch_test::recording_callback_t;
using dispatch_test::sync_write;
using minidir_test::connect;
using minidir_test::mailbox_node_t;

// A secondary that records what the proxy sends it and answers at once, or never while silent.
class fake_secondary_t {
 public:
  explicit fake_secondary_t(mailbox_manager_t *manager)
      : server_id(server_id_t::generate_server_id()),
        manager_(manager),
        intro_mailbox_(manager,
                       [this](const signal_t *, const remote_replicator_client_intro_t &intro) {
                         intros.push_back(intro);
                         bump();
                       }),
        write_async_mailbox_(manager,
                             [this](const signal_t *, const write_t &, const state_timestamp_t &ts,
                                    const order_token_t &, const mailbox_addr_t<void()> &ack) {
                               deliveries.push_back({delivery_t::UNACKED, ts, std::nullopt});
                               bump();
                               if (!silent)
                                 send_mailbox(manager_, ack);
                             }),
        write_sync_mailbox_(
            manager,
            [this](const signal_t *, const write_t &, const state_timestamp_t &ts, const order_token_t &,
                   const write_durability_t &durability, const mailbox_addr_t<void(write_response_t)> &reply) {
              deliveries.push_back({delivery_t::ACKED, ts, durability});
              bump();
              write_response_t response;
              response.shard_count = static_cast<uint32_t>(ts.num);
              if (!silent)
                send_mailbox(manager_, reply, response);
            }),
        dummy_mailbox_(manager,
                       [this](const signal_t *, const mailbox_addr_t<void(write_response_t)> &reply) {
                         deliveries.push_back({delivery_t::DUMMY, state_timestamp_t::zero(), std::nullopt});
                         bump();
                         if (!silent)
                           send_mailbox(manager_, reply, write_response_t(dummy_write_response_t()));
                       }),
        read_mailbox_(manager, [this](const signal_t *, const read_t &, const state_timestamp_t &min_timestamp,
                                      const mailbox_addr_t<void(read_response_t)> &reply) {
          read_min_timestamps.push_back(min_timestamp);
          bump();
          read_response_t response;
          response.shard_count = 7;
          if (!silent)
            send_mailbox(manager_, reply, response);
        }) {}

  remote_replicator_client_bcard_t card() const {
    remote_replicator_client_bcard_t c;
    c.server_id = server_id;
    c.intro_mailbox = intro_mailbox_.get_address();
    c.write_async_mailbox = write_async_mailbox_.get_address();
    c.write_sync_mailbox = write_sync_mailbox_.get_address();
    c.dummy_mailbox = dummy_mailbox_.get_address();
    c.read_mailbox = read_mailbox_.get_address();
    return c;
  }

  // Waits until n messages in all have arrived.
  void wait_for_messages(size_t n) {
    signal_timer_t limit(cluster_test::wait_limit_ms);
    try {
      messages_.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "only " << count_ << " of " << n << " messages came";
    }
  }

  void send_ready() { send_mailbox(manager_, intros.at(0).ready_mailbox); }

  const server_id_t server_id;
  std::vector<remote_replicator_client_intro_t> intros;
  std::vector<delivery_t> deliveries;
  std::vector<state_timestamp_t> read_min_timestamps;
  bool silent = false;

 private:
  void bump() { messages_.set_value(++count_); }

  mailbox_manager_t *manager_;
  size_t count_ = 0;
  watchable_variable_t<size_t> messages_{0};
  remote_replicator_client_bcard_t::intro_mailbox_t intro_mailbox_;
  remote_replicator_client_bcard_t::write_async_mailbox_t write_async_mailbox_;
  remote_replicator_client_bcard_t::write_sync_mailbox_t write_sync_mailbox_;
  remote_replicator_client_bcard_t::dummy_mailbox_t dummy_mailbox_;
  remote_replicator_client_bcard_t::read_mailbox_t read_mailbox_;
};

// A primary's dispatcher at timestamp 5 with its remote replicator server on one node, and a node for secondaries.
struct primary_env_t {
  primary_env_t()
      : dispatcher(&stats, dispatch_test::base_at(5)),
        server(std::make_unique<remote_replicator_server_t>(&primary.mailbox, &dispatcher)),
        secondary_node(std::make_unique<mailbox_node_t>()) {
    connect(secondary_node.get(), &primary);
  }

  // Until the set of ready servers holds the server or, with ready false, does not.
  void wait_ready(const server_id_t &id, bool ready) {
    signal_timer_t limit(cluster_test::wait_limit_ms);
    try {
      dispatcher.get_ready_servers()->run_until_satisfied(
          [&](const std::set<server_id_t> &servers) { return (servers.count(id) == 1) == ready; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << "the server's readiness did not become " << ready;
    }
  }

  mailbox_node_t primary;
  perfmon_collection_t stats;
  primary_dispatcher_t dispatcher;
  std::unique_ptr<remote_replicator_server_t> server;
  std::unique_ptr<mailbox_node_t> secondary_node;
};

// One write through the dispatcher; waits until it is finished.
void write_and_finish(primary_dispatcher_t *d, const write_t &w, recording_callback_t *cb) {
  d->spawn_write(w, order_token_t(), cb);
  ASSERT_TRUE(dispatch_test::yield_until([&] { return cb->finished == 1; }));
}

read_response_t read_now(primary_dispatcher_t *d) {
  fifo_enforcer_source_t source;
  fifo_enforcer_sink_t sink;
  fifo_enforcer_sink_t::exit_read_t exit(&sink, source.enter_read());
  cond_t never;
  read_response_t response;
  d->read(dispatch_test::plain_read(), &exit, order_token_t(), &never, &response);
  return response;
}

TEST(RemoteReplicatorServerTest, ASecondaryIsStreamedWritesUnacknowledgedUntilReadyAndCountsAfterIt) {
  run_in_thread_pool(
      [] {
        primary_env_t env;
        const remote_replicator_server_bcard_t bcard = env.server->get_bcard();
        EXPECT_EQ(env.dispatcher.get_branch_id(), bcard.branch);
        EXPECT_EQ(region_t::universe(), bcard.region);
        // Two writes before the secondary joins: it is introduced after them.
        for (int i = 0; i < 2; ++i) {
          recording_callback_t cb;
          write_and_finish(&env.dispatcher, sync_write(), &cb);
        }
        fake_secondary_t secondary(&env.secondary_node->mailbox);
        registrant_t<remote_replicator_client_bcard_t> registrant(&env.secondary_node->mailbox, bcard.registrar,
                                                                  secondary.card());
        secondary.wait_for_messages(1);
        ASSERT_EQ(1u, secondary.intros.size());
        EXPECT_EQ(7u, secondary.intros[0].streaming_begin_point.num);

        recording_callback_t before_ready;
        write_and_finish(&env.dispatcher, sync_write(), &before_ready);
        secondary.wait_for_messages(2);
        EXPECT_TRUE(before_ready.acks.empty()) << "a secondary that is not ready counted";

        secondary.send_ready();
        env.wait_ready(secondary.server_id, true);
        recording_callback_t after_ready;
        write_and_finish(&env.dispatcher, sync_write(durability_choice_t::HARD), &after_ready);
        ASSERT_EQ(std::vector<server_id_t>{secondary.server_id}, after_ready.acks);
        EXPECT_EQ(9u, after_ready.responses[0].shard_count);
        recording_callback_t dummy;
        write_and_finish(&env.dispatcher, dispatch_test::dummy_write(), &dummy);
        EXPECT_EQ(std::vector<server_id_t>{secondary.server_id}, dummy.acks);
        // The only ready replica serves the read, at the greatest acknowledged timestamp.
        EXPECT_EQ(7u, read_now(&env.dispatcher).shard_count);
        EXPECT_EQ(std::vector<state_timestamp_t>{state_timestamp_t{9}}, secondary.read_min_timestamps);

        const std::vector<delivery_t> expected = {
            {delivery_t::UNACKED, state_timestamp_t{8}, std::nullopt},
            {delivery_t::ACKED, state_timestamp_t{9}, write_durability_t::hard},
            {delivery_t::DUMMY, state_timestamp_t::zero(), std::nullopt},
        };
        EXPECT_EQ(expected, secondary.deliveries);
        EXPECT_EQ(1u, secondary.intros.size());
      },
      1);
}

// Each way a registration ends, with a write waiting on the silent secondary: the write finishes without its
// acknowledgement, the dispatcher no longer counts the secondary, and the process goes on.
TEST(RemoteReplicatorServerTest, ARegistrationEndsWithASecondReadyMessageALostConnectionOrTheServer) {
  enum end_t { SECOND_READY, DISCONNECT, SERVER_GONE, DEREGISTERED };
  struct case_t {
    const char *name;
    end_t end;
    const char *log_text;  // null: nothing logged
  };
  const case_t cases[] = {
      {"a second ready message", SECOND_READY, "said twice that it is ready"},
      {"the secondary's connection drops", DISCONNECT, nullptr},
      {"the server is destroyed", SERVER_GONE, nullptr},
      {"the secondary deregisters", DEREGISTERED, nullptr},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          primary_env_t env;
          auto secondary = std::make_unique<fake_secondary_t>(&env.secondary_node->mailbox);
          auto registrant = std::make_unique<registrant_t<remote_replicator_client_bcard_t>>(
              &env.secondary_node->mailbox, env.server->get_bcard().registrar, secondary->card());
          secondary->wait_for_messages(1);
          secondary->send_ready();
          const server_id_t secondary_id = secondary->server_id;
          env.wait_ready(secondary_id, true);

          secondary->silent = true;
          recording_callback_t waiting;
          env.dispatcher.spawn_write(sync_write(), order_token_t(), &waiting);
          secondary->wait_for_messages(2);
          EXPECT_EQ(0, waiting.finished) << c.name;

          test_support::captured_log_t log;
          switch (c.end) {
            case SECOND_READY:
              secondary->send_ready();
              break;
            case DISCONNECT:
              // The connection goes first, so that the deregistration never arrives.
              env.secondary_node->node.run.reset();
              registrant.reset();
              secondary.reset();
              env.secondary_node.reset();
              break;
            case SERVER_GONE:
              env.server.reset();
              break;
            case DEREGISTERED:
              registrant.reset();
              break;
          }
          env.wait_ready(secondary_id, false);
          EXPECT_TRUE(dispatch_test::yield_until([&] { return waiting.finished == 1; })) << c.name;
          EXPECT_TRUE(waiting.acks.empty()) << c.name;
          EXPECT_TRUE(env.dispatcher.get_ready_servers()->get().empty()) << c.name;
          if (c.log_text != nullptr) {
            bool found = false;
            for (const auto &line : log.lines) found |= line.second.find(c.log_text) != std::string::npos;
            EXPECT_TRUE(found) << c.name;
          }
          if (c.end == SECOND_READY) {
            // The secondary hears that it must register again: an introduction without a ready mailbox.
            secondary->wait_for_messages(3);
            ASSERT_EQ(2u, secondary->intros.size()) << c.name;
            EXPECT_TRUE(secondary->intros[1].ready_mailbox.is_nil()) << c.name;
          }
          // No later write reaches a registration that ended.
          if (secondary != nullptr) {
            const size_t before = secondary->deliveries.size();
            recording_callback_t later;
            write_and_finish(&env.dispatcher, sync_write(), &later);
            EXPECT_EQ(before, secondary->deliveries.size()) << c.name;
          }
        },
        1);
  }
}

// A ready message forged by another peer, sent to the address the real secondary was introduced with, before and
// after the real one: it neither makes the proxy ready nor ends the registration, and writes go on counting the
// secondary's acknowledgements.
TEST(RemoteReplicatorServerTest, AReadyMessageFromAPeerThatDidNotRegisterIsIgnored) {
  for (const bool after_the_real_one : {false, true}) {
    run_in_thread_pool(
        [&] {
          primary_env_t env;
          mailbox_node_t forger;
          connect(&forger, &env.primary);
          fake_secondary_t secondary(&env.secondary_node->mailbox);
          registrant_t<remote_replicator_client_bcard_t> registrant(&env.secondary_node->mailbox,
                                                                    env.server->get_bcard().registrar,
                                                                    secondary.card());
          secondary.wait_for_messages(1);
          test_support::captured_log_t log;
          const auto forge = [&] {
            for (int i = 0; i < 3; ++i) send_mailbox(&forger.mailbox, secondary.intros.at(0).ready_mailbox);
            // A message sent after them over the same connection comes once they have been taken.
            cond_t probed;
            mailbox_t<void()> probe(&env.primary.mailbox, [&](const signal_t *) { probed.pulse(); });
            send_mailbox(&forger.mailbox, probe.get_address());
            ASSERT_TRUE(dispatch_test::yield_until([&] { return probed.is_pulsed(); }));
            // Logged once; the log line is limited, so the next case's stays within the interval.
            if (!after_the_real_one) {
              ASSERT_FALSE(log.lines.empty());
              EXPECT_NE(std::string::npos, log.lines.at(0).second.find("from a peer that did not register it"));
            }
          };
          if (after_the_real_one) {
            secondary.send_ready();
            env.wait_ready(secondary.server_id, true);
            forge();
          } else {
            forge();
            // A write is streamed to the proxy unacknowledged: it is not ready.
            recording_callback_t before;
            write_and_finish(&env.dispatcher, sync_write(), &before);
            EXPECT_TRUE(before.acks.empty());
            EXPECT_TRUE(env.dispatcher.get_ready_servers()->get().empty());
            secondary.send_ready();
            env.wait_ready(secondary.server_id, true);
          }
          recording_callback_t after;
          write_and_finish(&env.dispatcher, sync_write(), &after);
          EXPECT_EQ(std::vector<server_id_t>{secondary.server_id}, after.acks) << after_the_real_one;
          EXPECT_EQ(1u, secondary.intros.size()) << after_the_real_one;
        },
        1);
  }
}

// A card that lacks a mailbox would have the proxy send to nowhere: the registration is dropped at once.
TEST(RemoteReplicatorServerTest, ACardThatLacksAMailboxIsDroppedWithALogLine) {
  run_in_thread_pool(
      [] {
        primary_env_t env;
        fake_secondary_t secondary(&env.secondary_node->mailbox);
        const std::function<void(remote_replicator_client_bcard_t *)> holes[] = {
            [](remote_replicator_client_bcard_t *c) { c->intro_mailbox = {}; },
            [](remote_replicator_client_bcard_t *c) { c->write_async_mailbox = {}; },
            [](remote_replicator_client_bcard_t *c) { c->write_sync_mailbox = {}; },
            [](remote_replicator_client_bcard_t *c) { c->dummy_mailbox = {}; },
            [](remote_replicator_client_bcard_t *c) { c->read_mailbox = {}; },
        };
        for (const auto &hole : holes) {
          remote_replicator_client_bcard_t card = secondary.card();
          hole(&card);
          test_support::captured_log_t log;
          registrant_t<remote_replicator_client_bcard_t> registrant(&env.secondary_node->mailbox,
                                                                    env.server->get_bcard().registrar, card);
          EXPECT_TRUE(dispatch_test::yield_until([&] { return !log.lines.empty(); }));
          EXPECT_NE(std::string::npos, log.lines.at(0).second.find("lacks a mailbox"));
          // The dispatcher never heard of it: a write finishes at once with nobody else to wait for.
          recording_callback_t cb;
          write_and_finish(&env.dispatcher, sync_write(), &cb);
        }
        EXPECT_TRUE(secondary.deliveries.empty());
        EXPECT_TRUE(secondary.intros.empty());
      },
      1);
}

}  // namespace remote_replicator_server_test
}  // namespace

// The primary query server over real mailboxes, with its clients on other nodes: replies that carry the callback's
// response or its exact refusal, reads in modes the primary does not serve, each client's own order, and the faults
// of a peer (a FIFO token already passed, a second registration under one id, a claimed peer that is not the
// sender, a client that goes away with a request waiting for a turn that cannot come), none of which stops the
// server; and shutdown, which interrupts the callbacks and sends nothing.

#include "routing/primary_query_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/interruptor.hpp"
#include "routing/query_server_support.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace primary_query_server_test {

using namespace query_server_test;

// Answers each operation with a response whose shard count is its tag plus 100, or with the refusal set for its
// tag. A write whose tag is `hold_tag` waits for `release` (interruptibly) before it ends its turn.
class scripted_callback_t : public primary_query_server_t::query_callback_t {
 public:
  bool on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter, order_token_t,
                const signal_t *interruptor, write_response_t *response_out, admin_err_t *error_out) override {
    const uint64_t tag = tag_of(write);
    EXPECT_TRUE(exiter->is_pulsed()) << "write " << tag << " reached the callback before its turn";
    order.push_back(tag);
    if (tag == hold_tag) {
      held.pulse();
      try {
        wait_interruptible(&release, interruptor);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
        throw;
      }
      held_finished = true;
    }
    exiter->end();
    return answer(tag, &response_out->shard_count, error_out);
  }

  bool on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter, order_token_t, const signal_t *,
               read_response_t *response_out, admin_err_t *error_out) override {
    const uint64_t tag = tag_of(read);
    EXPECT_TRUE(exiter->is_pulsed()) << "read " << tag << " reached the callback before its turn";
    order.push_back(tag);
    exiter->end();
    return answer(tag, &response_out->shard_count, error_out);
  }

  std::map<uint64_t, admin_err_t> refusals;
  std::vector<uint64_t> order;
  uint64_t hold_tag = ~uint64_t{0};
  cond_t held;
  cond_t release;
  bool interrupted = false;
  bool held_finished = false;

 private:
  bool answer(uint64_t tag, uint32_t *shard_count, admin_err_t *error_out) {
    auto it = refusals.find(tag);
    if (it != refusals.end()) {
      *error_out = it->second;
      return false;
    }
    *shard_count = static_cast<uint32_t>(tag + 100);
    return true;
  }
};

// A primary on one node and a client node joined to it.
struct two_nodes_t {
  two_nodes_t() { connect(&client, &primary); }
  mailbox_node_t primary;
  mailbox_node_t client;
};

// A server with the scripted callback on the primary node, and one registered client on the client node.
struct served_t {
  explicit served_t(uint64_t hold_tag = ~uint64_t{0})
      : server(std::make_unique<primary_query_server_t>(&nodes.primary.mailbox, region_t::universe(), &callback)),
        client(&nodes.client.mailbox, server->get_bcard()) {
    callback.hold_tag = hold_tag;
    client.register_and_wait();
  }

  two_nodes_t nodes;
  scripted_callback_t callback;
  std::unique_ptr<primary_query_server_t> server;
  raw_client_t client;
};

template <class reply_t>
void expect_response(reply_t reply, uint64_t tag) {
  ASSERT_EQ(0u, reply.index()) << std::get<1>(reply).what();
  EXPECT_EQ(tag + 100, std::get<0>(reply).shard_count);
}

template <class reply_t>
void expect_refusal(reply_t reply, const std::string &message, query_state_t state) {
  ASSERT_EQ(1u, reply.index());
  EXPECT_EQ(message, std::get<1>(reply).what());
  EXPECT_EQ(state, std::get<1>(reply).get_query_state());
}

TEST(PrimaryQueryServerTest, RepliesCarryTheCallbacksResponseOrItsExactRefusal) {
  run_in_thread_pool(
      [] {
        served_t s;
        s.callback.refusals[2] = admin_err_t{"not performed", query_state_t::FAILED};
        s.callback.refusals[3] = admin_err_t{"maybe performed", query_state_t::INDETERMINATE};
        EXPECT_EQ(region_t::universe(), s.server->get_bcard().region);

        struct case_t {
          uint64_t tag;
          std::optional<std::string> message;
          query_state_t state;
        };
        const std::vector<case_t> cases = {{1, std::nullopt, query_state_t::FAILED},
                                           {2, "not performed", query_state_t::FAILED},
                                           {3, "maybe performed", query_state_t::INDETERMINATE}};
        uint64_t writes = 0;
        for (const case_t &c : cases) {
          SCOPED_TRACE(c.tag);
          primary_read_reply_t read_reply = s.client.send_read(tagged_read(c.tag), writes)->get();
          primary_write_reply_t write_reply = s.client.send_write(tagged_write(c.tag), ++writes, 1)->get();
          if (c.message) {
            expect_refusal(read_reply, *c.message, c.state);
            expect_refusal(write_reply, *c.message, c.state);
          } else {
            expect_response(read_reply, c.tag);
            expect_response(write_reply, c.tag);
          }
        }
      },
      1);
}

TEST(PrimaryQueryServerTest, ReadsInModesThatOnlyOtherReplicasServeAreRefusedWithoutReachingTheCallback) {
  run_in_thread_pool(
      [] {
        served_t s;
        test_support::captured_log_t log;
        for (read_mode_t mode : {read_mode_t::OUTDATED, read_mode_t::DEBUG_DIRECT}) {
          SCOPED_TRACE(static_cast<int>(mode));
          expect_refusal(s.client.send_read(tagged_read(7, mode), 0)->get(),
                         "This read mode is not served by the primary replica. The read was not performed.",
                         query_state_t::FAILED);
        }
        EXPECT_TRUE(logged(log, "in a mode that the primary replica does not serve"));
        EXPECT_TRUE(s.callback.order.empty());
        // The two modes the primary serves go on as before.
        expect_response(s.client.send_read(tagged_read(8, read_mode_t::MAJORITY), 0)->get(), 8);
        expect_response(s.client.send_read(tagged_read(9, read_mode_t::SINGLE), 0)->get(), 9);
      },
      1);
}

TEST(PrimaryQueryServerTest, EachClientsRequestsRunInThatClientsOrderAndWaitOnlyForIt) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        scripted_callback_t callback;
        callback.hold_tag = 11;
        primary_query_server_t server(&nodes.primary.mailbox, region_t::universe(), &callback);
        raw_client_t a(&nodes.client.mailbox, server.get_bcard());
        raw_client_t b(&nodes.client.mailbox, server.get_bcard());
        a.register_and_wait();
        b.register_and_wait();

        // A's second write arrives first and waits for its first, which the callback holds.
        auto a_second = a.send_write(tagged_write(12), 2, 0);
        auto a_first = a.send_write(tagged_write(11), 1, 0);
        rpc_test::wait_for(&callback.held, "A's first write in the callback");
        // B's read and write pass meanwhile.
        expect_response(b.send_read(tagged_read(21), 0)->get(), 21);
        expect_response(b.send_write(tagged_write(22), 1, 1)->get(), 22);
        EXPECT_FALSE(a_second->reply.is_pulsed());

        callback.release.pulse();
        expect_response(a_first->get(), 11);
        expect_response(a_second->get(), 12);
        EXPECT_EQ((std::vector<uint64_t>{11, 21, 22, 12}), callback.order);
      },
      1);
}

TEST(PrimaryQueryServerTest, ARequestWhoseTokenWasAlreadyPassedIsDroppedWithAWarning) {
  run_in_thread_pool(
      [] {
        served_t s;
        test_support::captured_log_t log;
        expect_response(s.client.send_write(tagged_write(1), 1, 0)->get(), 1);
        expect_response(s.client.send_write(tagged_write(2), 2, 0)->get(), 2);
        // Out of turn: a write and a read from before the second write.
        auto stale_write = s.client.send_write(tagged_write(3), 2, 0);
        auto stale_read = s.client.send_read(tagged_read(4), 1);
        expect_response(s.client.send_write(tagged_write(5), 3, 0)->get(), 5);
        EXPECT_FALSE(stale_write->reply.is_pulsed());
        EXPECT_FALSE(stale_read->reply.is_pulsed());
        EXPECT_TRUE(logged(log, "whose FIFO token was already passed"));
        EXPECT_EQ((std::vector<uint64_t>{1, 2, 5}), s.callback.order);
      },
      1);
}

TEST(PrimaryQueryServerTest, RegistrationFaultsOfAPeerChangeNothing) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        scripted_callback_t callback;
        primary_query_server_t server(&nodes.primary.mailbox, region_t::universe(), &callback);
        test_support::captured_log_t log;

        // A second registration under a live id is dropped: one intro, and the first goes on.
        raw_client_t twice(&nodes.client.mailbox, server.get_bcard());
        twice.register_and_wait();
        twice.send_register(twice.id, nodes.client.me());
        raw_client_t after(&nodes.client.mailbox, server.get_bcard());
        after.register_and_wait();
        EXPECT_EQ(1, twice.intros);
        EXPECT_TRUE(logged(log, "A peer registered twice under the registration id"));
        expect_response(twice.send_read(tagged_read(1), 0)->get(), 1);

        // A deregistration that overtakes its registration: the registration is dropped and leaves no record, so
        // the id can be registered afresh.
        raw_client_t overtaken(&nodes.client.mailbox, server.get_bcard());
        const uuid_u id = generate_uuid();
        overtaken.send_unregister(id);
        overtaken.send_register(id, nodes.client.me());
        raw_client_t barrier(&nodes.client.mailbox, server.get_bcard());
        barrier.register_and_wait();
        EXPECT_EQ(0, overtaken.intros);
        overtaken.send_register(id, nodes.client.me());
        overtaken.wait_for_intro();
        expect_response(overtaken.send_read(tagged_read(2), 0)->get(), 2);
      },
      1);
}

TEST(PrimaryQueryServerTest, ARegistrationWatchesThePeerItCameFromNotThePeerItNames) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        scripted_callback_t callback;
        primary_query_server_t server(&nodes.primary.mailbox, region_t::universe(), &callback);
        // The body names a peer that is not connected; had the registration watched it, it would be gone at once.
        raw_client_t client(&nodes.client.mailbox, server.get_bcard());
        client.id = generate_uuid();
        client.send_register(client.id, peer_id_t(generate_uuid()));
        client.wait_for_intro();
        expect_response(client.send_read(tagged_read(1), 0)->get(), 1);
        expect_response(client.send_write(tagged_write(2), 1, 1)->get(), 2);
      },
      1);
}

TEST(PrimaryQueryServerTest, AClientThatGoesAwayIsTornDownAfterItsRunningWriteButNotHeldUpByOneWaitingForItsTurn) {
  run_in_thread_pool(
      [] {
        mailbox_node_t primary;
        auto leaving = std::make_unique<mailbox_node_t>();
        mailbox_node_t other;
        connect(leaving.get(), &primary);
        connect(&other, &primary);
        scripted_callback_t callback;
        callback.hold_tag = 1;
        primary_query_server_t server(&primary.mailbox, region_t::universe(), &callback);
        {
          raw_client_t client(&leaving->mailbox, server.get_bcard());
          client.register_and_wait();
          auto running = client.send_write(tagged_write(1), 1, 0);
          // Its turn needs a write 2 that never comes.
          auto waiting = client.send_write(tagged_write(3), 3, 0);
          rpc_test::wait_for(&callback.held, "the first write in the callback");
          leaving->node.run.reset();
          rpc_test::wait_for_peer(&primary.node.cluster, leaving->me(), false);
        }
        // The running write finishes uninterrupted; then the departed client's state goes, and the server takes
        // new registrations.
        callback.release.pulse();
        raw_client_t newcomer(&other.mailbox, server.get_bcard());
        newcomer.register_and_wait();
        expect_response(newcomer.send_read(tagged_read(5), 0)->get(), 5);
        EXPECT_TRUE(callback.held_finished);
        EXPECT_FALSE(callback.interrupted);
        EXPECT_EQ((std::vector<uint64_t>{1, 5}), callback.order);
        leaving.reset();
      },
      1);
}

TEST(PrimaryQueryServerTest, DestructionInterruptsTheCallbacksInProgressAndSendsNoReply) {
  run_in_thread_pool(
      [] {
        served_t s(1);
        auto held = s.client.send_write(tagged_write(1), 1, 0);
        auto queued = s.client.send_write(tagged_write(2), 2, 0);
        rpc_test::wait_for(&s.callback.held, "the write in the callback");
        s.server.reset();
        EXPECT_TRUE(s.callback.interrupted);
        EXPECT_EQ((std::vector<uint64_t>{1}), s.callback.order);
        // The mailboxes are gone, so nothing can still come; and nothing came before.
        EXPECT_FALSE(held->reply.is_pulsed());
        EXPECT_FALSE(queued->reply.is_pulsed());
      },
      1);
}

}  // namespace primary_query_server_test
}  // namespace

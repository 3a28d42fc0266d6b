// The primary query client against a stand-in primary over real mailboxes: registration and unregistration, the
// answers and refusals it hands back, the FIFO order of one client's operations, and the ends of its waits when
// the caller interrupts or the primary's server goes away.

#include "routing/primary_query_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/cond_var.hpp"
#include "routing/fake_primary.hpp"
#include "routing/primary_query_server.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace primary_query_client_test {

using namespace routing_test;

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

read_t point_read(const std::string &key) {
  return read_t(point_read_t(store_key_t(key)), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
}

write_t point_write(const std::string &key) {
  return write_t(point_delete_t(store_key_t(key)), durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                 ql::configured_limits_t());
}

std::string key_of(const handled_t &h) {
  if (const read_t *r = std::get_if<read_t>(&h.op))
    return std::get<point_read_t>(r->read.as_variant()).key.as_string();
  return std::get<point_delete_t>(std::get<write_t>(h.op).write.as_variant()).key.as_string();
}

// Runs the body in a coroutine of its own; done is pulsed when it has ended, whatever it threw.
class spawned_t {
 public:
  explicit spawned_t(std::function<void()> body) {
    coro_t::spawn_now_dangerously([this, body = std::move(body)]() {
      try {
        body();
      } catch (const cannot_perform_query_exc_t &e) {
        refusal.emplace(e);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      done.pulse();
    });
  }
  ~spawned_t() { done.wait_lazily_unordered(); }
  cond_t done;
  std::optional<cannot_perform_query_exc_t> refusal;
  bool interrupted = false;
};

// Takes the exits of a write A, a read R and a write B in that order, starts the operations in the order B, R, A
// and waits until all three have ended. B and R wait for their turn until A has taken its token.
void send_in_exit_order(primary_query_client_t *client) {
  cond_t never;
  fifo_enforcer_sink_t::exit_write_t a_exit, b_exit;
  fifo_enforcer_sink_t::exit_read_t r_exit;
  client->new_write_token(&a_exit);
  client->new_read_token(&r_exit);
  client->new_write_token(&b_exit);
  write_response_t a_response, b_response;
  read_response_t r_response;
  spawned_t b([&] { client->write(point_write("B"), &b_response, order_token_t(), &b_exit, &never); });
  spawned_t r([&] { client->read(point_read("R"), &r_response, order_token_t(), &r_exit, &never); });
  EXPECT_FALSE(b.done.is_pulsed());
  EXPECT_FALSE(r.done.is_pulsed());
  client->write(point_write("A"), &a_response, order_token_t(), &a_exit, &never);
  wait_for(&b.done, "write B");
  wait_for(&r.done, "read R");
  EXPECT_FALSE(b.refusal.has_value());
  EXPECT_FALSE(r.refusal.has_value());
}

TEST(PrimaryQueryClientTest, RegistersAnswersRefusesAndUnregisters) {
  run([] {
    servers_t servers(2);
    fake_primary_t primary(&servers[1].mailbox, region_t::universe());
    uuid_u registration;
    {
      cond_t never;
      primary_query_client_t client(&servers[0].mailbox, primary.bcard(), &never);
      ASSERT_EQ(1u, primary.registered.size());
      registration = primary.registered[0];
      EXPECT_EQ(region_t::universe(), client.get_region());

      fifo_enforcer_sink_t::exit_read_t read_exit;
      client.new_read_token(&read_exit);
      read_response_t read_response;
      client.read(point_read("a"), &read_response, order_token_t(), &read_exit, &never);
      EXPECT_EQ("primary", answered_by(read_response));

      fifo_enforcer_sink_t::exit_write_t write_exit;
      client.new_write_token(&write_exit);
      write_response_t write_response;
      client.write(point_write("a"), &write_response, order_token_t(), &write_exit, &never);
      EXPECT_TRUE(std::holds_alternative<point_write_response_t>(write_response.response.as_variant()));

      // A refusal reaches the caller as the primary sent it, message and state.
      for (query_state_t state : {query_state_t::FAILED, query_state_t::INDETERMINATE}) {
        primary.write_answer = [state](const write_t &) {
          return primary_write_reply_t(cannot_perform_query_exc_t("the primary says no", state));
        };
        fifo_enforcer_sink_t::exit_write_t refused_exit;
        client.new_write_token(&refused_exit);
        try {
          client.write(point_write("b"), &write_response, order_token_t(), &refused_exit, &never);
          ADD_FAILURE() << "the refusal was not thrown";
        } catch (const cannot_perform_query_exc_t &e) {
          EXPECT_STREQ("the primary says no", e.what());
          EXPECT_EQ(state, e.get_query_state());
        }
      }
      EXPECT_TRUE(primary.unregistered.empty());
    }
    wait_for_count(&primary.unregister_count, 1, "Unregister");
    EXPECT_EQ(registration, primary.unregistered[0]);
  });
}

TEST(PrimaryQueryClientTest, OperationsReachThePrimaryInTheOrderTheirExitsWereTaken) {
  run([] {
    servers_t servers(2);
    fake_primary_t primary(&servers[1].mailbox, region_t::universe());
    cond_t never;
    primary_query_client_t client(&servers[0].mailbox, primary.bcard(), &never);

    send_in_exit_order(&client);
    ASSERT_EQ(3u, primary.handled.size());
    EXPECT_EQ("A", key_of(primary.handled[0]));
    EXPECT_EQ("R", key_of(primary.handled[1]));
    EXPECT_EQ("B", key_of(primary.handled[2]));
    // A carries the lower write timestamp; R, taken between the writes, carries A's.
    EXPECT_EQ(1u, primary.handled[0].timestamp);
    EXPECT_EQ(1u, primary.handled[1].timestamp);
    EXPECT_EQ(2u, primary.handled[2].timestamp);
  });
}

TEST(PrimaryQueryClientTest, AnInterruptionBeforeItsTurnDoesNotHoldUpLaterOperations) {
  run([] {
    servers_t servers(2);
    fake_primary_t primary(&servers[1].mailbox, region_t::universe());
    cond_t never;
    primary_query_client_t client(&servers[0].mailbox, primary.bcard(), &never);

    fifo_enforcer_sink_t::exit_write_t first_exit, second_exit, third_exit;
    client.new_write_token(&first_exit);
    client.new_write_token(&second_exit);
    client.new_write_token(&third_exit);
    write_response_t response;
    cond_t second_interruptor;
    spawned_t third([&] { client.write(point_write("3"), &response, order_token_t(), &third_exit, &never); });
    {
      spawned_t second(
          [&] { client.write(point_write("2"), &response, order_token_t(), &second_exit, &second_interruptor); });
      second_interruptor.pulse();
      wait_for(&second.done, "the interrupted write");
      EXPECT_TRUE(second.interrupted);
    }
    // The second write's exit is still alive here, yet the third goes once the first has sent.
    client.write(point_write("1"), &response, order_token_t(), &first_exit, &never);
    wait_for(&third.done, "the third write");
    ASSERT_EQ(2u, primary.handled.size());
    EXPECT_EQ("1", key_of(primary.handled[0]));
    EXPECT_EQ("3", key_of(primary.handled[1]));
  });
}

TEST(PrimaryQueryClientTest, WaitsEndOnInterruptionOrLossOfThePrimary) {
  run([] {
    servers_t servers(3);
    fake_primary_t quiet(&servers[1].mailbox, region_t::universe());
    quiet.read_answer = [](const read_t &) { return std::nullopt; };
    fake_primary_t going(&servers[2].mailbox, region_t::universe());
    going.write_answer = [](const write_t &) { return std::nullopt; };

    // A primary that never answers Register: the constructor waits for its interruptor, then unregisters.
    {
      fake_primary_t mute(&servers[1].mailbox, region_t::universe());
      mute.introduce = false;
      cond_t interruptor;
      std::optional<primary_query_client_t> client;
      spawned_t building([&] { client.emplace(&servers[0].mailbox, mute.bcard(), &interruptor); });
      wait_for_count(&mute.register_count, 1, "Register");
      EXPECT_FALSE(building.done.is_pulsed());
      interruptor.pulse();
      wait_for(&building.done, "the interrupted construction");
      EXPECT_TRUE(building.interrupted);
      wait_for_count(&mute.unregister_count, 1, "Unregister");
      EXPECT_EQ(mute.registered[0], mute.unregistered[0]);
    }

    cond_t never;
    primary_query_client_t quiet_client(&servers[0].mailbox, quiet.bcard(), &never);
    primary_query_client_t going_client(&servers[0].mailbox, going.bcard(), &never);

    // An interruption while the reply is awaited.
    {
      cond_t interruptor;
      fifo_enforcer_sink_t::exit_read_t exit;
      quiet_client.new_read_token(&exit);
      read_response_t response;
      spawned_t reading([&] { quiet_client.read(point_read("q"), &response, order_token_t(), &exit, &interruptor); });
      wait_for_count(&quiet.handled_count, 1, "the read's arrival");
      interruptor.pulse();
      wait_for(&reading.done, "the interrupted read");
      EXPECT_TRUE(reading.interrupted);
    }

    // The primary's server goes away while a write waits for its reply: the write may have been performed.
    {
      fifo_enforcer_sink_t::exit_write_t exit;
      going_client.new_write_token(&exit);
      write_response_t response;
      spawned_t writing([&] { going_client.write(point_write("g"), &response, order_token_t(), &exit, &never); });
      wait_for_count(&going.handled_count, 1, "the write's arrival");
      servers.disconnect(2);
      wait_for(&writing.done, "the write's end");
      ASSERT_TRUE(writing.refusal.has_value());
      EXPECT_STREQ("lost contact with primary replica", writing.refusal->what());
      EXPECT_EQ(query_state_t::INDETERMINATE, writing.refusal->get_query_state());
    }

    // A client of a server that is gone cannot register: certainly nothing was performed.
    try {
      primary_query_client_t late(&servers[0].mailbox, going.bcard(), &never);
      ADD_FAILURE() << "a client registered with a server that is gone";
    } catch (const cannot_perform_query_exc_t &e) {
      EXPECT_STREQ("lost contact with primary replica", e.what());
      EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
    }
  });
}

// The primary's side of the real server: records the operations in the order of their turns and answers them, or
// refuses the writes when told to.
class recording_callback_t : public primary_query_server_t::query_callback_t {
 public:
  bool on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter, order_token_t, const signal_t *,
                write_response_t *response_out, admin_err_t *error_out) override {
    keys.push_back(std::get<point_delete_t>(write.write.as_variant()).key.as_string());
    exiter->end();
    if (refuse_writes) {
      *error_out = admin_err_t{"refused by the callback", query_state_t::INDETERMINATE};
      return false;
    }
    *response_out = write_response_t(point_write_response_t());
    return true;
  }
  bool on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter, order_token_t, const signal_t *,
               read_response_t *response_out, admin_err_t *) override {
    keys.push_back(std::get<point_read_t>(read.read.as_variant()).key.as_string());
    exiter->end();
    *response_out = read_response_t(point_read_response_t(ql::datum_t(datum_string_t("served"))));
    return true;
  }

  bool refuse_writes = false;
  std::vector<std::string> keys;
};

TEST(PrimaryQueryClientTest, WithThePrimaryQueryServer) {
  run([] {
    servers_t servers(2);
    recording_callback_t callback;
    primary_query_server_t server(&servers[1].mailbox, region_t::universe(), &callback);
    cond_t never;
    primary_query_client_t client(&servers[0].mailbox, server.get_bcard(), &never);

    send_in_exit_order(&client);
    EXPECT_EQ((std::vector<std::string>{"A", "R", "B"}), callback.keys);

    fifo_enforcer_sink_t::exit_read_t read_exit;
    client.new_read_token(&read_exit);
    read_response_t read_response;
    client.read(point_read("S"), &read_response, order_token_t(), &read_exit, &never);
    EXPECT_EQ("served", answered_by(read_response));

    callback.refuse_writes = true;
    fifo_enforcer_sink_t::exit_write_t refused_exit;
    client.new_write_token(&refused_exit);
    write_response_t write_response;
    try {
      client.write(point_write("C"), &write_response, order_token_t(), &refused_exit, &never);
      ADD_FAILURE() << "the refusal was not thrown";
    } catch (const cannot_perform_query_exc_t &e) {
      EXPECT_STREQ("refused by the callback", e.what());
      EXPECT_EQ(query_state_t::INDETERMINATE, e.get_query_state());
    }
  });
}

}  // namespace primary_query_client_test
}  // namespace

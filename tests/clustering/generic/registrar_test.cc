// Registrations over real mailboxes between test nodes of one process: a registration lives from its create
// message to its registrant's deletion, the loss of the connection it came over, or the registrar's end; a deletion
// that overtakes its create leaves nothing behind; and registrants that break the rules (an id twice, another
// peer's id, another peer's deletion, a deletion twice) lose their registration or their message, never the process.

#include "clustering/generic/registrar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arch/runtime/thread_pool.hpp"
#include "arch/timing.hpp"
#include "clustering/generic/minidir_test_support.hpp"
#include "clustering/generic/registrant.hpp"
#include "concurrency/watchable_variable.hpp"
#include "support/captured_log.hpp"

using minidir_test::connect;
using minidir_test::mailbox_node_t;

namespace {

class registration_t;

// What the registrations of one registrar saw: the cards of the live ones, and a handle on each.
struct recorder_t {
  void set_live(const std::string &card, bool live) {
    if (live)
      cards.insert(card);
    else
      cards.erase(card);
    count.set_value(cards.size());
  }
  // Waits until exactly n registrations live.
  void wait_for_live(size_t n) {
    signal_timer_t limit(cluster_test::wait_limit_ms);
    try {
      count.get_watchable()->run_until_satisfied([n](size_t c) { return c == n; }, &limit);
    } catch (const interrupted_exc_t &) {
      ADD_FAILURE() << cards.size() << " registrations live, not " << n;
    }
  }
  std::multiset<std::string> cards;
  std::map<std::string, const registration_t *> handles;
  watchable_variable_t<size_t> count{0};
  int made = 0;
};

class registration_t {
 public:
  registration_t(recorder_t *recorder, const std::string &card, const signal_t *) : recorder_(recorder), card_(card) {
    ++recorder_->made;
    recorder_->handles[card_] = this;
    recorder_->set_live(card_, true);
  }
  ~registration_t() {
    recorder_->handles.erase(card_);
    recorder_->set_live(card_, false);
  }

 private:
  recorder_t *recorder_;
  std::string card_;
};

typedef registrar_t<std::string, recorder_t *, registration_t> test_registrar_t;
typedef registrar_business_card_t<std::string> card_t;

// Lets the messages already sent arrive: a round trip from the sender's node to the registrar's and back.
void settle(mailbox_manager_t *from, mailbox_manager_t *at) {
  cond_t back;
  mailbox_t<void()> reply(from, [&](const signal_t *) { back.pulse_if_not_already_pulsed(); });
  mailbox_t<void(mailbox_addr_t<void()>)> echo(
      at, [&](const signal_t *, const mailbox_addr_t<void()> &addr) { send_mailbox(at, addr); });
  send_mailbox(from, echo.get_address(), reply.get_address());
  rpc_test::wait_for(&back, "the round trip");
  // The teardowns the messages queued run in the registrar's worker.
  for (int i = 0; i < 100; ++i) coro_t::yield();
}

bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

// A registrar on one node, a client node and one more node, both connected to it.
struct registrar_env_t {
  registrar_env_t() : registrar(&server.mailbox, &recorder), card(registrar.get_business_card()) {
    connect(&client, &server);
    connect(&other, &server);
  }
  mailbox_node_t server, client, other;
  recorder_t recorder;
  test_registrar_t registrar;
  card_t card;
};

TEST(RegistrarTest, ARegistrationLivesFromItsCreateToItsRegistrantsDeletion) {
  run_in_thread_pool(
      [] {
        registrar_env_t env;
        recorder_t &recorder = env.recorder;
        {
          registrant_t<std::string> first(&env.client.mailbox, env.card, "first");
          registrant_t<std::string> second(&env.client.mailbox, env.card, "second");
          EXPECT_NE(first.get_registration_id(), second.get_registration_id());
          recorder.wait_for_live(2);
          EXPECT_EQ((std::multiset<std::string>{"first", "second"}), recorder.cards);
        }
        recorder.wait_for_live(0);
        EXPECT_EQ(2, recorder.made);
      },
      1);
}

// The create message names a peer that stays connected; the registration still ends with the connection it came
// over, and deletions are only taken from that connection's peer.
TEST(RegistrarTest, ARegistrationBelongsToThePeerOfItsConnectionNotToThePeerItNames) {
  run_in_thread_pool(
      [] {
        mailbox_node_t server, other;
        auto client = std::make_unique<mailbox_node_t>();
        connect(client.get(), &server);
        connect(&other, &server);
        recorder_t recorder;
        test_registrar_t registrar(&server.mailbox, &recorder);
        const card_t card = registrar.get_business_card();
        const uuid_u id = generate_uuid();
        send_mailbox(&client->mailbox, card.create_mailbox, id, other.me(), std::string("forged"));
        recorder.wait_for_live(1);

        test_support::captured_log_t log;
        send_mailbox(&other.mailbox, card.delete_mailbox, id);
        settle(&other.mailbox, &server.mailbox);
        EXPECT_EQ(1u, recorder.cards.size()) << "another peer deleted the registration";
        EXPECT_TRUE(logged(log, "belongs to peer"));

        client.reset();
        recorder.wait_for_live(0);
      },
      1);
}

TEST(RegistrarTest, ADeletionThatOvertakesItsCreateLeavesNothingBehind) {
  run_in_thread_pool(
      [] {
        registrar_env_t env;
        mailbox_manager_t *client = &env.client.mailbox;
        const uuid_u id = generate_uuid();
        send_mailbox(client, env.card.delete_mailbox, id);
        send_mailbox(client, env.card.create_mailbox, id, env.client.me(), std::string("late"));
        // The same id again is a new registration: the deletion was used up.
        send_mailbox(client, env.card.create_mailbox, id, env.client.me(), std::string("again"));
        env.recorder.wait_for_live(1);
        EXPECT_EQ(1, env.recorder.made);
        EXPECT_EQ(std::multiset<std::string>{"again"}, env.recorder.cards);
      },
      1);
}

// Each case: a live registration "kept" by the client, then the messages of the case, then what lives.
TEST(RegistrarTest, ARegistrantThatBreaksTheRulesLosesItsRegistrationOrItsMessageNotTheProcess) {
  enum sender_t { CLIENT, OTHER };
  enum kind_t { CREATE, DELETE };
  struct step_t {
    sender_t sender;
    kind_t kind;
  };
  struct case_t {
    const char *name;
    std::vector<step_t> steps;
    std::multiset<std::string> live;
    const char *log_text;  // null: not looked at
  };
  const case_t cases[] = {
      {"the id registered twice by its peer", {{CLIENT, CREATE}}, {}, "a second time"},
      {"the id registered by another peer", {{OTHER, CREATE}}, {"kept"}, "which peer"},
      {"a deletion by another peer", {{OTHER, DELETE}}, {"kept"}, "belongs to peer"},
      // Whether the second comes before the teardown or after it (then it is remembered like an early deletion)
      // depends on the network; either way it stops nothing.
      {"a second deletion", {{CLIENT, DELETE}, {CLIENT, DELETE}}, {}, nullptr},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          registrar_env_t env;
          mailbox_node_t &server = env.server, &client = env.client, &other = env.other;
          recorder_t &recorder = env.recorder;
          const card_t &card = env.card;
          const uuid_u id = generate_uuid();
          send_mailbox(&client.mailbox, card.create_mailbox, id, client.me(), std::string("kept"));
          recorder.wait_for_live(1);
          test_support::captured_log_t log;
          for (const step_t &step : c.steps) {
            mailbox_node_t *from = step.sender == CLIENT ? &client : &other;
            if (step.kind == CREATE)
              send_mailbox(&from->mailbox, card.create_mailbox, id, from->me(), std::string("intruder"));
            else
              send_mailbox(&from->mailbox, card.delete_mailbox, id);
          }
          for (mailbox_node_t *from : {&client, &other}) settle(&from->mailbox, &server.mailbox);
          recorder.wait_for_live(c.live.size());
          EXPECT_EQ(c.live, recorder.cards) << c.name;
          EXPECT_EQ(1, recorder.made) << c.name;
          if (c.log_text != nullptr) {
            EXPECT_TRUE(logged(log, c.log_text)) << c.name;
          }
        },
        1);
  }
}

TEST(RegistrarTest, DestroyingTheRegistrarOrDroppingOneEndsItsRegistrations) {
  run_in_thread_pool(
      [] {
        mailbox_node_t server, client;
        connect(&client, &server);
        recorder_t recorder;
        auto registrar = std::make_unique<test_registrar_t>(&server.mailbox, &recorder);
        registrant_t<std::string> a(&client.mailbox, registrar->get_business_card(), "a");
        registrant_t<std::string> b(&client.mailbox, registrar->get_business_card(), "b");
        registrant_t<std::string> c(&client.mailbox, registrar->get_business_card(), "c");
        recorder.wait_for_live(3);
        const registration_t *b_registration = recorder.handles.at("b");
        registrar->drop(b_registration);
        recorder.wait_for_live(2);
        EXPECT_EQ((std::multiset<std::string>{"a", "c"}), recorder.cards);
        // Gone already: nothing happens.
        registrar->drop(b_registration);
        registrar.reset();
        EXPECT_EQ(0u, recorder.cards.size());
      },
      1);
}

}  // namespace

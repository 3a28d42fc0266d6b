// Registrations between two processes: a registrant's card becomes one registration that lives until the
// registrant goes, its connection goes or the registration ends itself; a peer's repeated creates and deletes are
// dropped with a log line, and the peer watched is the one the create came from.

#include "raft/registrar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/archive/stl_types.hpp"
#include "raft/registrant.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace registrar_test {

using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;

// The live registrations by card, and a condition pulsed at every change.
struct book_t {
  std::map<std::string, int> live;
  cond_t *changed = nullptr;
  std::map<std::string, cond_t *> breakers;

  void note() {
    if (changed != nullptr)
      changed->pulse_if_not_already_pulsed();
  }
};

class registration_t {
 public:
  registration_t(book_t *book, const std::string &card, const signal_t *) : book_(book), card_(card) {
    ++book_->live[card_];
    book_->breakers[card_] = &broken_;
    book_->note();
  }
  ~registration_t() {
    if (--book_->live[card_] == 0)
      book_->live.erase(card_);
    book_->breakers.erase(card_);
    book_->note();
  }
  const signal_t *get_broken_signal() const { return &broken_; }

 private:
  book_t *book_;
  std::string card_;
  cond_t broken_;
};

typedef registrar_t<std::string, book_t *, registration_t> test_registrar_t;

// Waits until the book satisfies the predicate.
template <class pred_t>
void wait_until(book_t *book, const pred_t &pred, const char *what) {
  while (!pred()) {
    cond_t changed;
    book->changed = &changed;
    wait_for(&changed, what);
    book->changed = nullptr;
  }
}

bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines)
    if (line.second.find(text) != std::string::npos)
      return true;
  return false;
}

class two_nodes_t {
 public:
  two_nodes_t() : ma(&a.cluster, 'M'), mb(&b.cluster, 'M'), running_a(&a), running_b(&b) {
    a.join(b);
    rpc_test::wait_for_peer(&a.cluster, b.cluster.get_me());
    rpc_test::wait_for_peer(&b.cluster, a.cluster.get_me());
  }

  test_node_t a, b;
  mailbox_manager_t ma, mb;
  std::optional<running_t> running_a;
  running_t running_b;
};

TEST(RegistrarTest, ARegistrationLivesAsLongAsItsRegistrant) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        book_t book;
        test_registrar_t registrar(&nodes.mb, &book);
        {
          registrant_t<std::string> r1(&nodes.ma, registrar.get_business_card(), "one");
          registrant_t<std::string> r2(&nodes.ma, registrar.get_business_card(), "two");
          EXPECT_NE(r1.get_registration_id(), r2.get_registration_id());
          wait_until(&book, [&] { return book.live.size() == 2; }, "both registrations");
        }
        wait_until(&book, [&] { return book.live.empty(); }, "both deletions");

        // A registration that ends itself goes; the others stay.
        registrant_t<std::string> r3(&nodes.ma, registrar.get_business_card(), "three");
        registrant_t<std::string> r4(&nodes.ma, registrar.get_business_card(), "four");
        wait_until(&book, [&] { return book.live.size() == 2; }, "two more registrations");
        book.breakers.at("three")->pulse();
        wait_until(&book, [&] { return book.live.count("three") == 0; }, "the broken registration's end");
        EXPECT_EQ(1, book.live.at("four"));
        EXPECT_EQ(1u, registrar.live_registrations());
      },
      1);
}

TEST(RegistrarTest, RepeatedCreatesAndDeletesAreDroppedWithALogLine) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        two_nodes_t nodes;
        book_t book;
        test_registrar_t registrar(&nodes.mb, &book);
        const registrar_business_card_t<std::string> card = registrar.get_business_card();
        const uuid_u id = generate_uuid();
        const peer_id_t me = nodes.a.cluster.get_me();
        send_mailbox(&nodes.ma, card.create_mailbox, id, me, std::string("first"));
        wait_until(&book, [&] { return book.live.count("first") == 1; }, "the first create");
        send_mailbox(&nodes.ma, card.create_mailbox, id, me, std::string("second"));
        // A create under a new id behind it shows that the second one has been handled.
        const uuid_u other = generate_uuid();
        send_mailbox(&nodes.ma, card.create_mailbox, other, me, std::string("other"));
        wait_until(&book, [&] { return book.live.count("other") == 1; }, "the create behind the duplicate");
        EXPECT_EQ(0u, book.live.count("second"));
        EXPECT_EQ(1, book.live.at("first"));
        EXPECT_TRUE(logged(log, "registered twice under the registration id " + uuid_to_str(id)));

        send_mailbox(&nodes.ma, card.delete_mailbox, id);
        send_mailbox(&nodes.ma, card.delete_mailbox, id);
        wait_until(&book, [&] { return book.live.count("first") == 0; }, "the deletion");
        // The second delete of the id changes nothing; a delete that comes before its create drops that create.
        const uuid_u early = generate_uuid();
        send_mailbox(&nodes.ma, card.delete_mailbox, early);
        send_mailbox(&nodes.ma, card.create_mailbox, early, me, std::string("early"));
        send_mailbox(&nodes.ma, card.delete_mailbox, other);
        wait_until(&book, [&] { return book.live.count("other") == 0; }, "the deletion behind them");
        EXPECT_TRUE(book.live.empty());
      },
      1);
}

TEST(RegistrarTest, TheWatchedPeerIsTheOneTheCreateCameFrom) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        book_t book;
        test_registrar_t registrar(&nodes.mb, &book);
        const registrar_business_card_t<std::string> card = registrar.get_business_card();
        // The body names the registrar's own process; the create came over a's connection.
        send_mailbox(&nodes.ma, card.create_mailbox, generate_uuid(), nodes.b.cluster.get_me(), std::string("x"));
        wait_until(&book, [&] { return book.live.count("x") == 1; }, "the create");
        nodes.running_a.reset();
        wait_until(&book, [&] { return book.live.empty(); }, "the end of the registration at the disconnection");
      },
      1);
}

TEST(RegistrarTest, DestroyingTheRegistrarEndsEveryRegistration) {
  run_in_thread_pool(
      [] {
        two_nodes_t nodes;
        book_t book;
        auto registrar = std::make_unique<test_registrar_t>(&nodes.mb, &book);
        registrant_t<std::string> r1(&nodes.ma, registrar->get_business_card(), "one");
        wait_until(&book, [&] { return book.live.size() == 1; }, "the registration");
        registrar.reset();
        EXPECT_TRUE(book.live.empty());
      },
      1);
}

}  // namespace registrar_test
}  // namespace

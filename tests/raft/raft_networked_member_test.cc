// The networked Raft member over real mailboxes of a loopback cluster: its card and the card's byte form, the
// connected members it derives from the cards of its peers, the exact bytes of the calls it sends, calls to peers
// that never answer (interrupted, disconnected, their card gone or replaced), replies of the wrong kind, requests
// that do not read, and calls answered by another networked member.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/watchable_map_var.hpp"
#include "raft/memory_raft_storage.hpp"
#include "raft/raft_form_bytes.hpp"
#include "raft/raft_networked_member.hpp"
#include "raft/test_state.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"
#include "rpc/mailbox/raw_body.hpp"
#include "rpc/test_cluster.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"
#include "support/little_endian.hpp"

namespace {
namespace raft_networked_member_test {

using archive_test::read_as;
using archive_test::serialized;
using raft_test::bytes;
using raft_test::id_bytes;
using raft_test::member;
using raft_test::test_state_t;
using rpc_test::raw_body_t;
using rpc_test::running_t;
using rpc_test::test_node_t;
using rpc_test::wait_for;
using test_support::le32;
using test_support::le64;

using networked_t = raft_networked_member_t<test_state_t>;
using card_t = raft_business_card_t<test_state_t>;
using request_t = raft_rpc_request_t<test_state_t>;
using storage_t = raft_test::memory_raft_storage_t<test_state_t>;
using peers_t = watchable_map_var_t<raft_member_id_t, card_t>;

const raft_member_id_t self = member(1), other = member(2);

raft_persistent_state_t<test_state_t> group_of(std::set<raft_member_id_t> voters) {
  raft_config_t c;
  c.voting_members = std::move(voters);
  return make_initial_raft_persistent_state(test_state_t(), c);
}

request_t vote_request(uint64_t term) {
  request_t r;
  auto &v = r.request.emplace<request_t::request_vote_t>();
  v.term = term;
  v.candidate_id = self;
  v.last_log_index = 0x0102;
  v.last_log_term = 0x0304;
  return r;
}

card_t card_at(const raw_mailbox_t::address_t &addr, std::optional<uint64_t> heartbeat = std::nullopt) {
  card_t c;
  c.rpc.addr = addr;
  c.virtual_heartbeat = heartbeat;
  return c;
}

// Stands in for a member's request mailbox: keeps every body it gets, byte for byte, and answers only when told.
class silent_peer_t : private mailbox_read_callback_t {
 public:
  explicit silent_peer_t(mailbox_manager_t *manager) : mailbox_(manager, this) {}
  raw_mailbox_t::address_t address() const { return mailbox_.get_address(); }

  std::vector<std::string> bodies;
  watchable_variable_t<size_t> count{0};

 private:
  void read(read_stream_t *stream, const peer_id_t &, const signal_t *) override {
    std::string body;
    char buf[256];
    for (int64_t n; (n = stream->read(buf, sizeof(buf))) > 0;) body.append(buf, n);
    bodies.push_back(body);
    count.set_value(bodies.size());
  }
  raw_mailbox_t mailbox_;
};

void wait_for_bodies(silent_peer_t *peer, size_t n) {
  signal_timer_t limit(rpc_test::wait_limit_ms);
  peer->count.get_watchable()->run_until_satisfied([n](size_t c) { return c >= n; }, &limit);
}

// A call in a coroutine of its own, so that the test can act while it waits.
class call_t {
 public:
  call_t(raft_network_interface_t<test_state_t> *network, raft_member_id_t dest, request_t request) {
    coro_t::spawn_sometime([this, network, dest, request, keepalive = drainer_.lock()] {
      try {
        result = network->send_rpc(dest, request, &interruptor, &reply);
      } catch (const interrupted_exc_t &) {
        interrupted = true;
      }
      done.pulse();
    });
  }
  cond_t interruptor;
  cond_t done;
  std::optional<bool> result;
  bool interrupted = false;
  raft_rpc_reply_t reply;

 private:
  auto_drainer_t drainer_;
};

// One node with a mailbox manager, its run, and a networked member; by default one that is not the only voter of
// its group, so that it stays a follower.
struct node_fixture_t {
  explicit node_fixture_t(const std::string &log_prefix = "", std::set<raft_member_id_t> voters = {self, other},
                          raft_start_election_immediately_t start = raft_start_election_immediately_t::NO)
      : manager(&node.cluster, 'M'), running(&node), storage(group_of(std::move(voters))) {
    networked = std::make_unique<networked_t>(self, &manager, &peers, &storage, log_prefix, start);
  }
  raft_network_interface_t<test_state_t> *network() { return networked.get(); }

  test_node_t node;
  mailbox_manager_t manager;
  running_t running;
  peers_t peers;
  storage_t storage;
  std::unique_ptr<networked_t> networked;
};

TEST(RaftBusinessCardTest, ByteForm) {
  const raw_mailbox_t::address_t addr(peer_id_t(member(0x77).uuid), 3, 0x1122334455667788ull);
  const std::string addr_bytes = id_bytes(0x77) + le32(3) + le64(0x1122334455667788ull);
  struct case_t {
    std::optional<uint64_t> heartbeat;
    std::string rest;
  } cases[] = {
      {std::nullopt, bytes({0})},
      {0, bytes({1}) + le64(0)},
      {0x0a0b0c0d0e0f1011ull, bytes({1}) + le64(0x0a0b0c0d0e0f1011ull)},
  };
  for (const case_t &c : cases) {
    const card_t card = card_at(addr, c.heartbeat);
    const std::string expected = addr_bytes + c.rest;
    EXPECT_EQ(expected, serialized(card));
    card_t back = card_at(raw_mailbox_t::address_t(), 99);
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(expected, &back));
    EXPECT_EQ(card, back);
    // Every cut short form fails.
    for (size_t cut = 0; cut < expected.size(); ++cut) {
      card_t partial;
      EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<cluster_version_t::CLUSTER>(expected.substr(0, cut), &partial))
          << cut;
    }
  }
  EXPECT_EQ(29u, serialized(card_at(addr)).size());
  EXPECT_EQ(37u, serialized(card_at(addr, 5)).size());
  // A presence byte other than 0 or 1.
  for (int presence : {2, 0xff}) {
    card_t card;
    EXPECT_EQ(archive_result_t::RANGE_ERROR,
              read_as<cluster_version_t::CLUSTER>(addr_bytes + bytes({presence}) + le64(1), &card))
        << presence;
  }
}

TEST(RaftNetworkedMemberTest, ItsCardAndTheConnectedMembersOfItsPeersCards) {
  run_in_thread_pool(
      [] {
        node_fixture_t f;
        const card_t first = f.networked->get_business_card()->get();
        EXPECT_FALSE(first.virtual_heartbeat.has_value());
        EXPECT_EQ(f.node.cluster.get_me(), first.rpc.get_peer());
        EXPECT_EQ(get_thread_id(), first.rpc.addr.thread);

        // The heartbeat changes the card, once per change.
        int notifications = 0;
        std::unique_ptr<watchable_t<card_t>> view = f.networked->get_business_card();
        watchable_subscription_t counting([&] { ++notifications; });
        counting.reset(view->get_publisher());
        struct step_t {
          std::optional<uint64_t> term;
          int notifications;
        } steps[] = {{4, 1}, {4, 1}, {5, 2}, {std::nullopt, 3}, {std::nullopt, 3}};
        for (const step_t &s : steps) {
          f.network()->set_virtual_heartbeat(s.term);
          EXPECT_EQ(s.term, f.networked->get_business_card()->get().virtual_heartbeat);
          EXPECT_EQ(s.notifications, notifications);
        }
        EXPECT_EQ(first.rpc, f.networked->get_business_card()->get().rpc);

        // Every card counts as connected, with its heartbeat or none; a card that goes leaves at once.
        watchable_map_t<raft_member_id_t, std::optional<uint64_t>> *connected = f.network()->get_peer_heartbeats();
        std::vector<std::pair<raft_member_id_t, std::optional<std::optional<uint64_t>>>> heard;
        watchable_map_t<raft_member_id_t, std::optional<uint64_t>>::all_keys_subscription_t listening(
            connected,
            [&](const raft_member_id_t &id, const std::optional<uint64_t> *hb) {
              heard.emplace_back(id, hb == nullptr ? std::nullopt : std::optional<std::optional<uint64_t>>(*hb));
            },
            initial_call_t::NO);
        f.peers.set_key(self, first);
        f.peers.set_key(other, card_at(first.rpc.addr, 7));
        EXPECT_EQ(connected->get_key(other), std::optional<std::optional<uint64_t>>(7));
        EXPECT_EQ(connected->get_key(self), std::optional<std::optional<uint64_t>>(std::in_place, std::nullopt));
        f.peers.delete_key(other);
        EXPECT_FALSE(connected->get_key(other).has_value());
        ASSERT_EQ(3u, heard.size());
        EXPECT_EQ(heard[1].first, other);
        EXPECT_EQ(heard[1].second, std::optional<std::optional<uint64_t>>(7));
        EXPECT_EQ(heard[2].first, other);
        EXPECT_FALSE(heard[2].second.has_value());
        f.peers.delete_key(self);
      },
      1);
}

// A member counts toward its own quorum only through its own card among its peers' cards: the only voter elects
// itself and announces it in its card, but is ready for changes only once its card is among them.
TEST(RaftNetworkedMemberTest, TheOnlyVoterIsReadyOnceItsOwnCardIsAmongThePeers) {
  run_in_thread_pool(
      [] {
        node_fixture_t f("", {self}, raft_start_election_immediately_t::YES);
        raft_member_t<test_state_t> *member = f.networked->get_raft();
        signal_timer_t limit(rpc_test::wait_limit_ms);
        f.networked->get_business_card()->run_until_satisfied(
            [](const card_t &c) { return c.virtual_heartbeat == std::optional<uint64_t>(1); }, &limit);
        EXPECT_FALSE(member->get_readiness_for_change()->get());
        f.peers.set_key(self, f.networked->get_business_card()->get());
        EXPECT_TRUE(member->get_readiness_for_change()->get());
        f.peers.delete_key(self);
        EXPECT_FALSE(member->get_readiness_for_change()->get());
        // Destroyed while it leads: its stepping down withdraws the heartbeat from its card on the way.
        f.networked.reset();
      },
      1);
}

// The bytes on the wire: a vote request is 69 bytes with its reply address, an empty append-entries request 50
// bytes before it.
TEST(RaftNetworkedMemberTest, RequestsGoOutAsLaidOut) {
  run_in_thread_pool(
      [] {
        node_fixture_t f;
        silent_peer_t peer(&f.manager);
        f.peers.set_key(other, card_at(peer.address()));

        request_t heartbeat;
        auto &append = heartbeat.request.emplace<request_t::append_entries_t>();
        append.term = 9;
        append.leader_id = self;
        append.entries.prev_index = 0x10;
        append.entries.prev_term = 0x11;
        append.leader_commit = 0x12;
        struct case_t {
          request_t request;
          std::string expected;
        } cases[] = {
            {vote_request(5), bytes({1}) + le64(5) + id_bytes(1) + le64(0x0102) + le64(0x0304)},
            {heartbeat, bytes({3}) + le64(9) + id_bytes(1) + le64(0x10) + le64(0x11) + bytes({0}) + le64(0x12)},
        };
        EXPECT_EQ(41u, cases[0].expected.size());
        EXPECT_EQ(50u, cases[1].expected.size());
        for (size_t i = 0; i < std::size(cases); ++i) {
          call_t call(f.network(), other, cases[i].request);
          wait_for_bodies(&peer, i + 1);
          const std::string body = peer.bodies[i];
          ASSERT_EQ(cases[i].expected.size() + 28, body.size());
          EXPECT_EQ(cases[i].expected, body.substr(0, cases[i].expected.size()));
          // The reply address names a mailbox of this process on this thread.
          const std::string reply_addr = body.substr(cases[i].expected.size());
          EXPECT_EQ(archive_test::uuid_bytes(f.node.cluster.get_me().get_uuid()), reply_addr.substr(0, 16));
          EXPECT_EQ(le32(get_thread_id()), reply_addr.substr(16, 4));
          call.interruptor.pulse();
          wait_for(&call.done, "the interrupted call");
        }
      },
      1);
}

// A peer that takes a call and never answers: the call ends when the caller gives up, the peer's card goes or
// names another mailbox, or the peer's connection goes; it never waits on the peer itself.
TEST(RaftNetworkedMemberTest, ACallToAPeerThatNeverAnswersEndsWithoutIt) {
  run_in_thread_pool(
      [] {
        node_fixture_t f;
        silent_peer_t peer(&f.manager);
        struct case_t {
          const char *what;
          std::function<void(call_t *)> end;
          bool interrupted;
        } cases[] = {
            {"interrupted", [](call_t *c) { c->interruptor.pulse(); }, true},
            {"card gone", [&](call_t *) { f.peers.delete_key(other); }, false},
            {"card replaced",
             [&](call_t *) { f.peers.set_key(other, card_at(raw_mailbox_t::address_t(f.node.cluster.get_me(), 0, 999))); },
             false},
        };
        for (const case_t &c : cases) {
          f.peers.set_key(other, card_at(peer.address()));
          const size_t before = peer.bodies.size();
          call_t call(f.network(), other, vote_request(1));
          wait_for_bodies(&peer, before + 1);
          for (int i = 0; i < 20; ++i) coro_t::yield();
          EXPECT_FALSE(call.done.is_pulsed()) << c.what;
          // A heartbeat change of the card is no reason to give up.
          f.peers.set_key(other, card_at(peer.address(), 3));
          for (int i = 0; i < 5; ++i) coro_t::yield();
          EXPECT_FALSE(call.done.is_pulsed()) << c.what;
          c.end(&call);
          wait_for(&call.done, c.what);
          EXPECT_EQ(c.interrupted, call.interrupted) << c.what;
          EXPECT_EQ(c.interrupted ? std::nullopt : std::optional<bool>(false), call.result) << c.what;
        }

        // No card: false at once, nothing sent.
        f.peers.delete_key(other);
        const size_t before = peer.bodies.size();
        raft_rpc_reply_t reply;
        cond_t never;
        EXPECT_FALSE(f.network()->send_rpc(other, vote_request(1), &never, &reply));
        // A card with no address, or one on a process this one is not connected to: false at once as well.
        f.peers.set_key(other, card_at(raw_mailbox_t::address_t()));
        EXPECT_FALSE(f.network()->send_rpc(other, vote_request(1), &never, &reply));
        f.peers.set_key(other, card_at(raw_mailbox_t::address_t(peer_id_t(member(0x66).uuid), 0, 1)));
        EXPECT_FALSE(f.network()->send_rpc(other, vote_request(1), &never, &reply));
        for (int i = 0; i < 5; ++i) coro_t::yield();
        EXPECT_EQ(before, peer.bodies.size());
      },
      1);
}

TEST(RaftNetworkedMemberTest, ACallEndsWhenThePeersConnectionGoes) {
  run_in_thread_pool(
      [] {
        test_node_t a, b;
        mailbox_manager_t manager_a(&a.cluster, 'M'), manager_b(&b.cluster, 'M');
        cluster_test::start_joined(&a, &b);
        rpc_test::wait_for_peer(&b.cluster, a.cluster.get_me());
        {
        peers_t peers;
        storage_t storage(group_of({self, other}));
        networked_t networked(self, &manager_a, &peers, &storage, "", raft_start_election_immediately_t::NO);
        silent_peer_t peer(&manager_b);
        peers.set_key(other, card_at(peer.address()));
        call_t call(&networked, other, vote_request(1));
        {
          signal_timer_t limit(rpc_test::wait_limit_ms);
          on_thread_t there(peer.address().thread);
          peer.count.get_watchable()->run_until_satisfied([](size_t c) { return c >= 1; }, &limit);
        }
        EXPECT_FALSE(call.done.is_pulsed());
        b.run.reset();
        wait_for(&call.done, "the end of the call on the disconnection");
        EXPECT_EQ(std::optional<bool>(false), call.result);
        }
        // The runs go before the services.
        a.run.reset();
      },
      1);
}

// The reply must be of the request's kind; any other ends the call as failed, with a warning.
TEST(RaftNetworkedMemberTest, ARepliesKindMustMatchItsRequest) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        node_fixture_t f("Table t");
        silent_peer_t peer(&f.manager);
        f.peers.set_key(other, card_at(peer.address()));

        struct case_t {
          raft_rpc_reply_t reply;
          std::optional<bool> result;
        } cases[] = {
            {raft_rpc_reply_t{raft_rpc_reply_t::request_vote_t(6, true)}, true},
            {raft_rpc_reply_t{raft_rpc_reply_t::append_entries_t(6, true)}, false},
            {raft_rpc_reply_t{raft_rpc_reply_t::install_snapshot_t(6)}, false},
        };
        for (size_t i = 0; i < std::size(cases); ++i) {
          call_t call(f.network(), other, vote_request(1));
          wait_for_bodies(&peer, i + 1);
          card_t::reply_address_t reply_to;
          ASSERT_EQ(archive_result_t::SUCCESS,
                    read_as<cluster_version_t::CLUSTER>(peer.bodies[i].substr(41), &reply_to));
          send_mailbox(&f.manager, reply_to, cases[i].reply);
          wait_for(&call.done, "the answered call");
          EXPECT_EQ(cases[i].result, call.result) << i;
          if (call.result == std::optional<bool>(true)) {
            EXPECT_EQ(cases[i].reply, call.reply);
          }
        }
        size_t warnings = 0;
        for (const auto &line : log.lines)
          warnings += line.second.find("Table t: Dropped a Raft reply of the wrong kind from ") == 0 ? 1 : 0;
        EXPECT_EQ(2u, warnings);
      },
      1);
}

// Two networked members on one node: a vote request reaches the other member, which answers it; a request whose
// tag does not read never reaches it.
TEST(RaftNetworkedMemberTest, RequestsReachTheMemberAndItsAnswerComesBack) {
  run_in_thread_pool(
      [] {
        test_support::captured_log_t log;
        node_fixture_t f;
        storage_t storage_b(group_of({self, other}));
        networked_t b(other, &f.manager, &f.peers, &storage_b, "", raft_start_election_immediately_t::NO);
        f.peers.set_key(self, f.networked->get_business_card()->get());
        f.peers.set_key(other, b.get_business_card()->get());

        // Tags 0 and 4 do not read: the mailbox layer drops them; the member never answers them.
        silent_peer_t replies(&f.manager);
        for (int tag : {0, 4}) {
          raw_body_t raw(bytes({tag}) + serialized(vote_request(3)).substr(1) +
                         serialized(card_at(replies.address()).rpc));
          send_mailbox_message(&f.manager, b.get_business_card()->get().rpc.addr, &raw);
        }

        raft_rpc_reply_t reply;
        signal_timer_t limit(rpc_test::wait_limit_ms);
        ASSERT_TRUE(f.network()->send_rpc(other, vote_request(1), &limit, &reply));
        EXPECT_EQ(raft_rpc_reply_t{raft_rpc_reply_t::request_vote_t(1, true)}, reply);
        EXPECT_EQ(1u, storage_b.state.current_term);
        EXPECT_EQ(self, storage_b.state.voted_for);
        EXPECT_TRUE(replies.bodies.empty());
        size_t invalid = 0;
        for (const auto &line : log.lines)
          invalid += line.second.find("Received an invalid cluster message from a peer.") != std::string::npos ? 1 : 0;
        EXPECT_EQ(2u, invalid);
        EXPECT_EQ(0u, storage_b.state.log.get_latest_index());
        f.peers.delete_key(self);
        f.peers.delete_key(other);
      },
      1);
}

// Three networked members of one group, each on a node of its own, their cards copied into every node's peers map
// as the directory would: a leader is elected over the mailboxes and announces itself in its card, and a change it
// accepts commits on all three.
TEST(RaftNetworkedMemberTest, AGroupOfThreeElectsAndCommitsOverMailboxes) {
  run_in_thread_pool(
      [] {
        const raft_member_id_t ids[] = {self, other, member(3)};
        test_node_t nodes[3];
        std::vector<std::unique_ptr<mailbox_manager_t>> managers;
        for (test_node_t &n : nodes) managers.push_back(std::make_unique<mailbox_manager_t>(&n.cluster, 'M'));
        for (test_node_t &n : nodes) n.start();
        nodes[0].join(nodes[1]);
        nodes[0].join(nodes[2]);
        nodes[1].join(nodes[2]);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) rpc_test::wait_for_peer(&nodes[i].cluster, nodes[j].cluster.get_me());
        {
          peers_t peers[3];
          std::vector<std::unique_ptr<storage_t>> storages;
          std::vector<std::unique_ptr<networked_t>> members;
          std::vector<std::unique_ptr<watchable_t<card_t>>> cards;
          std::vector<std::unique_ptr<watchable_subscription_t>> copiers;
          for (int i = 0; i < 3; ++i) {
            storages.push_back(std::make_unique<storage_t>(group_of({ids[0], ids[1], ids[2]})));
            members.push_back(std::make_unique<networked_t>(
                ids[i], managers[i].get(), &peers[i], storages[i].get(), "",
                i == 0 ? raft_start_election_immediately_t::YES : raft_start_election_immediately_t::NO));
            cards.push_back(members[i]->get_business_card());
          }
          auto copy = [&](int i) {
            for (peers_t &p : peers) p.set_key(ids[i], cards[i]->get());
          };
          for (int i = 0; i < 3; ++i) {
            copiers.push_back(std::make_unique<watchable_subscription_t>([&copy, i] { copy(i); }));
            copiers.back()->reset(cards[i]->get_publisher());
            copy(i);
          }

          // The first member stands at once and normally wins; on a slow machine another may, so whoever becomes
          // ready for changes is taken as the leader.
          std::vector<std::unique_ptr<watchable_t<bool>>> readiness;
          std::vector<std::unique_ptr<watchable_subscription_t>> readiness_watches;
          cond_t someone_ready;
          for (int i = 0; i < 3; ++i) {
            readiness.push_back(members[i]->get_raft()->get_readiness_for_change());
            watchable_t<bool> *r = readiness.back().get();
            readiness_watches.push_back(std::make_unique<watchable_subscription_t>([r, &someone_ready] {
              if (r->get()) someone_ready.pulse_if_not_already_pulsed();
            }));
            readiness_watches.back()->reset(r->get_publisher());
          }
          signal_timer_t limit(rpc_test::wait_limit_ms);
          wait_interruptible(&someone_ready, &limit);
          readiness_watches.clear();
          int leading = 0;
          while (!readiness[leading]->get()) ++leading;
          raft_member_t<test_state_t> *leader = members[leading]->get_raft();
          EXPECT_EQ(std::optional<uint64_t>(storages[leading]->state.current_term),
                    cards[leading]->get().virtual_heartbeat);
          std::unique_ptr<raft_member_t<test_state_t>::proposal_token_t> token;
          {
            raft_member_t<test_state_t>::proposal_lock_t lock(leader, &limit);
            token = leader->propose_change_internal(&lock, test_state_t::change_t{42});
          }
          ASSERT_NE(nullptr, token);
          wait_interruptible(token->get_ready_signal(), &limit);
          for (int i = 0; i < 3; ++i) {
            members[i]->get_raft()->get_committed_state()->run_until_satisfied(
                [](const raft_member_t<test_state_t>::state_and_config_t &c) {
                  return c.state.values == std::vector<int32_t>{42};
                },
                &limit);
          }
          copiers.clear();
          members.clear();
        }
        for (test_node_t &n : nodes) n.run.reset();
      },
      1);
}

}  // namespace raft_networked_member_test
}  // namespace

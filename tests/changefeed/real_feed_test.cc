// Tests of a user table's feed on a test node: it subscribes through the table's query interface, applies each
// change server's messages in stamp order to the subscriptions they concern on their own threads, takes messages
// only from the peers of its change servers, and ends every subscription with "Changefeed aborted (unavailable)."
// when a server stops it, a server's peer is gone, or a server sends what no correct server sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "changefeed/real_feed.hpp"
#include "changefeed/test_subs.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/thread_pool.hpp"
#include "support/captured_log.hpp"

namespace {
namespace real_feed_test {

using namespace ql::changefeed;  // NOLINT(build/namespaces)
using changefeed_test::test_empty_sub_t;
using changefeed_test::test_point_sub_t;
using changefeed_test::test_range_sub_t;

uuid_u id_of(uint8_t n) { return changefeed_test::filled_uuid(n); }

const uuid_u S1 = id_of(1);
const uuid_u S2 = id_of(2);

// Answers the subscribe read with the configured change servers.
class subscribe_ns_t : public namespace_interface_t {
 public:
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    EXPECT_TRUE(std::holds_alternative<changefeed_subscribe_t>(read.read));
    response->response = answer;
  }
  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    ADD_FAILURE() << "a feed writes nothing";
  }
  std::set<region_t> get_sharding_scheme() override { return {region_t::universe()}; }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  changefeed_subscribe_response_t answer;
};

// Holds the feed as a registry does.
class owner_t : public feed_owner_t {
 public:
  std::unique_ptr<real_feed_t> take_out_feed(real_feed_t *f) override {
    f->detach();
    return f == feed.get() ? std::move(feed) : nullptr;
  }
  void remove_feed_if_unused(real_feed_t *f) override {
    if (f == feed.get() && f->sub_count() == 0) {
      f->detach();
      feed.reset();
    }
  }
  std::unique_ptr<real_feed_t> feed;
};

msg_t change(const std::string &key) {
  msg_t::change_t c;
  c.pkey = changefeed_test::point_key(key);
  c.new_val = ql::datum_t(key);
  return msg_t(c);
}

bool logged(const test_support::captured_log_t &log, const std::string &text) {
  for (const auto &line : log.lines) {
    if (line.second.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// A feed on a running node, subscribed at S1 and S2 whose stop mailbox is on the same node, with a range
// subscription on thread 1, a point subscription on key "p" and an empty one on thread 0.
struct feed_env_t {
  feed_env_t()
      : stop_box(&node.mailbox, [this](const signal_t *, const changefeed_client_addr_t &addr) {
          stop_requests.push_back(addr);
        }) {
    ns.answer.servers = {S1, S2};
    ns.answer.addrs = {stop_box.get_address().addr};
  }

  // Registering waits, so that a feed that ends at once may end between two registrations; with only_range set,
  // just the range subscription registers, on thread 0.
  void start(bool only_range = false) {
    cond_t never;
    owner.feed = std::make_unique<real_feed_t>(&owner, &node.mailbox, &ns, id_of(9), feed_t::read_check_t(), &never);
    feed = owner.feed.get();
    if (only_range) {
      add_range();
      return;
    }
    {
      on_thread_t one(1);
      add_range();
    }
    point = std::make_unique<test_point_sub_t>(feed, changefeed_test::sub_options_t(), "p");
    empty = std::make_unique<test_empty_sub_t>(feed);
  }

  void add_range() {
    range = std::make_unique<test_range_sub_t>(feed);
  }

  // The subscriptions go on their own threads; the feed goes with the last.
  void unregister_all() {
    {
      on_thread_t one(range->home_thread());
      range.reset();
    }
    point.reset();
    empty.reset();
  }

  void send(mailbox_manager_t *from, const uuid_u &server, uint64_t stamp, const msg_t &msg) {
    real_feed_t::feed_mailbox_t::address_t dest;
    dest.addr = feed->get_addr();
    send_mailbox(from, dest, stamped_msg_t{server, stamp, msg});
  }

  bool stopped() {
    return cluster_test::wait_until([this]() { return owner.feed == nullptr; });
  }

  rpc_test::mailbox_node_t node;
  std::vector<changefeed_client_addr_t> stop_requests;
  mailbox_t<void(changefeed_client_addr_t)> stop_box;
  subscribe_ns_t ns;
  owner_t owner;
  real_feed_t *feed = nullptr;
  std::unique_ptr<test_range_sub_t> range;
  std::unique_ptr<test_point_sub_t> point;
  std::unique_ptr<test_empty_sub_t> empty;
};

template <class fn_t>
void in_pool(const fn_t &fn) {
  run_in_thread_pool(
      [&] {
        on_thread_t zero(0);
        fn();
      },
      2);
}

TEST(RealFeedTest, EachServersMessagesAreAppliedInStampOrder) {
  in_pool([] {
    feed_env_t env;
    env.start();
    EXPECT_EQ((std::map<uuid_u, uint64_t>{{S1, 0}, {S2, 0}}), env.feed->next_stamps());
    // S1 sends 2, 0, 1, interleaved with S2's 1, 0.
    env.send(&env.node.mailbox, S1, 2, change("c"));
    env.send(&env.node.mailbox, S2, 1, change("p"));
    env.send(&env.node.mailbox, S1, 0, change("a"));
    env.send(&env.node.mailbox, S2, 0, change("x"));
    env.send(&env.node.mailbox, S1, 1, change("p"));
    ASSERT_TRUE(cluster_test::wait_until([&]() { return env.range->handed.size() == 5; }));
    std::vector<std::string> s1;
    std::vector<std::string> s2;
    for (const std::string &e : env.range->handed) (e[1] == '1' ? s1 : s2).push_back(e);
    EXPECT_EQ((std::vector<std::string>{"S1:0:Sa", "S1:1:Sp", "S1:2:Sc"}), s1);
    EXPECT_EQ((std::vector<std::string>{"S2:0:Sx", "S2:1:Sp"}), s2);
    EXPECT_EQ(1, env.range->ran_on);
    // The point subscription gets its key's changes only.
    cond_t never;
    EXPECT_EQ((std::vector<std::string>{"Sp:-->\"p\"", "Sp:-->\"p\""}),
              env.point->batch(ql::batch_type_t::NORMAL, &never));
    EXPECT_EQ((std::map<uuid_u, uint64_t>{{S1, 3}, {S2, 2}}), env.feed->next_stamps());
    {
      on_thread_t one(1);
      EXPECT_EQ((std::map<uuid_u, uint64_t>{{S1, 2}, {S2, 1}}), env.feed->copy_applied_stamps());
    }
    EXPECT_EQ("", env.empty->stopped_with());
    // The last subscription to go deletes the feed, which asks its servers to drop it.
    const changefeed_client_addr_t addr = env.feed->get_addr();
    env.unregister_all();
    EXPECT_EQ(nullptr, env.owner.feed);
    ASSERT_TRUE(cluster_test::wait_until([&]() { return env.stop_requests.size() == 1; }));
    EXPECT_EQ(addr, env.stop_requests[0]);
  });
}

TEST(RealFeedTest, AStopOrAFaultySenderEndsEverySubscription) {
  struct case_t {
    const char *what;
    std::vector<std::pair<uuid_u, uint64_t>> stamps;
    msg_t last;
    bool logged;
  };
  const case_t cases[] = {
      {"a stop message", {{S1, 0}}, msg_t(msg_t::stop_t()), false},
      {"an unknown server", {{id_of(7), 0}}, change("a"), true},
      {"a stamp applied already", {{S1, 0}, {S1, 0}}, change("a"), true},
      {"a stamp waiting already", {{S2, 1}, {S2, 1}}, change("a"), true},
      {"a change without either value", {{S1, 0}}, msg_t(msg_t::change_t()), true},
  };
  for (const case_t &c : cases) {
    in_pool([&] {
      test_support::captured_log_t log;
      feed_env_t env;
      env.start();
      for (size_t i = 0; i < c.stamps.size(); ++i) {
        env.send(&env.node.mailbox, c.stamps[i].first, c.stamps[i].second,
                 i + 1 == c.stamps.size() ? c.last : change("a"));
      }
      ASSERT_TRUE(env.stopped()) << c.what;
      EXPECT_EQ("Changefeed aborted (unavailable).", env.range->stopped_with()) << c.what;
      EXPECT_EQ("Changefeed aborted (unavailable).", env.point->stopped_with()) << c.what;
      EXPECT_EQ("Changefeed aborted (unavailable).", env.empty->stopped_with()) << c.what;
      EXPECT_EQ(c.logged, logged(log, "dropped a message from change server")) << c.what;
      // The feed asked its server to drop it.
      ASSERT_TRUE(cluster_test::wait_until([&]() { return env.stop_requests.size() == 1; })) << c.what;
    });
  }
}

TEST(RealFeedTest, MessagesFromAPeerWithoutChangeServersAreDropped) {
  in_pool([] {
    test_support::captured_log_t log;
    feed_env_t env;
    rpc_test::mailbox_node_t other;
    rpc_test::connect(&other, &env.node);
    env.start();
    env.send(&other.mailbox, S1, 0, change("a"));
    ASSERT_TRUE(cluster_test::wait_until([&]() { return logged(log, "holds none of its change servers"); }));
    env.send(&env.node.mailbox, S1, 0, change("b"));
    ASSERT_TRUE(cluster_test::wait_until([&]() { return env.range->handed.size() == 1; }));
    EXPECT_EQ("S1:0:Sb", env.range->handed[0]);
    EXPECT_NE(nullptr, env.owner.feed);
    env.unregister_all();
  });
}

TEST(RealFeedTest, AChangeServerOnAPeerThatIsGoneEndsTheFeed) {
  in_pool([] {
    feed_env_t env;
    env.ns.answer.addrs.insert(raw_mailbox_t::address_t(peer_id_t(generate_uuid()), 0, 3));
    env.start(true);
    ASSERT_TRUE(env.stopped());
    EXPECT_EQ("Changefeed aborted (unavailable).", env.range->stopped_with());
  });
}

}  // namespace real_feed_test
}  // namespace

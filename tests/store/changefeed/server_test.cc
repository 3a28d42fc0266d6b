// Tests of a store region's change server: the stamps and messages its clients receive, a client's stop request
// (honoured only from the client's own server), the dropping of a client whose server is not connected, and the
// stop message every client receives when the store destroys the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/changefeed/recording_feed.hpp"
#include "changefeed/real_feed.hpp"
#include "store/changefeed/server.hpp"
#include "changefeed/test_subs.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"
#include "support/held_thread.hpp"
#include "support/memory_mappings.hpp"

namespace {
namespace server_test {

using changefeed_test::recording_feed_t;
using ql::changefeed::msg_t;
using shard_store_test::store_with_context_t;

// These are positions in the message's variant, as returned by `kinds_and_stamps`. They must
// follow the order of the alternatives there.
constexpr size_t STOP = 0;
constexpr size_t CHANGE = 1;

// The range is half open, over all hash values: keys("a", "m") holds "a" and "c" but not "m". The
// tests rely on this when they work out who receives a key.
region_t keys(const std::string &left, const std::string &right) {
  return region_t(0, HASH_REGION_HASH_SIZE,
                  key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right)));
}

// Builds the change of an insert: a new value and no old one. The key's text also serves as the
// value, so a received message shows which key it belongs to.
msg_t change_of(const std::string &key) {
  msg_t::change_t change;
  change.pkey = store_key_t(key);
  change.new_val = ql::datum_t(key);
  return msg_t(std::move(change));
}

// The key is given again beside the message because it decides which clients are told: those with
// a registered region that holds it.
void broadcast(const store_t::changefeed_server_ref_t &server, const std::string &key) {
  server.first->broadcast_change(change_of(key), store_key_t(key), nullptr, server.second);
}

// `both` ends up with [a, m) and [b, z), `low` with [a, d). Of the keys c, q, b, n the first
// client gets all four, stamped 0 to 3, while the second gets only c and b, stamped 0 and 1.
// Stamps are counted per client, so `low` sees no gap for q and n.
TEST(ChangeServerTest, EachClientGetsOneStampPerChangeOfItsRegions) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    const auto server = cs.store()->get_or_make_changefeed_server(keys("a", "z"));
    recording_feed_t both(cs.mailbox_manager());
    recording_feed_t low(cs.mailbox_manager());
    // An address has no stamp at all until it is registered, which differs from a new client's
    // stamp of 0.
    EXPECT_FALSE(server.first->current_stamp(both.address(), server.second).has_value());
    // Two regions that both hold "c": one message for it, with one stamp.
    server.first->register_client(both.address(), keys("a", "m"), server.second);
    server.first->register_client(both.address(), keys("b", "z"), server.second);
    server.first->register_client(low.address(), keys("a", "d"), server.second);
    // The current stamp is the one the next message will carry, so it also equals the number of
    // messages sent so far. The second registration did not use one up.
    EXPECT_EQ(std::optional<uint64_t>(0), server.first->current_stamp(both.address(), server.second));

    for (const char *key : {"c", "q", "b", "n"}) broadcast(server, key);
    ASSERT_TRUE(both.wait_for(4));
    ASSERT_TRUE(low.wait_for(2));
    std::vector<std::pair<size_t, uint64_t>> stamps_0_to_3{{CHANGE, 0}, {CHANGE, 1}, {CHANGE, 2}, {CHANGE, 3}};
    EXPECT_EQ(stamps_0_to_3, both.kinds_and_stamps());
    std::vector<std::pair<size_t, uint64_t>> stamps_0_1{{CHANGE, 0}, {CHANGE, 1}};
    EXPECT_EQ(stamps_0_1, low.kinds_and_stamps());
    EXPECT_EQ(server.first->get_server_uuid(), low.received[1].server_id);
    // The second message to `low` is "b", since "q" lies outside its region.
    const auto &change = std::get<msg_t::change_t>(low.received[1].body.op.as_variant());
    EXPECT_EQ(store_key_t("b"), change.pkey);
    EXPECT_EQ(ql::datum_t("b"), change.new_val);
    EXPECT_FALSE(change.old_val.has());
    // A later subscription keeps the client's stamps.
    server.first->register_client(low.address(), keys("x", "y"), server.second);
    // The region added last holds none of the keys sent, so the stamp stays at the 2 messages
    // already counted and is not set back to 0.
    EXPECT_EQ(std::optional<uint64_t>(2), server.first->current_stamp(low.address(), server.second));
    EXPECT_EQ(std::optional<uint64_t>(4), server.first->current_stamp(both.address(), server.second));
  });
}

// Sends the address to the server's stop mailbox from the manager's node.
void ask_to_stop(mailbox_manager_t *from, const ql::changefeed::server_t *server, const changefeed_client_addr_t &client) {
  // The server gives out only the bare address of its mailbox, so the typed address that
  // `send_mailbox` needs is filled in here. The node of `from` is what the server sees as the
  // sender.
  ql::changefeed::server_t::drop_client_mailbox_t::address_t dest;
  dest.addr = server->drop_client_mailbox_address();
  send_mailbox(from, dest, client);
}

// The stamps tell the story: "k" is 0, "l" is 1, the stop message takes 2 from the same count, and
// after a new registration "n" is 0 again.
TEST(ChangeServerTest, AStopRequestDropsTheClientAfterOneStopMessage) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    rpc_test::mailbox_node_t other;
    rpc_test::connect(&other, cs.node());
    const auto server = cs.store()->get_or_make_changefeed_server(keys("a", "z"));
    recording_feed_t feed(cs.mailbox_manager());
    server.first->register_client(feed.address(), keys("a", "z"), server.second);
    broadcast(server, "k");
    ASSERT_TRUE(feed.wait_for(1));

    // Another server cannot drop the client; an address that is no client changes nothing.
    ask_to_stop(&other.mailbox, server.first, feed.address());
    // This address lies on the client's own node but was never registered, so the request comes
    // from the right server and still finds nobody to drop.
    ask_to_stop(cs.mailbox_manager(), server.first, changefeed_client_addr_t(cs.node()->me(), 0, 987654));
    broadcast(server, "l");
    ASSERT_TRUE(feed.wait_for(2));
    // The arrival of "l" and this count together show that the client outlived both requests.
    EXPECT_EQ(1u, server.first->client_count());

    ask_to_stop(cs.mailbox_manager(), server.first, feed.address());
    // The request is handled asynchronously. Broadcasting "m" before the client is gone could
    // deliver it and shift the expected stamps.
    ASSERT_TRUE(cluster_test::wait_until([&]() { return server.first->client_count() == 0; }));
    ASSERT_TRUE(feed.wait_for(3));
    EXPECT_FALSE(server.first->current_stamp(feed.address(), server.second).has_value());
    // Sent while nobody is registered, so it must not appear in the list below, nor be kept for
    // the client that registers next.
    broadcast(server, "m");
    // Registering again starts the stamps over.
    server.first->register_client(feed.address(), keys("a", "z"), server.second);
    broadcast(server, "n");
    ASSERT_TRUE(feed.wait_for(4));
    std::vector<std::pair<size_t, uint64_t>> expected{{CHANGE, 0}, {CHANGE, 1}, {STOP, 2}, {CHANGE, 0}};
    EXPECT_EQ(expected, feed.kinds_and_stamps());
  });
}

// Registration itself succeeds; the server drops the client afterwards, once it finds that the
// peer is not connected. That is why the count is awaited and not checked at once.
TEST(ChangeServerTest, AClientOfAServerThatIsNotConnectedIsDropped) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    const auto server = cs.store()->get_or_make_changefeed_server(keys("a", "z"));
    // A freshly generated peer id, which belongs to no node of this test.
    const changefeed_client_addr_t gone(peer_id_t(generate_uuid()), 0, 7);
    server.first->register_client(gone, keys("a", "z"), server.second);
    ASSERT_TRUE(cluster_test::wait_until([&]() { return server.first->client_count() == 0; }));
    EXPECT_FALSE(server.first->current_stamp(gone, server.second).has_value());
    // Changes then go nowhere and stay nowhere.
    broadcast(server, "k");
    EXPECT_EQ(0u, server.first->client_count());
  });
}

// `second` covers only [a, c), so "k" passes it by and its stop message carries stamp 0. `first`
// has received "k" with stamp 0 and gets its stop with stamp 1.
TEST(ChangeServerTest, DestroyingTheServerStopsEveryClientOnce) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    recording_feed_t first(cs.mailbox_manager());
    recording_feed_t second(cs.mailbox_manager());
    {
      // The reference lives only in this inner block, so the test holds none when it asks the
      // store to drop the server.
      const auto server = cs.store()->get_or_make_changefeed_server(keys("a", "z"));
      server.first->register_client(first.address(), keys("a", "z"), server.second);
      server.first->register_client(second.address(), keys("a", "c"), server.second);
      broadcast(server, "k");
    }
    // The region must be the one the server was made for.
    cs.store()->drop_changefeed_server(keys("a", "z"));
    ASSERT_TRUE(first.wait_for(2));
    ASSERT_TRUE(second.wait_for(1));
    std::vector<std::pair<size_t, uint64_t>> change_then_stop{{CHANGE, 0}, {STOP, 1}};
    EXPECT_EQ(change_then_stop, first.kinds_and_stamps());
    std::vector<std::pair<size_t, uint64_t>> stop{{STOP, 0}};
    EXPECT_EQ(stop, second.kinds_and_stamps());
    // Nothing more comes.
    signal_timer_t settle(50);
    // Both feeds already have what they should get. Without this pause a second stop message on
    // its way would go unnoticed by the counts below.
    settle.wait_lazily_unordered();
    EXPECT_EQ(2u, first.received.size());
    EXPECT_EQ(1u, second.received.size());
  });
}

// The table's query interface over the one store: each read and write goes to it whole, on its thread, as to a
// table of one shard.
class one_store_ns_t : public namespace_interface_t {
 public:
  // Remembers the thread it is constructed on as the store's thread, so it has to be made where
  // the store lives.
  explicit one_store_ns_t(shard_store_test::store_env_t *env) : env_(env), store_thread_(get_thread_id()) {}
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    // Callers may be on another thread, as the feed on thread 1 is in the burst test. The switch
    // lasts until the end of the scope, so the response is filled in before control goes back to
    // the caller's thread.
    on_thread_t store_thread(store_thread_);
    env_->read(read, response);
  }
  void write(const auth::user_context_t &, const write_t &write, write_response_t *response, order_token_t,
             const signal_t *) override {
    on_thread_t store_thread(store_thread_);
    env_->write(write, response);
  }
  // The single region tells a feed that one shard's server covers the whole table.
  std::set<region_t> get_sharding_scheme() override { return {region_t::universe()}; }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

 private:
  shard_store_test::store_env_t *env_;
  const threadnum_t store_thread_;
};

// Stands in for the table's registry of feeds, with room for just one. Ownership stays in `feed`
// until it is taken out or the test resets it.
class sole_owner_t : public ql::changefeed::feed_owner_t {
 public:
  std::unique_ptr<ql::changefeed::real_feed_t> take_out_feed(ql::changefeed::real_feed_t *f) override {
    f->detach();
    // Ownership is given away only for the feed held here; any other pointer yields null and
    // leaves `feed` as it was.
    return f == feed.get() ? std::move(feed) : nullptr;
  }
  // Does nothing, so the feed outlives its last subscription and the test decides when it goes.
  void remove_feed_if_unused(ql::changefeed::real_feed_t *) override {}
  std::unique_ptr<ql::changefeed::real_feed_t> feed;
};

// Follows real writes from the store through the change server and the feed to a subscription. The
// feed and the subscription exist before the first write, so the first change must carry stamp 0.
TEST(ChangeServerTest, AStoresWritesReachAFeedsSubscriptionInOrder) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    one_store_ns_t ns(cs.env());
    sole_owner_t owner;
    cond_t never;
    // The table's one shard reaches to the end of the key space.
    owner.feed = std::make_unique<ql::changefeed::real_feed_t>(&owner, cs.mailbox_manager(), &ns, generate_uuid(),
                                                                ql::changefeed::feed_t::read_check_t(), &never);
    ql::changefeed::real_feed_t *feed = owner.feed.get();
    auto sub = std::make_unique<changefeed_test::test_range_sub_t>(feed);

    // Inserts, then replacements, of seven rows.
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
      // The ids repeat after seven: writes 0 to 6 insert r0 to r6, write 7 replaces r0, and write
      // 19 replaces r5. The value `i` differs each time, so a replacement is a real change.
      const std::string id = "r" + std::to_string(i % 7);
      write_response_t response;
      cs.env()->write(write_t(batched_insert_t({shard_store_test::row(id, i)}, "id", conflict_behavior_t::REPLACE,
                                               std::nullopt, ql::configured_limits_t(),
                                               ql::user_context_without_rights(), return_changes_t::NO),
                              durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE,
                              ql::configured_limits_t()),
                      &response);
      expected.push_back(id);
    }
    // Messages arrive after the writes return, so the test waits until all 20 have been handed
    // over before it looks at their order.
    ASSERT_TRUE(cluster_test::wait_until([&]() { return sub->handed.size() == expected.size(); }));
    for (size_t i = 0; i < expected.size(); ++i) {
      // Stamps 0, 1, 2, ... in the order of the writes.
      const std::string &handed = sub->handed[i];
      // Compares from the first colon on, leaving out the text before it. For write 7 the rest
      // must be ":7:" followed by the key of r0.
      EXPECT_EQ(":" + std::to_string(i) + ":" + shard_store_test::row_key(expected[i]).as_string(), handed.substr(handed.find(':')));
    }
    // The subscription goes first, because it still refers to the feed that is detached next.
    sub.reset();
    owner.feed->detach();
  });
}

// A range subscription of the whole table that nobody reads, counting what it is handed and noting, as it is
// handed changes, the most coroutines and memory mappings the process had meanwhile.
class unread_sub_t : public changefeed_test::test_sub_t<ql::changefeed::range_sub_t> {
 public:
  unread_sub_t(ql::changefeed::feed_t *feed, const changefeed_test::sub_options_t &o)
      : test_sub_t(feed, o, changefeed_test::plain_env(), changefeed_test::whole_table()) {}
  // Leaves the feed while the object is still whole, so no change is handed to a half-destroyed
  // subscription. The feed must therefore outlive it.
  ~unread_sub_t() override { leave_feed([this]() { feed()->unregister_range_sub(this); }); }
  void apply_change(const uuid_u &server, uint64_t stamp, const msg_t::change_t &change) override {
    // Sampled on each change, because a pile of coroutines may last only for a moment during the
    // burst.
    most_coroutines = std::max(most_coroutines, coro_t::active_count());
    // Mappings are sampled when `handed` is 1, 1001, 2001 and so on, ten times in a burst of 10000
    // changes.
    if (handed % 1000 == 1)
      most_mappings = std::max(most_mappings, test_support::memory_mappings());
    // Counted after the two maxima are updated. A thread that sees the final count in this atomic
    // also sees the maxima that go with it, though those are plain fields.
    ++handed;
    // The change still goes into the subscription's own queue, so the test exercises the real path
    // of a feed that nobody reads.
    range_sub_t::apply_change(server, stamp, change);
  }
  std::atomic<size_t> handed{0};
  int64_t most_coroutines = 0;
  size_t most_mappings = 0;
};

// Bounds the coroutines at two places: while the messages wait for the feed's thread, and while
// they are handed to the subscriptions. With 10000 changes, one coroutine per change at either
// place would go far past the limit of 100.
TEST(ChangeServerTest, ABurstOfChangesToFeedsThatNoOneReadsTakesNoCoroutinePerChange) {
  for (const int subs : {1, 100}) {
    // The store, its change server and the writer on thread 2, the feed on thread 1, its subscriptions on threads 0
    // and 1.
    serializer_test::run_with_disk(
        [&](serializer_test::disk_env_t *env) {
          store_with_context_t cs(env);
          one_store_ns_t ns(cs.env());
          sole_owner_t owner;
          cond_t never;
          ql::changefeed::real_feed_t *feed;
          {
            // The feed belongs to the thread it is made on, so the construction moves to thread 1
            // and comes back at the end of the block.
            on_thread_t one(1);
            owner.feed = std::make_unique<ql::changefeed::real_feed_t>(
                &owner, cs.mailbox_manager(), &ns, generate_uuid(), ql::changefeed::feed_t::read_check_t(), &never);
            feed = owner.feed.get();
          }
          // Small queues, which overflow and start again, as an unread feed's do.
          changefeed_test::sub_options_t options;
          // A limit of 1000 against 10000 changes makes the unread queues overflow several times.
          options.limits = ql::configured_limits_t(1000, ql::configured_limits_t::default_array_size_limit);
          std::vector<std::unique_ptr<unread_sub_t>> unread(subs);
          for (int i = 0; i < subs; ++i) {
            // Even subscriptions live on thread 0 and odd ones on thread 1, so with 100 of them
            // half share the feed's thread and half are reached across threads. A single one is on
            // thread 0.
            on_thread_t thread(i % 2);
            unread[i] = std::make_unique<unread_sub_t>(feed, options);
          }
          // Looks up the server without making one: it has to be there already because the feed
          // subscribed to the store.
          const auto server = cs.store()->find_changefeed_server_for_key(store_key_t("k"));
          ASSERT_NE(nullptr, server.first);

          constexpr size_t changes = 10000;
          // Taken after the set-up, so the coroutines of the store, the feed and the subscriptions
          // do not count against the burst.
          const int64_t coroutines_before = coro_t::active_count();
          const size_t mappings_before = test_support::memory_mappings();
          int64_t on_their_way = 0;
          {
            // The feed's thread gets the burst only once it has all been sent.
            test_support::held_thread_t held(1);
            for (size_t i = 0; i < changes; ++i) broadcast(server, "k" + std::to_string(i));
            // Measured while thread 1 is still held. Once it runs again, coroutines could finish
            // and the peak would be missed.
            on_their_way = coro_t::active_count() - coroutines_before;
          }
          ASSERT_TRUE(cluster_test::wait_until([&]() {
            for (const auto &sub : unread) {
              if (sub->handed.load() < changes)
                return false;
            }
            return true;
          }));
          EXPECT_LT(on_their_way, 100) << subs;
          for (const auto &sub : unread) {
            // The wait above accepts more than enough, so this exact comparison is what catches a
            // change that was handed over twice.
            EXPECT_EQ(changes, sub->handed.load()) << subs;
            EXPECT_LT(sub->most_coroutines, coroutines_before + 100) << subs;
            EXPECT_LT(sub->most_mappings, mappings_before + 1000) << subs;
          }
          for (int i = 0; i < subs; ++i) {
            // Each subscription is destroyed on the thread it was made on, and all of them before
            // the feed they unregister from.
            on_thread_t thread(unread[i]->home_thread());
            unread[i].reset();
          }
          // The feed is detached and destroyed on its own thread, while the store and the query
          // interface it was given still exist.
          on_thread_t one(1);
          owner.feed->detach();
          owner.feed.reset();
        },
        2);
  }
}

}  // namespace server_test
}  // namespace

// The table query client following the cards of its view: one relationship (and one registration with the card's
// primary) per card, the initial ready signal, cards withdrawn, changed and re-added, the sharding scheme, and
// destruction.

#include "table_client/table_query_client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/coroutines.hpp"
#include "table_client/table_query_fixture.hpp"

namespace {
namespace table_query_client_test {

using namespace routing_test;

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

TEST(TableQueryClientTest, AnEmptyViewIsReadyAtOnce) {
  run([] {
    table_fixture_t t(1);
    t.start();
    EXPECT_TRUE(t.client->get_initial_ready_signal()->is_pulsed());
    EXPECT_FALSE(t.client->check_readiness(table_readiness_t::READY_FOR_OUTDATED_READS, nullptr));
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::UNAVAILABLE, nullptr));
  });
}

TEST(TableQueryClientTest, ReadyOnceEveryCardPresentAtConstructionHasRegisteredOrGivenUp) {
  run([] {
    table_fixture_t t(2);
    const std::vector<region_t> regions = key_regions({"g", "p"});
    fake_primary_t a(&t.servers[1].mailbox, regions[0]), b(&t.servers[1].mailbox, regions[1]),
        mute(&t.servers[1].mailbox, regions[2]);
    mute.introduce = false;
    t.publish(1, regions[0], &a);
    t.publish(1, regions[1], &b);
    const auto mute_key = t.publish(1, regions[2], &mute);
    t.start();
    EXPECT_FALSE(t.client->get_initial_ready_signal()->is_pulsed());
    wait_for_count(&a.register_count, 1, "registration with the first primary");
    wait_for_count(&b.register_count, 1, "registration with the second primary");
    wait_for_count(&mute.register_count, 1, "registration with the mute primary");
    // The mute primary never introduces the client: the signal waits for that card.
    for (int i = 0; i < 10; ++i) coro_t::yield();
    EXPECT_FALSE(t.client->get_initial_ready_signal()->is_pulsed());

    // Withdrawn, the card gives up: its half-made registration is taken back and the client is ready.
    t.cards.delete_key(mute_key);
    wait_until_ready(t.client.get());
    wait_for_count(&mute.unregister_count, 1, "the mute primary's Unregister");
    try {
      t.client->get_sharding_scheme();
      ADD_FAILURE() << "a scheme without the third region";
    } catch (const cannot_perform_query_exc_t &e) {
      EXPECT_STREQ("cannot compute sharding scheme because primary replicas are unavailable or duplicated", e.what());
    }
  });
}

TEST(TableQueryClientTest, ACardOfAServerThatIsGoneGivesUpWithoutHoldingUpReadiness) {
  run([] {
    table_fixture_t t(2);
    fake_primary_t primary(&t.servers[1].mailbox, region_t::universe());
    t.publish(1, region_t::universe(), &primary);
    t.servers.disconnect(1);
    t.start();
    wait_until_ready(t.client.get());
    EXPECT_THROW(t.client->get_sharding_scheme(), cannot_perform_query_exc_t);
    write_response_t response;
    try {
      t.client->write(user("writer"), whole_table_write(), &response, order_token_t(), nullptr);
      ADD_FAILURE() << "a write without a primary";
    } catch (const cannot_perform_query_exc_t &e) {
      EXPECT_STREQ("primary replica for shard [\"\", +inf) not available", e.what());
      EXPECT_EQ(query_state_t::FAILED, e.get_query_state());
    }
  });
}

TEST(TableQueryClientTest, CardsChangedWithdrawnAndAddedAgain) {
  run([] {
    table_fixture_t t(2);
    fake_primary_t first(&t.servers[1].mailbox, region_t::universe());
    fake_primary_t second(&t.servers[1].mailbox, region_t::universe());
    const auto key = t.publish(1, region_t::universe(), &first);
    t.start();
    wait_until_ready(t.client.get());
    EXPECT_EQ(std::set<region_t>{region_t::universe()}, t.client->get_sharding_scheme());

    // A notification for a key that has its relationship is ignored: no registration with the new card.
    table_query_bcard_t changed;
    changed.region = region_t::universe();
    changed.primary = second.bcard();
    t.cards.set_key(key, changed);
    for (int i = 0; i < 10; ++i) coro_t::yield();
    EXPECT_EQ(0u, second.registered.size());

    // Removed and added again before the old coroutine ended: once it has ended it reads the view again and a new
    // coroutine registers with the card it finds.
    t.cards.delete_key(key);
    t.cards.set_key(key, changed);
    wait_for_count(&first.unregister_count, 1, "the first primary's Unregister");
    wait_for_count(&second.register_count, 1, "registration with the card added again");
    EXPECT_EQ(1u, first.registered.size());
    read_response_t response;
    for (int i = 0;; ++i) {
      try {
        t.client->read(user("reader"), point_read("k"), &response, order_token_t(), nullptr);
        break;
      } catch (const cannot_perform_query_exc_t &) {
        // The new relationship is entered once the second primary has introduced the client.
        ASSERT_LT(i, 100000);
        coro_t::yield();
      }
    }
    EXPECT_EQ("primary", answered_by(response));
    EXPECT_EQ(1u, second.handled.size());
    EXPECT_EQ(0u, first.handled.size());

    // Destroying the client ends every relationship and restarts none.
    t.client.reset();
    wait_for_count(&second.unregister_count, 1, "Unregister on destruction");
    EXPECT_EQ(1u, second.registered.size());
  });
}

TEST(TableQueryClientTest, TheShardingSchemeIsTheRegionsOfThePrimariesWhenTheyTileTheTableOnce) {
  run([] {
    const std::vector<region_t> two = key_regions({"m"});
    const std::vector<region_t> three = key_regions({"g", "p"});
    const region_t left_hashes(0, HASH_REGION_HASH_SIZE / 2, key_range_t::universe());
    const region_t right_hashes(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, key_range_t::universe());
    struct case_t {
      const char *what;
      std::vector<region_t> primaries;
      std::vector<region_t> secondaries;
      bool available;
    } cases[] = {
        {"one primary", {region_t::universe()}, {}, true},
        {"three key ranges, with secondaries", three, {three[0], three[2], region_t::universe()}, true},
        {"two hash ranges", {left_hashes, right_hashes}, {}, true},
        {"no primary for one range", {two[0]}, {two[1]}, false},
        {"two primaries for one range", {two[0], two[1], two[1]}, {}, false},
        {"a primary cut by another's boundary", {region_t::universe(), two[0]}, {}, false},
        {"secondaries only", {}, {region_t::universe()}, false},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      table_fixture_t t(2);
      std::vector<std::unique_ptr<fake_primary_t>> primaries = t.primaries_for(c.primaries, {1});
      std::vector<std::unique_ptr<fake_direct_t>> directs;
      for (const region_t &r : c.secondaries) {
        directs.push_back(std::make_unique<fake_direct_t>(&t.servers[1].mailbox, "secondary"));
        t.publish(1, r, nullptr, directs.back().get());
      }
      t.start();
      wait_until_ready(t.client.get());
      if (c.available) {
        EXPECT_EQ(std::set<region_t>(c.primaries.begin(), c.primaries.end()), t.client->get_sharding_scheme());
      } else {
        EXPECT_THROW(t.client->get_sharding_scheme(), cannot_perform_query_exc_t);
      }
    }
  });
}

}  // namespace table_query_client_test
}  // namespace

// Tests of a store's changefeed-server registry: one server per key range, found for contained ranges and keys,
// dropped by its shard region with an unbounded right end, and the stamps a server gives the clients registered
// with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/changefeed/recording_feed.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_changefeed_servers_test {

using shard_store_test::store_env_t;
using shard_store_test::store_options_t;
using shard_store_test::store_with_context_t;

// The left key is inside the range and the right key outside, so keys(0, 100, "b", "f") and
// keys(0, 100, "f", "k") meet at "f" without overlapping, as the registry demands of two servers.
region_t keys(uint64_t beg, uint64_t end, const std::string &left, const std::string &right) {
  return region_t(beg, end, key_range_t(key_range_t::closed, store_key_t(left), key_range_t::open, store_key_t(right)));
}

TEST(StoreChangefeedServersTest, OneServerPerKeyRangeFoundByRangeAndKey) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    store_t *store = cs.store();

    auto first = store->get_or_make_changefeed_server(keys(0, 100, "b", "f"));
    ASSERT_NE(nullptr, first.first);
    // Asking again for the same region hands back the existing server, so callers need not look it
    // up first.
    EXPECT_EQ(first.first, store->get_or_make_changefeed_server(keys(0, 100, "b", "f")).first);
    // A contained key range finds the server whatever its hash range.
    EXPECT_EQ(first.first, store->get_or_make_changefeed_server(keys(7, 9, "c", "d")).first);
    auto second = store->get_or_make_changefeed_server(keys(0, 100, "f", "k"));
    EXPECT_NE(first.first, second.first);
    // Four requests left two entries: the repeated range and the contained one both reused the
    // first server.
    EXPECT_EQ(2u, store->access_changefeed_servers().first->size());

    struct key_case_t {
      const char *key;
      ql::changefeed::server_t *server;
    };
    // The cases sit on the edges of the two ranges: "a" lies before both, "b" is the included left
    // end, "e\xff" still sorts below "f", "f" already belongs to the second server, and "k" is its
    // excluded right end.
    for (const key_case_t &kc : {key_case_t{"a", nullptr}, key_case_t{"b", first.first},
                                 key_case_t{"e\xff", first.first}, key_case_t{"f", second.first},
                                 key_case_t{"k", nullptr}}) {
      EXPECT_EQ(kc.server, store->find_changefeed_server_for_key(store_key_t(kc.key)).first) << kc.key;
    }
    // A range across two servers belongs to neither.
    EXPECT_EQ(nullptr, store->find_changefeed_server(keys(0, 100, "c", "g")).first);
  });
}

TEST(StoreChangefeedServersTest, DroppingTheShardRegionRemovesItsServer) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    store_t *store = cs.store();
    // This region ends at an open bound on the largest key, while the drop further down names the
    // same region with no right bound at all.
    const region_t to_max(5, 10,
                          key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::open, store_key_t::max()));
    store->get_or_make_changefeed_server(to_max);
    // Another region than the server's own drops nothing.
    store->drop_changefeed_server(keys(5, 10, "a", "b"));
    // The dropped region lay inside the server's region and had the same hash range, so dropping
    // needs the whole region to match, where finding is content with containment.
    EXPECT_EQ(1u, store->access_changefeed_servers().first->size());
    // The count reaches zero only because the store takes the unbounded right end and the open
    // bound at store_key_t::max() for the same region.
    store->drop_changefeed_server(
        region_t(5, 10, key_range_t(key_range_t::closed, store_key_t("a"), key_range_t::none, store_key_t())));
    EXPECT_EQ(0u, store->access_changefeed_servers().first->size());
  });
}

TEST(StoreChangefeedServersTest, RegisteredClientsGetStampsInChangeOrder) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    // Server and client both span the full hash range, so only the key decides whether a change
    // reaches the client.
    auto server = cs.store()->get_or_make_changefeed_server(keys(0, HASH_REGION_HASH_SIZE, "a", "z"));
    changefeed_test::recording_feed_t client(cs.mailbox_manager());
    // An unregistered client has no stamp at all, which is distinct from the stamp 0 it has right
    // after registering.
    EXPECT_FALSE(server.first->current_stamp(client.address(), server.second).has_value());
    server.first->register_client(client.address(), keys(0, HASH_REGION_HASH_SIZE, "a", "m"), server.second);
    EXPECT_EQ(std::optional<uint64_t>(0), server.first->current_stamp(client.address(), server.second));

    // All three keys lie in the server's range "a" to "z", but "q" lies beyond the client's right
    // end "m", so two messages are expected.
    for (const char *key : {"b", "q", "c"}) {
      ql::changefeed::msg_t::change_t change;
      change.pkey = store_key_t(key);
      change.new_val = ql::datum_t(key);
      // The key argument is built from the literal again, because change is moved from in this
      // same call and its pkey must not be read here.
      server.first->broadcast_change(ql::changefeed::msg_t(std::move(change)), store_key_t(key), nullptr,
                                     server.second);
    }
    // The change outside the client's region is not sent to it.
    ASSERT_TRUE(client.wait_for(2));
    // The assertion on wait_for guards the indexing of received. The change of "b" carries 0 and
    // that of "c" carries 1, so the skipped "q" used up no stamp.
    EXPECT_EQ(0u, client.received[0].stamp);
    EXPECT_EQ(1u, client.received[1].stamp);
    EXPECT_EQ(store_key_t("c"),
              std::get<ql::changefeed::msg_t::change_t>(client.received[1].body.op.as_variant()).pkey);
    // The current stamp is the one the next change will carry: 0 before any change, 2 after two
    // were sent.
    EXPECT_EQ(std::optional<uint64_t>(2), server.first->current_stamp(client.address(), server.second));
  });
}

TEST(StoreChangefeedServersTest, ServersNeedNonOverlappingRegionsAndAContextAndEndAtTheLargestKey) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    {
      // The inner scope destroys this store before another is opened over the same disk
      // environment below.
      store_with_context_t cs(env);
      cs.store()->get_or_make_changefeed_server(keys(0, 100, "b", "f"));
      // The range "d" to "h" overlaps "b" to "f" without lying inside it, so it can neither reuse
      // that server nor have its own. The death test runs the call in a child process, so the
      // registry here is unchanged.
      EXPECT_DEATH(cs.store()->get_or_make_changefeed_server(keys(0, 100, "d", "h")),
                   "!pair.first.inner.overlaps\\(_?region.inner\\)");
      // A shard region to the end of the key space is the region that ends at the largest key.
      const region_t to_end(key_range_t(key_range_t::closed, store_key_t("x"), key_range_t::none, store_key_t()));
      const auto server = cs.store()->get_or_make_changefeed_server(to_end);
      EXPECT_EQ(server.first, cs.store()->find_changefeed_server(to_end).first);
      // A key far past "x" is still found, since nothing but the end of the key space bounds this
      // server.
      EXPECT_EQ(server.first, cs.store()->find_changefeed_server_for_key(store_key_t("\xff\xff")).first);
      EXPECT_EQ(server.first, cs.store()->get_or_make_changefeed_server(region_t(key_range_t(
                                  key_range_t::closed, store_key_t("x"), key_range_t::open, store_key_t::max())))
                                  .first);
    }
    store_options_t reopen;
    reopen.create = false;
    // This fixture opens the store without the context that store_with_context_t supplied above,
    // and making a server insists on one.
    store_env_t s(env, reopen);
    EXPECT_DEATH(s.store()->get_or_make_changefeed_server(keys(0, 100, "b", "f")), "ctx != nullptr");
  });
}

}  // namespace store_changefeed_servers_test
}  // namespace

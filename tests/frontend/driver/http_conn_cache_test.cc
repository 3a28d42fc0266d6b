// Tests of the HTTP query endpoint's connection table: ids, the user and address each connection's queries run
// with, closing, expiry and what the table's destruction leaves to requests still holding a connection.
#include "frontend/driver/http_conn_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/concurrency/interruptor.hpp"
#include "core/timing.hpp"
#include "perfmon/core.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace http_conn_cache_test {

// A query context in a thread pool of one thread.
template <class callable_t>
void with_context(callable_t &&body) {
  // Everything is built inside the pool, where the waits and timers of the tests can run. `parent`
  // comes before `context`, so it is destroyed after the context that was given its address.
  run_in_thread_pool(
      [&] {
        perfmon_collection_t parent;
        query_context_t context(nullptr, nullptr, nullptr, std::make_shared<test_support::fixed_auth_view_t>(), &parent,
                                "");
        body(&context);
      },
      1);
}

const ip_and_port_t client(ip_address_t("127.0.0.1"), port_t(40123));

TEST(HttpConnCacheTest, IdsAreRandomBase64AndEachConnectionRunsAsItsUser) {
  with_context([](query_context_t *context) {
    http_conn_cache_t cache(300);
    std::set<std::string> ids;
    // Even rounds create a connection for admin, odd ones for heron, which makes 32 of each.
    for (int i = 0; i < 64; ++i) {
      const std::string id = cache.create(context, client, auth::username_t(i % 2 == 0 ? "admin" : "heron"));
      // Twenty-four characters are what 16 bytes give in Base64: 15 bytes fill 20 characters, and
      // the byte left over becomes two more and the padding "==".
      ASSERT_EQ(24u, id.size()) << id;
      EXPECT_EQ("==", id.substr(22)) << id;
      EXPECT_EQ(std::string::npos,
                id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
          << id;
      ids.insert(id);
    }
    // The set drops duplicates, so 64 entries mean that no id was given out twice.
    EXPECT_EQ(64u, ids.size());
    EXPECT_EQ(64, context->stats.client_connections.get());

    int admins = 0;
    for (const std::string &id : ids) {
      // The set hands the ids out in sorted order, not in the order of creation, so the user is
      // checked against the connection's own name and the admins are merely counted.
      const counted_t<http_conn_t> conn = cache.find(id);
      ASSERT_TRUE(conn.has());
      const auth::user_context_t &user = conn->get_query_cache()->get_user_context();
      ASSERT_NE(nullptr, user.get_username());
      EXPECT_EQ(conn->get_user(), *user.get_username());
      EXPECT_FALSE(user.is_read_only());
      admins += user.is_admin() ? 1 : 0;
      EXPECT_EQ(client, conn->get_query_cache()->get_client_addr_port());
      EXPECT_FALSE(cache.is_expired(*conn));
      EXPECT_FALSE(conn->get_interruptor()->is_pulsed());
    }
    // Not every connection is the administrator's.
    EXPECT_EQ(32, admins);
    // This id has the length and form of a real one, so it is the lookup that has to turn it down.
    EXPECT_FALSE(cache.find("AAAAAAAAAAAAAAAAAAAAAA==").has());
    EXPECT_FALSE(cache.find("").has());
  });
}

TEST(HttpConnCacheTest, EraseInterruptsButARequestKeepsItsConnection) {
  with_context([](query_context_t *context) {
    http_conn_cache_t cache(300);
    const std::string kept = cache.create(context, client, auth::username_t("admin"));
    const std::string closed = cache.create(context, client, auth::username_t("admin"));
    // Stands for a request that is still using the connection while it is closed.
    counted_t<http_conn_t> in_use = cache.find(closed);

    cache.erase(closed);
    // Erasing an id a second time, or one that was never given out, must change nothing: the
    // counter still reads 2 below.
    cache.erase(closed);
    cache.erase("no such id");
    EXPECT_FALSE(cache.find(closed).has());
    EXPECT_TRUE(in_use->get_interruptor()->is_pulsed());
    // The request still holds it: its query cache is alive and still counted.
    EXPECT_EQ(client, in_use->get_query_cache()->get_client_addr_port());
    EXPECT_EQ(2, context->stats.client_connections.get());
    in_use.reset();
    // The counter follows the connection's lifetime, not its place in the table: it stays at 2
    // after the erase and drops to 1 when the last reference goes.
    EXPECT_EQ(1, context->stats.client_connections.get());

    const counted_t<http_conn_t> other = cache.find(kept);
    ASSERT_TRUE(other.has());
    EXPECT_FALSE(other->get_interruptor()->is_pulsed());
  });
}

TEST(HttpConnCacheTest, IdleConnectionsGoAtTheNextTick) {
  with_context([](query_context_t *context) {
    http_conn_cache_t cache(1);
    const std::string id = cache.create(context, client, auth::username_t("admin"));
    // Holding a reference keeps the connection alive after it has left the table, so its
    // interruptor can still be waited on and read.
    const counted_t<http_conn_t> conn = cache.find(id);
    ASSERT_TRUE(conn.has());

    // Gone after more than one second, at a tick of the five-second timer; the time-out only guards the test.
    signal_timer_t give_up(30000);
    wait_interruptible(conn->get_interruptor(), &give_up);
    EXPECT_TRUE(cache.is_expired(*conn));
    EXPECT_FALSE(cache.find(id).has());
    EXPECT_EQ(1u, cache.http_timeout_sec());
  });
}

TEST(HttpConnCacheTest, DestructionInterruptsEveryConnection) {
  with_context([](query_context_t *context) {
    // Declared outside the block so that this reference outlives the cache.
    counted_t<http_conn_t> held;
    {
      http_conn_cache_t cache(300);
      held = cache.find(cache.create(context, client, auth::username_t("heron")));
      cache.create(context, client, auth::username_t("admin"));
      EXPECT_EQ(2, context->stats.client_connections.get());
    }
    EXPECT_TRUE(held->get_interruptor()->is_pulsed());
    // The admin connection had no other holder and went with the table; heron's is interrupted but
    // stays counted until `held` lets go.
    EXPECT_EQ(1, context->stats.client_connections.get());
    held.reset();
    EXPECT_EQ(0, context->stats.client_connections.get());
  });
}

}  // namespace http_conn_cache_test
}  // namespace

// The table query client over the real query servers of a region on a real store: writes and up-to-date reads
// through the primary query server, outdated reads through the direct query server, each seeing what the store
// holds.

#include <gtest/gtest.h>

#include "replication/replication_fixture.hpp"
#include "routing/direct_query_server.hpp"
#include "routing/primary_query_server.hpp"
#include "table_client/table_query_client.hpp"
#include "table_client/table_query_fixture.hpp"

namespace {
namespace table_query_client_servers_test {

using namespace routing_test;

// The primary's side: every operation runs on the store in the order of its turn.
class store_callback_t : public primary_query_server_t::query_callback_t {
 public:
  // The pointer is borrowed: the store must outlive this callback and the query server that calls
  // it.
  explicit store_callback_t(shard_store_test::store_env_t *store) : store_(store) {}
  bool on_write(const write_t &write, fifo_enforcer_sink_t::exit_write_t *exiter, order_token_t, const signal_t *,
                write_response_t *response_out, admin_err_t *) override {
    // The turn is given up before the store is called, so the next operation can enter without
    // waiting for this one to finish.
    exiter->end();
    // The counter is raised before use, so the first write is stamped 1 and the second 2; reads
    // leave it alone.
    store_->write(write, response_out, write_durability_t::soft, ++timestamp_);
    return true;
  }
  bool on_read(const read_t &read, fifo_enforcer_sink_t::exit_read_t *exiter, order_token_t, const signal_t *,
               read_response_t *response_out, admin_err_t *) override {
    exiter->end();
    store_->read(read, response_out);
    return true;
  }

 private:
  shard_store_test::store_env_t *store_;
  uint64_t timestamp_ = 0;
};

TEST(TableQueryClientServersTest, OperationsReachTheStoreThroughTheRealServers) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    replication_test::replication_env_t replica(disk);
    table_fixture_t t(1);
    t.servers[0].node.join(replica.node);
    // Each direction is waited for on its own, because one server seeing the other does not show
    // that the reverse holds yet.
    wait_for_peer(&t.servers[0].node.cluster, replica.node.cluster.get_me());
    wait_for_peer(&replica.node.cluster, t.servers[0].me());

    store_callback_t callback(&replica.store);
    primary_query_server_t primary(&replica.manager, region_t::universe(), &callback);
    direct_query_server_t direct(&replica.manager, replica.store.store());
    table_query_bcard_t card;
    card.region = region_t::universe();
    card.primary = primary.get_bcard();
    card.direct = direct.get_bcard();
    // The card is in the view before the client starts, so the initial ready signal covers the
    // registration with this primary.
    t.cards.set_key(table_query_client_t::card_key_t(replica.node.cluster.get_me(), generate_uuid()), card);
    t.start();
    wait_until_ready(t.client.get());

    write_response_t written;
    t.client->write(user("writer"), shard_store_test::point_write("a", 1), &written, order_token_t(), nullptr);
    // This looks into the store directly, so the write is proved without relying on the client's
    // own reads.
    EXPECT_EQ(shard_store_test::row("a", 1), replica.stored("a"));

    for (read_mode_t mode : {read_mode_t::SINGLE, read_mode_t::MAJORITY, read_mode_t::OUTDATED}) {
      read_t read = shard_store_test::point_read("a");
      read.read_mode = mode;
      read_response_t response;
      t.client->read(user("reader"), read, &response, order_token_t(), nullptr);
      EXPECT_EQ(shard_store_test::row("a", 1), std::get<point_read_response_t>(response.response).data);
    }
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::READY_FOR_WRITES, nullptr));
    EXPECT_TRUE(t.client->check_readiness(table_readiness_t::READY_FOR_OUTDATED_READS, nullptr));
    // Locals are destroyed in reverse order, so without this reset the client would live until the
    // fixture's destructor, after both query servers were gone.
    t.client.reset();
  });
}

}  // namespace table_query_client_servers_test
}  // namespace

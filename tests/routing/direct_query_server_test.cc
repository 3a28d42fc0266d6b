// The direct query server on a real store, asked from another node: reads answered from whatever the store holds,
// dummy reads answered without it, and a request that does not read dropped while the server goes on.

#include "routing/direct_query_server.hpp"

#include <gtest/gtest.h>

#include "replication/replication_fixture.hpp"
#include "routing/query_server_support.hpp"

namespace {
namespace direct_query_server_test {

using namespace query_server_test;
using replication_test::replication_env_t;
using shard_store_test::point_read;
using shard_store_test::point_write;
using shard_store_test::row;

// A server on the store of one node, and a client node joined to it.
struct served_t {
  explicit served_t(serializer_test::disk_env_t *disk) : env(disk), server(&env.manager, env.store.store()) {
    client.node.join(env.node);
    rpc_test::wait_for_peer(&client.node.cluster, env.node.cluster.get_me());
  }

  // Sends the read from the client node and waits for the response.
  read_response_t ask(const read_t &read) {
    promise_t<read_response_t> reply;
    mailbox_t<void(read_response_t)> box(&client.mailbox, [&](const signal_t *, const read_response_t &r) {
      if (!reply.is_pulsed())
        reply.pulse(r);
    });
    send_mailbox(&client.mailbox, server.get_bcard().read_mailbox, read, box.get_address());
    rpc_test::wait_for(reply.get_ready_signal(), "the response");
    return reply.assert_get_value();
  }

  replication_env_t env;
  mailbox_node_t client;
  direct_query_server_t server;
};

TEST(DirectQueryServerTest, ReadsSeeWhatTheStoreHoldsAndDummyReadsNeedNoStore) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    served_t s(disk);

    write_response_t written;
    s.env.store.write(point_write("a", 1), &written);
    read_response_t first = s.ask(point_read("a"));
    EXPECT_EQ(row("a", 1), std::get<point_read_response_t>(first.response).data);
    s.env.store.write(point_write("a", 2), &written);
    read_response_t second = s.ask(point_read("a"));
    EXPECT_EQ(row("a", 2), std::get<point_read_response_t>(second.response).data);

    read_response_t dummy = s.ask(read_t(dummy_read_t(region_t::universe()), ql::profile_flag_t::DONT_PROFILE,
                                       read_mode_t::OUTDATED));
    EXPECT_TRUE(std::holds_alternative<dummy_read_response_t>(dummy.response.as_variant()));
    EXPECT_EQ(1u, dummy.shard_count);
  });
}

TEST(DirectQueryServerTest, ARequestThatDoesNotReadIsDroppedAndTheServerGoesOn) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *disk) {
    served_t s(disk);
    // A read whose variant tag is out of range.
    mailbox_addr_t<void(uint8_t)> wrong;
    wrong.addr = s.server.get_bcard().read_mailbox.addr;
    send_mailbox(&s.client.mailbox, wrong, uint8_t{0xEE});
    write_response_t written;
    s.env.store.write(point_write("b", 3), &written);
    read_response_t response = s.ask(point_read("b"));
    EXPECT_EQ(row("b", 3), std::get<point_read_response_t>(response.response).data);
  });
}

}  // namespace direct_query_server_test
}  // namespace

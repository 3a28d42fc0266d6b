// The cards and messages between a primary and its secondaries: the client card, the introduction and the server
// card laid out byte by byte, read back and cut short; the message bodies with no byte for the order token; and the
// durability byte, refused out of range.

#include "replication/remote_replicator_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/in_turn.hpp"
#include "base/archive/test_streams.hpp"
#include "replication/message_forms.hpp"

namespace {
namespace remote_replicator_metadata_test {

using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;
using message_forms::a_write;
using message_forms::address_bytes;
using message_forms::address_of;
using message_forms::expect_every_prefix_refused;
using test_support::le64;

// Reading back and writing in turn take the version as a template argument, so every such call in
// these tests names this one and both directions agree on the form.
constexpr cluster_version_t W = cluster_version_t::CLUSTER;

// The first and last bytes are set and the fourteen between stay zero, so a UUID written in
// reverse or shifted shows up in the comparison. Byte 8 is among the zeros, which the proxy case
// of the client card relies on.
uuid_u uuid_of_byte(uint8_t first, uint8_t last) {
  uuid_u u = nil_uuid();
  u.data()[0] = first;
  u.data()[15] = last;
  return u;
}

// The five addresses differ from one another, so two mailboxes written or read in swapped order
// cannot compare equal. The values also cover the edges: -1 and 0x7fffffff for the signed
// argument, and an id one below the 64-bit maximum.
remote_replicator_client_bcard_t client_card(const server_id_t &server) {
  remote_replicator_client_bcard_t card;
  card.server_id = server;
  card.intro_mailbox.addr = address_of(0x11, 0, 1);
  card.write_async_mailbox.addr = address_of(0x11, 1, 2);
  card.write_sync_mailbox.addr = address_of(0x11, -1, 0xfffffffffffffffeull);
  card.dummy_mailbox.addr = address_of(0x11, 3, 4);
  card.read_mailbox.addr = address_of(0x11, 0x7fffffff, 5);
  return card;
}

TEST(RemoteReplicatorMetadataTest, ClientCardForm) {
  const uuid_u id = uuid_of_byte(0xa0, 0x0b);
  struct case_t {
    const char *name;
    server_id_t server;
    uint8_t byte_8;
  };
  const case_t cases[] = {
      {"a data server", server_id_t::from_uuid(id), 0x00},
      {"a proxy: its flag in bit 0x40 of byte 8", server_id_t::from_proxy_uuid(id), 0x40},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const remote_replicator_client_bcard_t card = client_card(c.server);
    std::string server_bytes = uuid_bytes(id);
    // Byte 8 of the id is zero, so overwriting it loses nothing: what is expected there is the
    // proxy flag alone, 0x40 or 0x00.
    server_bytes[8] = static_cast<char>(c.byte_8);
    const std::string expected = server_bytes + address_bytes(card.intro_mailbox.addr) +
                                 address_bytes(card.write_async_mailbox.addr) +
                                 address_bytes(card.write_sync_mailbox.addr) + address_bytes(card.dummy_mailbox.addr) +
                                 address_bytes(card.read_mailbox.addr);
    const std::string bytes = serialized(card);
    // 16 bytes of server id and five addresses of 28 bytes each: 16 + 5 * 28 = 156. The fixed
    // number also catches a change that alters the expected string and the written card alike.
    EXPECT_EQ(156u, bytes.size());
    EXPECT_EQ(expected, bytes);
    remote_replicator_client_bcard_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &back));
    EXPECT_EQ(card, back);
    // The flag shares a byte with the id, so this checks that reading separates the two again.
    EXPECT_EQ(c.server.is_proxy(), back.server_id.is_proxy());
    expect_every_prefix_refused<remote_replicator_client_bcard_t>(bytes);
  }
}

TEST(RemoteReplicatorMetadataTest, IntroductionAndServerCardForms) {
  remote_replicator_client_intro_t intro;
  // All eight bytes differ, so the byte order is visible: the lowest, 08, comes first.
  intro.streaming_begin_point.num = 0x0102030405060708ull;
  intro.ready_mailbox.addr = address_of(0x22, 2, 9);
  const std::string intro_bytes = serialized(intro);
  EXPECT_EQ(le64(0x0102030405060708ull) + address_bytes(intro.ready_mailbox.addr), intro_bytes);
  // 8 bytes of timestamp and one 28-byte address.
  EXPECT_EQ(36u, intro_bytes.size());
  remote_replicator_client_intro_t intro_back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(intro_bytes, &intro_back));
  EXPECT_EQ(intro, intro_back);
  expect_every_prefix_refused<remote_replicator_client_intro_t>(intro_bytes);

  remote_replicator_server_bcard_t server;
  server.branch = uuid_of_byte(0x33, 0x44);
  server.region = region_t::universe();
  // Moves the region off the universe, so that a reader which left a default region in place would
  // fail the comparison.
  server.region.beg = 7;
  server.registrar.create_mailbox.addr = address_of(0x55, 1, 10);
  server.registrar.delete_mailbox.addr = address_of(0x55, 1, 11);
  const std::string server_bytes = serialized(server);
  // The region is compared with its own serialized form, so this pins its place between the branch
  // and the registrar's addresses but not its inner layout.
  EXPECT_EQ(uuid_bytes(server.branch) + serialized(server.region) +
                address_bytes(server.registrar.create_mailbox.addr) +
                address_bytes(server.registrar.delete_mailbox.addr),
            server_bytes);
  // The fixed part is 16 bytes of branch id and two addresses: 16 + 2 * 28 = 72.
  EXPECT_EQ(72u + serialized(server.region).size(), server_bytes.size());
  remote_replicator_server_bcard_t server_back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(server_bytes, &server_back));
  EXPECT_EQ(server, server_back);
  expect_every_prefix_refused<remote_replicator_server_bcard_t>(server_bytes);
}

TEST(RemoteReplicatorMetadataTest, MessageBodies) {
  const state_timestamp_t ts{0x99};
  // Both reply mailboxes get this address although their message types differ; the expected bytes
  // are the same address for either type.
  const raw_mailbox_t::address_t reply = address_of(0x66, 0, 12);
  mailbox_addr_t<void()> ack;
  ack.addr = reply;
  mailbox_addr_t<void(write_response_t)> write_reply;
  write_reply.addr = reply;

  struct case_t {
    const char *name;
    std::string body, expected;
  };
  write_message_t async_wm, sync_wm, registration_wm;
  // The order token is passed in its turn, yet the expected body goes straight from the timestamp
  // to what follows the token.
  serialize_in_turn<W>(&async_wm, a_write(), ts, order_token_t(), ack);
  serialize_in_turn<W>(&sync_wm, a_write(), ts, order_token_t(), write_durability_t::hard, write_reply);
  const uuid_u registration = uuid_of_byte(0x77, 1);
  const peer_id_t peer(uuid_of_byte(0x78, 2));
  const remote_replicator_client_bcard_t card = client_card(server_id_t::from_uuid(uuid_of_byte(1, 1)));
  serialize_in_turn<W>(&registration_wm, registration, peer, card);
  const case_t cases[] = {
      {"write with acknowledgement: no byte for the order token",
       archive_test::message_bytes(async_wm), serialized(a_write()) + le64(0x99) + address_bytes(reply)},
      {"write with response: the durability byte before the reply address", archive_test::message_bytes(sync_wm),
       serialized(a_write()) + le64(0x99) + "\x02" + address_bytes(reply)},
      {"registration: id, peer id, client card", archive_test::message_bytes(registration_wm),
       uuid_bytes(registration) + uuid_bytes(peer.get_uuid()) + serialized(card)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.body);
  }
  // The index relies on the registration being the last case: 16 + 16 + 156 = 188.
  EXPECT_EQ(188u, cases[2].body.size());
}

TEST(RemoteReplicatorMetadataTest, DurabilityByte) {
  // Comparing with the whole string also checks that the value takes exactly one byte.
  EXPECT_EQ("\x01", serialized(write_durability_t::soft));
  EXPECT_EQ("\x02", serialized(write_durability_t::hard));
  // 0 and 3 are the neighbours of the two accepted values, 1 and 2, and 0xff is the largest byte.
  for (const uint8_t bad : {0, 3, 0xff}) {
    SCOPED_TRACE(bad);
    write_durability_t d = write_durability_t::soft;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(std::string(1, static_cast<char>(bad)), &d));
    // A refused byte must leave the target as it was, not store an enum value that has no name.
    EXPECT_EQ(write_durability_t::soft, d);
  }
}

}  // namespace remote_replicator_metadata_test
}  // namespace

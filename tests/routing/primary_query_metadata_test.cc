// The primary query protocol's byte forms: the card, the requests and the replies laid out byte by byte, read back,
// cut short, and refused where a tag or a state is out of range; and the equality of cards.

#include "routing/primary_query_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/archive/test_streams.hpp"
#include "replication/message_forms.hpp"

namespace {
namespace primary_query_metadata_test {

using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;
using message_forms::a_read;
using message_forms::a_write;
using message_forms::address_bytes;
using message_forms::address_of;
using message_forms::expect_every_prefix_refused;
using test_support::le64;

constexpr cluster_version_t W = cluster_version_t::CLUSTER;

primary_query_bcard_t card_of(uint64_t delete_id) {
  primary_query_bcard_t card;
  card.region = region_t::universe();
  card.multi_client.create_mailbox.addr = address_of(0x21, 3, 0x0102030405060708ull);
  card.multi_client.delete_mailbox.addr = address_of(0x22, -1, delete_id);
  return card;
}

TEST(PrimaryQueryMetadataTest, CardForm) {
  const primary_query_bcard_t card = card_of(9);
  const std::string bytes = serialized(card);
  const std::string expected = serialized(region_t::universe()) + address_bytes(card.multi_client.create_mailbox.addr) +
                               address_bytes(card.multi_client.delete_mailbox.addr);
  EXPECT_EQ(expected, bytes);
  EXPECT_EQ(serialized(region_t::universe()).size() + 56, bytes.size());

  primary_query_bcard_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &back));
  EXPECT_EQ(card, back);
  expect_every_prefix_refused<primary_query_bcard_t>(bytes);

  // Cards that differ only in the delete mailbox, or only in the region, are different cards.
  EXPECT_NE(card_of(9), card_of(10));
  primary_query_bcard_t other_region = card_of(9);
  other_region.region.beg = 5;
  EXPECT_NE(card, other_region);
}

TEST(PrimaryQueryMetadataTest, RegistrationMessages) {
  // Register: the registration id, the client's peer id and its intro mailbox, 60 bytes.
  multi_client_client_business_card_t<primary_query_request_t> client;
  client.intro_mailbox.addr = address_of(0x33, 1, 77);
  uuid_u registration = nil_uuid();
  registration.data()[15] = 0x44;
  const peer_id_t peer = address_of(0x55, 0, 0).peer;
  write_message_t wm;
  serialize_in_turn<W>(&wm, registration, peer, client);
  const std::string body = archive_test::message_bytes(wm);
  EXPECT_EQ(60u, body.size());
  EXPECT_EQ(uuid_bytes(registration) + uuid_bytes(peer.get_uuid()) + address_bytes(client.intro_mailbox.addr), body);

  multi_client_client_business_card_t<primary_query_request_t> back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(body.substr(32), &back));
  EXPECT_EQ(client, back);
}

TEST(PrimaryQueryMetadataTest, RequestForms) {
  primary_query_bcard_t::read_request_t read;
  read.read = a_read();
  read.fifo_token = fifo_enforcer_read_token_t(0x1112131415161718ull);
  read.reply_addr.addr = address_of(0x61, 2, 5);
  primary_query_bcard_t::write_request_t write;
  write.write = a_write();
  write.fifo_token = fifo_enforcer_write_token_t(7, 3);
  write.reply_addr.addr = address_of(0x62, 4, 6);

  struct case_t {
    const char *name;
    primary_query_request_t request;
    std::string expected;
  };
  const case_t cases[] = {
      {"read: the read, 8 bytes of token, the address; no order token", read,
       std::string(1, '\x01') + serialized(a_read()) + le64(0x1112131415161718ull) + address_bytes(read.reply_addr.addr)},
      {"write: the write, the token's timestamp and read count, the address", write,
       std::string(1, '\x02') + serialized(a_write()) + le64(7) + le64(3) + address_bytes(write.reply_addr.addr)},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = serialized(c.request);
    EXPECT_EQ(c.expected, bytes);
    primary_query_request_t back;
    ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &back));
    EXPECT_EQ(c.request.index(), back.index());
    EXPECT_EQ(bytes, serialized(back));
    expect_every_prefix_refused<primary_query_request_t>(bytes);
  }
}

TEST(PrimaryQueryMetadataTest, RepliesCarryTheResponseOrTheRefusal) {
  const std::string message = "Primary replica is shutting down.";
  const primary_write_reply_t refusal = cannot_perform_query_exc_t(message, query_state_t::INDETERMINATE);
  const std::string refusal_bytes = serialized(refusal);
  EXPECT_EQ(std::string(1, '\x02') + std::string(1, static_cast<char>(message.size())) + message + "\x01",
            refusal_bytes);

  primary_write_reply_t write_back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(refusal_bytes, &write_back));
  const auto *e = std::get_if<cannot_perform_query_exc_t>(&write_back);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(message, e->what());
  EXPECT_EQ(query_state_t::INDETERMINATE, e->get_query_state());
  expect_every_prefix_refused<primary_write_reply_t>(refusal_bytes);

  // The same refusal form answers reads.
  primary_read_reply_t read_back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(refusal_bytes, &read_back));
  EXPECT_EQ(1u, read_back.index());

  const struct {
    const char *name;
    std::string bytes, response;
  } responses[] = {
      {"read", serialized(primary_read_reply_t(read_response_t())), serialized(read_response_t())},
      {"write", serialized(primary_write_reply_t(write_response_t())), serialized(write_response_t())},
  };
  for (const auto &c : responses) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(1, '\x01') + c.response, c.bytes);
  }
  primary_read_reply_t response_back = cannot_perform_query_exc_t("x", query_state_t::FAILED);
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(responses[0].bytes, &response_back));
  EXPECT_EQ(0u, response_back.index());
}

TEST(PrimaryQueryMetadataTest, OutOfRangeTagsAndStatesAreRangeErrors) {
  primary_query_bcard_t::read_request_t read;
  read.read = a_read();
  const std::string read_body = serialized(primary_query_request_t(read)).substr(1);
  const std::string refusal = std::string(1, '\x02') + "\x01" "m";
  const struct {
    const char *name;
    std::string bytes;
  } bad[] = {
      {"tag 0", std::string(1, '\0') + read_body},
      {"tag 3", std::string(1, '\x03') + read_body},
      {"tag 255", std::string(1, '\xff') + read_body},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.name);
    primary_query_request_t request;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(c.bytes, &request));
    primary_read_reply_t read_reply;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(c.bytes, &read_reply));
    primary_write_reply_t write_reply;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(c.bytes, &write_reply));
  }
  for (const uint8_t state : {2, 3, 0xff}) {
    SCOPED_TRACE(state);
    primary_write_reply_t reply;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<W>(refusal + std::string(1, static_cast<char>(state)), &reply));
  }
  // A refusal whose message claims more bytes than arrive is cut short, not a huge allocation.
  primary_write_reply_t reply;
  EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>(std::string("\x02\xff\xff\xff\xff\x0f", 6), &reply));
}

}  // namespace primary_query_metadata_test
}  // namespace

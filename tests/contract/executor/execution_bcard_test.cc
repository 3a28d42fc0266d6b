// The card a primary execution publishes: its three fields laid out one after the other with no tag or length, read
// back, and cut short at every byte.

#include "contract/executor/execution_bcard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/test_streams.hpp"
#include "replication/message_forms.hpp"

namespace {
namespace execution_bcard_test {

using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;
using message_forms::address_bytes;
using message_forms::address_of;

TEST(ExecutionBcardTest, ThreeFieldsInOrder) {
  contract_execution_bcard_t card;
  uuid_u branch = nil_uuid();
  branch.data()[3] = 0x5a;
  card.remote_replicator_server.branch = branch;
  card.remote_replicator_server.region = region_t::universe();
  card.remote_replicator_server.registrar.create_mailbox.addr = address_of(0x10, 0, 1);
  card.remote_replicator_server.registrar.delete_mailbox.addr = address_of(0x10, 0, 2);
  card.replica.synchronize_mailbox.addr = address_of(0x10, 1, 3);
  card.replica.branch_id = branch;
  card.replica.backfiller_bcard.region = region_t::universe();
  card.replica.backfiller_bcard.registrar.create_mailbox.addr = address_of(0x10, 2, 4);
  card.replica.backfiller_bcard.registrar.delete_mailbox.addr = address_of(0x10, 2, 5);
  card.peer = address_of(0x10, 0, 0).peer;

  const std::string server_bytes = uuid_bytes(branch) + serialized(region_t::universe()) +
                                   address_bytes(address_of(0x10, 0, 1)) + address_bytes(address_of(0x10, 0, 2));
  const std::string bytes = serialized(card);
  EXPECT_EQ(server_bytes + serialized(card.replica) + uuid_bytes(card.peer.get_uuid()), bytes);

  contract_execution_bcard_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(bytes, &back));
  EXPECT_EQ(card, back);
  message_forms::expect_every_prefix_refused<contract_execution_bcard_t>(bytes);

  // A card that differs only in its peer is another card.
  contract_execution_bcard_t other = card;
  other.peer = address_of(0x11, 0, 0).peer;
  EXPECT_NE(card, other);
}

}  // namespace execution_bcard_test
}  // namespace

// When a primary's write counts as acknowledged: by the first replica under "single", by the primary and quorums of
// the voters and temporary voters under "majority", never once the write has ended first; and the settling
// replica's response and the default durability that the write gets.

#include "contract/executor/write_ack_callback.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/executor/quorum_contracts.hpp"

namespace {
namespace write_ack_callback_test {

using namespace quorum_test;

TEST(WriteAckCallbackTest, AWriteIsAcknowledgedByTheTablesRule) {
  struct case_t {
    const char *name;
    write_acks_t mode;
    contract_t contract;
    std::vector<server_id_t> acks;
    // The position of the settling acknowledgement; none: the write ends unacknowledged.
    std::optional<size_t> settled_by;
  };
  const std::vector<case_t> cases = {
      {"single: the first replica, a secondary", write_acks_t::SINGLE, with({p, a, b}), {a, p, b}, 0},
      {"majority: secondaries alone are not enough", write_acks_t::MAJORITY, with({p, a, b}), {a, b, p}, 2},
      {"majority: the primary and one of two secondaries", write_acks_t::MAJORITY, with({p, a, b}), {p, a, b}, 1},
      {"majority: four voters need three", write_acks_t::MAJORITY, with({p, a, b, c}), {p, a, b}, 2},
      {"majority: the temporary voters too", write_acks_t::MAJORITY, with({p, a}, std::set<server_id_t>{c, d, e}),
       {p, a, c, d}, 3},
      {"majority: the primary alone of three", write_acks_t::MAJORITY, with({p, a, b}), {p}, std::nullopt},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.name);
    write_response_t response;
    write_ack_callback_t callback(&response, write_durability_t::soft, k.mode, &k.contract);
    EXPECT_EQ(write_durability_t::soft, callback.default_durability());
    for (size_t i = 0; i < k.acks.size(); ++i) {
      write_response_t from_replica;
      from_replica.shard_count = static_cast<uint32_t>(100 + i);
      callback.on_replica_ack(k.acks[i], from_replica);
      EXPECT_EQ(k.settled_by && i >= *k.settled_by, callback.result.is_pulsed()) << i;
    }
    callback.on_write_finished();
    ASSERT_TRUE(callback.result.is_pulsed());
    EXPECT_EQ(k.settled_by.has_value(), callback.result.assert_get_value());
    if (k.settled_by) {
      EXPECT_EQ(100 + *k.settled_by, response.shard_count);
    }
  }
}

}  // namespace write_ack_callback_test
}  // namespace

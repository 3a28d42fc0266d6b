// Membership and quorum rules of plain and joint configurations.

#include <gtest/gtest.h>

#include "raft/raft_config.hpp"

namespace {
namespace raft_config_test {

raft_member_id_t m(uint8_t b) {
  uuid_u u = nil_uuid();
  u.data()[0] = b;
  return raft_member_id_t(u);
}

TEST(RaftConfigTest, QuorumIsAStrictMajorityOfVoters) {
  raft_config_t c;
  EXPECT_FALSE(c.is_quorum({}));  // no voters, never a quorum
  EXPECT_FALSE(c.is_quorum({m(1)}));
  c.voting_members = {m(1), m(2), m(3), m(4)};
  c.non_voting_members = {m(5), m(6), m(7)};
  EXPECT_FALSE(c.is_quorum({m(1), m(2)}));                    // half is not enough
  EXPECT_FALSE(c.is_quorum({m(1), m(2), m(5), m(6), m(7)}));  // non-voters count for nothing
  EXPECT_TRUE(c.is_quorum({m(1), m(2), m(3)}));
  EXPECT_TRUE(c.is_member(m(6)));
  EXPECT_FALSE(c.is_member(m(9)));
  EXPECT_EQ(c.get_all_members().size(), 7u);
}

TEST(RaftConfigTest, JointConsensusNeedsBothMajorities) {
  raft_complex_config_t c;
  c.config.voting_members = {m(1), m(2), m(3)};
  EXPECT_TRUE(c.is_quorum({m(1), m(2)}));
  c.new_config.emplace();
  c.new_config->voting_members = {m(3), m(4), m(5)};
  c.new_config->non_voting_members = {m(6)};
  EXPECT_TRUE(c.is_joint_consensus());
  EXPECT_FALSE(c.is_quorum({m(1), m(2)}));  // old majority only
  EXPECT_FALSE(c.is_quorum({m(4), m(5)}));  // new majority only
  EXPECT_TRUE(c.is_quorum({m(2), m(3), m(4)}));
  EXPECT_TRUE(c.is_voting_member(m(5)));
  EXPECT_FALSE(c.is_voting_member(m(6)));
  EXPECT_TRUE(c.is_member(m(6)));
  EXPECT_EQ(c.get_all_members().size(), 6u);
}

}  // namespace raft_config_test
}  // namespace

// Tests of the keys of the contract executor: the role, primary and branch that a contract gives this server, the
// branch of a region over the current branches, and the order of keys.
#include <gtest/gtest.h>

#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/cpu_sharding.hpp"
#include "contract/executor/execution_key.hpp"
#include "contract/executor/executor_test_util.hpp"

namespace {
namespace execution_key_test {

using executor_test::contract_of;

using contract_test::id;
using contract_test::proxy;
using contract_test::server;
typedef execution_key_t::role_t role_t;

TEST(ExecutionKeyTest, TheContractGivesTheRolePrimaryAndBranch) {
  // The nil server stands for "no primary" in the expected keys: primary and erase keys carry it,
  // and so does a secondary whose contract names no primary.
  const server_id_t me = server(1), other = server(2), nil_server = server_id_t::from_uuid(nil_uuid());
  const branch_id_t branch = id(0x40);
  struct case_t {
    const char *what;
    contract_t contract;
    role_t role;
    server_id_t primary;
    branch_id_t branch;
  };
  // Every case passes in the same non-nil branch, yet only secondary keys keep it. Primary and
  // erase keys come back with nil, so a new current branch leaves them equal to the old key. Being
  // named primary decides the role even when the replica list omits this server.
  const std::vector<case_t> cases = {
      {"primary here", contract_of({me, other}, me), role_t::primary, nil_server, nil_uuid()},
      {"primary here, not a listed replica", contract_of({other}, me), role_t::primary, nil_server, nil_uuid()},
      {"secondary of another", contract_of({me, other}, other), role_t::secondary, other, branch},
      {"secondary without a primary", contract_of({me, other}, std::nullopt), role_t::secondary, nil_server, branch},
      {"the proxy of this server's uuid is another server", contract_of({me}, proxy(1)), role_t::secondary, proxy(1),
       branch},
      {"not a replica", contract_of({other}, other), role_t::erase, nil_server, nil_uuid()},
  };
  const region_t region = get_cpu_shard_region(3);
  for (const case_t &c : cases) {
    const execution_key_t key = make_execution_key(me, region, c.contract, branch);
    EXPECT_EQ(region, key.region) << c.what;
    EXPECT_EQ(c.role, key.role) << c.what;
    EXPECT_EQ(c.primary, key.primary) << c.what;
    EXPECT_EQ(c.branch, key.branch) << c.what;
  }
  EXPECT_STREQ("primary", execution_role_name(role_t::primary));
  EXPECT_STREQ("secondary", execution_role_name(role_t::secondary));
  EXPECT_STREQ("erase", execution_role_name(role_t::erase));
}

// The branches of the parts of keys below "m" and from "m" on, and the branch of their union.
TEST(ExecutionKeyTest, TheRegionsBranchIsTheOneAllItsPartsAgreeOn) {
  const branch_id_t a = id(0x41), b = id(0x42), nil = nil_uuid();
  struct case_t {
    branch_id_t low, high, expected;
  };
  // Nil does not count the same on both sides: nil below "m" with a above gives a, while a below
  // with nil above gives nil. Two different branches give nil.
  for (const case_t &c : {case_t{a, a, a}, case_t{a, b, nil}, case_t{a, nil, nil}, case_t{nil, a, a},
                          case_t{nil, nil, nil}}) {
    // The map starts with the high branch everywhere; the update then overwrites the keys below
    // "m", so the order of these two steps matters.
    region_map_t<branch_id_t> branches(region_t::universe(), c.high);
    branches.update(region_t(key_range_t(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("m"))),
                    c.low);
    EXPECT_EQ(c.expected, region_current_branch(branches, get_cpu_shard_region(0)))
        << static_cast<int>(c.low.is_nil()) << static_cast<int>(c.high.is_nil());
  }
}

TEST(ExecutionKeyTest, KeysOrderByRegionRolePrimaryThenBranch) {
  // Fills the fields directly, so a key may combine values that make_execution_key would not, such
  // as a primary role with a non-nil primary. Only the comparison operators are under test.
  auto key = [](int shard, role_t role, uint8_t primary, uint8_t branch) {
    execution_key_t k;
    k.region = get_cpu_shard_region(shard);
    k.role = role;
    k.primary = server(primary);
    k.branch = id(branch);
    return k;
  };
  // Server ids in their own order, in which server(2) comes before server(1).
  ASSERT_LT(server(2), server(1));
  // Later fields run against the order to show that earlier ones win: secondary (2, 9) precedes
  // secondary (1, 1) because the primary is compared before the branch.
  const std::vector<execution_key_t> ascending = {
      key(0, role_t::erase, 9, 9),     key(1, role_t::primary, 9, 9),   key(1, role_t::secondary, 2, 9),
      key(1, role_t::secondary, 1, 1), key(1, role_t::secondary, 1, 2), key(1, role_t::erase, 1, 1)};
  // Comparing every pair in both directions, and each key with itself, also catches an order that
  // holds both ways.
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(i < j, ascending[i] < ascending[j]) << i << " " << j;
      EXPECT_EQ(i == j, ascending[i] == ascending[j]) << i << " " << j;
    }
}

}  // namespace execution_key_test
}  // namespace

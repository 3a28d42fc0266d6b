// The quorum rule of a primary over sets of ready or acknowledging servers: the primary itself, strict majorities
// of the voters, and of the temporary voters while they are present.

#include "contract/executor/primary_quorum.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "contract/executor/quorum_contracts.hpp"

namespace {
namespace primary_quorum_test {

using namespace quorum_test;

TEST(PrimaryQuorumTest, ThePrimaryAndStrictMajoritiesOfBothVoterSets) {
  struct case_t {
    const char *name;
    contract_t contract;
    std::set<server_id_t> servers;
    bool quorum;
  };
  const std::vector<case_t> cases = {
      {"one voter, the primary", with({p}), {p}, true},
      {"three voters, two ready", with({p, a, b}), {p, a}, true},
      {"three voters, only the primary", with({p, a, b}), {p}, false},
      {"three voters, both secondaries but not the primary", with({p, a, b}), {a, b}, false},
      {"four voters need three", with({p, a, b, c}), {p, a}, false},
      {"four voters, three ready", with({p, a, b, c}), {p, a, b}, true},
      {"servers outside the voters count for nothing", with({p, a, b}), {p, c, d}, false},
      {"no voters never pass", with({}), {p}, false},
      {"temporary voters without a majority", with({p, a}, std::set<server_id_t>{b, c, d}), {p, a, b}, false},
      {"majorities of both sets", with({p, a}, std::set<server_id_t>{b, c, d}), {p, a, b, c}, true},
      {"an empty temporary set never passes", with({p}, std::set<server_id_t>{}), {p}, false},
  };
  for (const case_t &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.quorum, contract_has_quorum(k.contract, k.servers));
    // Counted one by one, the tally says the same once every server is in.
    quorum_tally_t tally(&k.contract);
    for (const server_id_t &s : k.servers) tally.add(s);
    EXPECT_EQ(k.quorum, tally.reached());
  }
  // The primary's proxy id is another server.
  EXPECT_FALSE(contract_has_quorum(with({p}), {contract_test::proxy(1)}));
}

}  // namespace primary_quorum_test
}  // namespace

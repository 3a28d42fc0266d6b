// A table with a replica on each of three real servers whose two secondaries are killed: its primary, left
// without a quorum of the voting replicas, refuses every write with the error that says so and that the write was
// not performed, and its own store holds none of the refused documents.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/client_socket.hpp"
#include "e2e/replicated_table.hpp"
#include "e2e/server_cluster.hpp"

namespace {
namespace quorum_refusal_test {

// Time for the primary to see the secondaries gone, on a loaded machine.
constexpr std::chrono::seconds notice_bound{60};

const std::string docs = R"js([15,[[14,["test"]],"docs"]])js";
const std::string direct_docs = R"js([15,[[14,["test"]],"docs"],{"read_mode":"_debug_direct"}])js";
// An error of type OP_FAILED: nothing was written.
const std::string quorum_refusal = std::string(R"js({"t":18,"e":4100000,"r":["Cannot perform write: )js") +
                                   "The primary replica isn't connected to a quorum of replicas. The write was not "
                                   "performed." +
                                   R"js("],"b":[]})js";

std::string insert(e2e::driver_t *driver, int id) {
  return driver->run("[56,[" + docs + R"js(,{"id":)js" + std::to_string(id) +
                     R"js(,"v":"refused"}],{"durability":"hard"}])js");
}

TEST(QuorumRefusal, APrimaryWithoutAQuorumOfVotersRefusesWritesAndStoresNothing) {
  e2e::server_cluster_t cluster({"q1", "q2", "q3"});
  std::unique_ptr<e2e::driver_t> first = cluster.driver(0);
  ASSERT_TRUE(e2e::create_replicated_table(first.get(), 1, 3));
  std::string answer;
  const std::optional<e2e::table_status_t> status = e2e::read_table_status(first.get(), &answer);
  ASSERT_TRUE(status && status->shards.size() == 1 && status->shards[0].primary_replicas.size() == 1) << answer;
  const size_t primary = cluster.index_of(status->shards[0].primary_replicas[0]);
  ASSERT_LT(primary, cluster.size());
  for (size_t i = 0; i < cluster.size(); ++i)
    if (i != primary)
      cluster.kill(i);

  std::unique_ptr<e2e::driver_t> driver = cluster.driver(primary);
  // Until the primary has seen both secondaries go, a write may still be answered otherwise; from then on each one
  // is refused.
  int id = 0;
  ASSERT_TRUE(cluster.wait_until(notice_bound, [&] {
    answer = insert(driver.get(), ++id);
    return answer == quorum_refusal;
  })) << answer;
  const int first_refused = id;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(quorum_refusal, insert(driver.get(), ++id));

  // The primary's own store: none of the refused documents.
  std::vector<std::string> stored;
  ASSERT_NO_THROW(stored = driver->read_all(direct_docs));
  for (const std::string &document : stored) {
    for (int refused = first_refused; refused <= id; ++refused)
      EXPECT_EQ(std::string::npos, document.find(R"js("id":)js" + std::to_string(refused) + ","))
          << "a refused document is stored: " << document;
  }
}

}  // namespace quorum_refusal_test
}  // namespace

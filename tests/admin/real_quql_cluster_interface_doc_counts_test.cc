// The per-shard document estimates: each sample's count shared among the shards its range touches, the range
// ending just below the next sample.
#include "admin/real_quql_cluster_interface_doc_counts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace real_quql_cluster_interface_doc_counts_test {

TEST(RealClusterInterfaceDocCountsTest, SamplesAreSharedAmongTheShardsTheyTouch) {
  struct case_t {
    const char *what;
    std::vector<std::string> split_points;
    // Keyed by the first key of each sample's range, with "" as the start of the table.
    std::map<std::string, int64_t> distribution;
    // One count per shard in key order, so one entry more than there are split points.
    std::vector<int64_t> expected;
  };
  // Worked example for splits g and p with 10 at "" and 4 at "h": the first range touches shards
  // one and two and gives each 5, the second touches two and three and gives each 2, hence 5, 7,
  // 2.
  const std::vector<case_t> cases = {
      {"one shard holds everything", {}, {{"", 5}, {"m", 7}}, {12}},
      {"the last sample reaches the end of the table", {"g", "p"}, {{"h", 4}}, {0, 2, 2}},
      {"a range over three shards, rounded toward zero", {"g", "p"}, {{"", 10}}, {3, 3, 3}},
      {"a range ends just below the next sample", {"g", "p"}, {{"", 10}, {"h", 4}}, {5, 7, 2}},
      {"a sample at a split point starts the next shard", {"g", "p"}, {{"", 4}, {"g", 2}}, {4, 1, 1}},
      {"no samples", {"g"}, {}, {0, 0}},
  };
  for (const case_t &k : cases) {
    // All cases share one assertion, so a failure is told apart only by this text.
    SCOPED_TRACE(k.what);
    table_shard_scheme_t scheme;
    for (const std::string &point : k.split_points) scheme.split_points.push_back(store_key_t(point));
    std::map<store_key_t, int64_t> distribution;
    for (const auto &[key, count] : k.distribution) distribution[store_key_t(key)] = count;
    EXPECT_EQ(k.expected, estimate_doc_counts(scheme, distribution));
  }
}

}  // namespace real_quql_cluster_interface_doc_counts_test
}  // namespace

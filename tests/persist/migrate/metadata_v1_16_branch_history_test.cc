// The legacy branch history over blobs built byte by byte: the fragment layout of versions 2 to 5 joined into one
// map (equal neighbours merged, fragments that do not tile refused), the nested layout of versions 6 to 8, the
// refusals of malformed bytes; the coherence of a version range and the key ranges of a table's shards.

#include "persist/migrate/metadata_v1_16_branch_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "persist/migrate/metadata_v1_16.hpp"
#include "support/child_process.hpp"
#include "support/legacy_metadata_writer.hpp"

namespace {
namespace metadata_v1_16_branch_history_test {

using namespace legacy_fixture;  // NOLINT(build/namespaces)
using metadata_v1_16::branch_history_t;
using metadata_v1_16::version_range_t;

// The layout is chosen by the version at run time: the same origin bytes can't serve both the
// fragment layout and the nested one.
archive_result_t read_history(cluster_version_t version, const std::string &bytes, branch_history_t *out) {
  archive_test::scripted_read_stream_t s({bytes});
  return deserialize_for_version(version, &s, out);
}

// The pieces of a branch's origin, as (region, value) in visiting order.
std::vector<std::pair<region_t, version_range_t>> pieces(const branch_history_t &history, uint8_t id) {
  // Rebuilds the id that branch_entry() is given as a single byte, repeated over the whole uuid.
  // An id that isn't in the history makes at() throw, which fails the test.
  uuid_u branch;
  for (size_t i = 0; i < uuid_u::static_size; ++i) branch.data()[i] = id;
  std::vector<std::pair<region_t, version_range_t>> out;
  history.branches.at(branch).origin.visit(
      [&](const region_t &r, const version_range_t &v) { out.emplace_back(r, v); });
  return out;
}

// LOW and HIGH meet at "m" and span the full hash range, so they join into WHOLE.
const std::string LOW = region(0, HASH_END, "", right_bound(false, "m"));
const std::string HIGH = region(0, HASH_END, "m", right_bound(true));
const std::string WHOLE = region(0, HASH_END, "", right_bound(true));
// In each of these ranges, earliest and latest are the same version. V1 and V2 differ in branch
// and timestamp, so neighbours holding one of each must stay apart, while two holding V1 may
// merge.
const std::string V1 = version_range(0xaa, 3, 0xaa, 3);
const std::string V2 = version_range(0xbb, 4, 0xbb, 4);

// One branch with id 0x01 over the whole table, starting at timestamp 9. The origin is appended as
// raw bytes, so a test can supply either layout or a broken one.
std::string one_branch(const std::string &origin) { return varint(1) + branch_entry(0x01, WHOLE, 9, origin); }

TEST(LegacyBranchHistoryTest, FragmentsJoinIntoOneMap) {
  // These four are versions 2 to 5, which share the fragment layout: a count, then a region and a
  // version range for each fragment.
  const std::vector<cluster_version_t> fragment_versions = {cluster_version_t::v1_14, cluster_version_t::v1_15,
                                                            cluster_version_t::v1_16, cluster_version_t::v2_0};
  for (cluster_version_t v : fragment_versions) {
    SCOPED_TRACE(static_cast<int>(v));
    branch_history_t history;
    ASSERT_EQ(archive_result_t::SUCCESS, read_history(v, one_branch(varint(2) + LOW + V1 + HIGH + V2), &history));
    const auto &cert = history.branches.begin()->second;
    EXPECT_EQ(9u, cert.initial_timestamp);
    EXPECT_EQ(region_t(key_range_t::universe()), cert.region);
    const auto split = pieces(history, 0x01);
    ASSERT_EQ(2u, split.size());
    // The second piece is HIGH with V2: it starts at "m" and carries timestamp 4.
    EXPECT_EQ(store_key_t("m"), split[1].first.inner.left);
    EXPECT_EQ(4u, split[1].second.latest.timestamp);

    // Equal ranges on both sides merge into one piece.
    ASSERT_EQ(archive_result_t::SUCCESS, read_history(v, one_branch(varint(2) + LOW + V1 + HIGH + V1), &history));
    ASSERT_EQ(1u, pieces(history, 0x01).size());
    EXPECT_EQ(region_t(key_range_t::universe()), pieces(history, 0x01)[0].first);

    // No fragments: the empty domain.
    ASSERT_EQ(archive_result_t::SUCCESS, read_history(v, one_branch(varint(0)), &history));
    // With no fragments there is no region to join, so the domain is empty even though the
    // branch's own region is the whole table.
    EXPECT_TRUE(region_is_empty(history.branches.begin()->second.origin.get_domain()));
    EXPECT_TRUE(pieces(history, 0x01).empty());
  }
}

TEST(LegacyBranchHistoryTest, NestedLayoutFromVersion6) {
  // One key zone over the whole key space, split in two hash zones with equal values: read as stored.
  const std::string nested = right_bound(false) + varint(1) + right_bound(true) + test_support::le64(0) + varint(2) +
                             test_support::le64(HASH_END / 2) + V1 + test_support::le64(HASH_END) + V1 + test_support::le64(0) + test_support::le64(HASH_END);
  for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    SCOPED_TRACE(static_cast<int>(v));
    branch_history_t history;
    ASSERT_EQ(archive_result_t::SUCCESS, read_history(v, one_branch(nested), &history));
    EXPECT_EQ(region_t(key_range_t::universe()), history.branches.begin()->second.origin.get_domain());
    // Read as stored: the equal neighbours stay two pieces.
    const auto split = pieces(history, 0x01);
    // The fragment reader would give one piece here, because both values are V1. This layout isn't
    // normalized on reading, so code that counts pieces can't assume that equal neighbours were
    // merged.
    ASSERT_EQ(2u, split.size());
    EXPECT_EQ(HASH_END / 2, split[0].first.end);
  }
}

TEST(LegacyBranchHistoryTest, MalformedBlobsAreRefused) {
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  };
  // A count beyond 32 bits is refused at once, but 0xffffffff still fits, so that case fails with
  // SOCK_EOF after its single fragment; reserving room by the count first would ask for over four
  // billion entries. Fragments must tile: LOW ends at "m", so a neighbour from "n" leaves a gap,
  // and WHOLE already contains HIGH. A key of 251 bytes is one over the limit. A version range
  // takes 48 bytes, so 30 of them end inside its second version.
  const std::vector<case_t> cases = {
      {"no branches", varint(0), archive_result_t::SUCCESS},
      {"an empty blob", "", archive_result_t::SOCK_EOF},
      {"a branch count above 32 bits", varint(uint64_t{1} << 32) + std::string(200, '\0'),
       archive_result_t::RANGE_ERROR},
      {"a fragment count above 32 bits", one_branch(varint(uint64_t{1} << 33)), archive_result_t::RANGE_ERROR},
      {"a vast fragment count", one_branch(varint(0xffffffff) + LOW + V1), archive_result_t::SOCK_EOF},
      {"overlapping fragments", one_branch(varint(2) + WHOLE + V1 + HIGH + V2), archive_result_t::RANGE_ERROR},
      {"fragments with a gap",
       one_branch(varint(2) + LOW + V1 + region(0, HASH_END, "n", right_bound(true)) + V2),
       archive_result_t::RANGE_ERROR},
      {"fragments of different hash ranges",
       one_branch(varint(2) + region(0, 5, "", right_bound(true)) + V1 + region(6, HASH_END, "", right_bound(true)) +
                  V1),
       archive_result_t::RANGE_ERROR},
      {"a right-bound flag of 2",
       varint(1) + branch_entry(0x01, region(0, HASH_END, "", "\x02" + key("")), 1, varint(0)),
       archive_result_t::RANGE_ERROR},
      {"a region whose hash end is below its begin",
       varint(1) + branch_entry(0x01, region(9, 3, "", right_bound(true)), 1, varint(0)),
       archive_result_t::RANGE_ERROR},
      {"a key of 251 bytes", one_branch(varint(1) + region(0, HASH_END, std::string(251, 'k'), right_bound(true)) + V1),
       archive_result_t::RANGE_ERROR},
      {"a blob cut in a version range", one_branch(varint(1) + WHOLE + V1.substr(0, 30)), archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    branch_history_t history;
    // Read at v1_16, one of the versions with the fragment layout, which the origin bytes above
    // are written in.
    EXPECT_EQ(c.expected, read_history(cluster_version_t::v1_16, c.bytes, &history));
  }
}

// The initial timestamps 1 and 2 tell the two entries apart. The second must still be read in full
// before it is dropped.
TEST(LegacyBranchHistoryTest, FirstOfEqualBranchIdsStays) {
  branch_history_t history;
  ASSERT_EQ(archive_result_t::SUCCESS,
            read_history(cluster_version_t::v2_0,
                         varint(2) + branch_entry(0x01, WHOLE, 1, varint(0)) + branch_entry(0x01, WHOLE, 2, varint(0)),
                         &history));
  ASSERT_EQ(1u, history.branches.size());
  EXPECT_EQ(1u, history.branches.begin()->second.initial_timestamp);
}

TEST(LegacyBranchHistoryTest, CoherenceAndShardRanges) {
  version_range_t range;
  // Coherent means that earliest and latest agree in both branch and timestamp. The branches start
  // equal, so the timestamps 5 and 6 break it first; then the timestamps are equal again and a
  // changed branch breaks it alone.
  range.earliest.timestamp = range.latest.timestamp = 5;
  EXPECT_TRUE(range.is_coherent());
  range.latest.timestamp = 6;
  EXPECT_FALSE(range.is_coherent());
  range.latest.timestamp = 5;
  range.latest.branch.data()[0] = 1;
  EXPECT_FALSE(range.is_coherent());

  metadata_v1_16::table_shard_scheme_t scheme;
  // Without split points there is one shard over the whole key space; n points make n + 1 shards.
  EXPECT_EQ(1u, scheme.num_shards());
  EXPECT_EQ(key_range_t::universe(), scheme.get_shard_range(0));
  scheme.split_points = {store_key_t("g"), store_key_t("p")};
  EXPECT_EQ(3u, scheme.num_shards());
  // A split point belongs to the shard on its right: "g" falls in shard 1, because shard 0 is open
  // at "g" and shard 1 closed there. The last shard has no right bound.
  const std::vector<key_range_t> expected = {
      key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t("g")),
      key_range_t(key_range_t::closed, store_key_t("g"), key_range_t::open, store_key_t("p")),
      key_range_t(key_range_t::closed, store_key_t("p"), key_range_t::none, store_key_t()),
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], scheme.get_shard_range(i)) << i;
  // Three shards have indexes 0 to 2, so 3 is the first one out of range. The guarantee ends the
  // process, so the call runs in a child and the test looks at its exit and error output.
  const test_support::child_result_t res = test_support::run_in_child([&] { scheme.get_shard_range(3); });
  EXPECT_TRUE(res.crashed());
  EXPECT_NE(std::string::npos, res.err.find("Guarantee failed: [i < num_shards()] ")) << res.err;
}

}  // namespace metadata_v1_16_branch_history_test
}  // namespace

// Branch histories: lookups with the missing-branch error, the combination of two readers, the export of lines of
// descent, and the history's byte form with the versions that read it and its answers to malformed input.

#include "replication/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "replication/test_branches.hpp"

namespace {
namespace history_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using branch_test::branch;

branch_birth_certificate_t born_at(uint64_t ts, const branch_id_t &parent) {
  branch_birth_certificate_t c;
  c.initial_timestamp = state_timestamp_t{ts};
  c.origin = region_map_t<version_t>(region_t::universe(), version_t(parent, state_timestamp_t{ts}));
  return c;
}

// A reader that counts the questions it is asked.
class counting_reader_t : public branch_history_reader_t {
 public:
  branch_birth_certificate_t get_branch(const branch_id_t &b) const override {
    ++asked;
    return history.get_branch(b);
  }
  bool is_branch_known(const branch_id_t &b) const override {
    ++asked;
    return history.is_branch_known(b);
  }
  branch_history_t history;
  mutable int asked = 0;
};

TEST(BranchHistoryTest, LookupsAndTheMissingBranchError) {
  branch_history_t h;
  EXPECT_FALSE(h.is_branch_known(branch(1)));
  try {
    h.get_branch(branch(1));
    FAIL() << "no error";
  } catch (const missing_branch_exc_t &e) {
    EXPECT_STREQ(e.what(), "tried to look up a branch that is not in the history");
  }
  h.branches[branch(1)] = born_at(4, nil_uuid());
  EXPECT_TRUE(h.is_branch_known(branch(1)));
  EXPECT_EQ(h.get_branch(branch(1)), born_at(4, nil_uuid()));
}

TEST(BranchHistoryTest, CombinerAsksTheSecondOnlyWhatTheFirstLacks) {
  counting_reader_t first, second;
  first.history.branches[branch(1)] = born_at(1, nil_uuid());
  second.history.branches[branch(1)] = born_at(100, nil_uuid());
  second.history.branches[branch(2)] = born_at(2, branch(1));
  const branch_history_combiner_t both(&first, &second);

  EXPECT_EQ(both.get_branch(branch(1)), born_at(1, nil_uuid()));
  EXPECT_TRUE(both.is_branch_known(branch(1)));
  EXPECT_EQ(second.asked, 0);

  EXPECT_EQ(both.get_branch(branch(2)), born_at(2, branch(1)));
  EXPECT_TRUE(both.is_branch_known(branch(2)));
  EXPECT_FALSE(both.is_branch_known(branch(3)));
  EXPECT_THROW(both.get_branch(branch(3)), missing_branch_exc_t);
}

// Born over two halves of the hash space from two parents.
branch_birth_certificate_t born_from(const version_t &low, const version_t &high) {
  branch_birth_certificate_t c;
  c.initial_timestamp = std::max(low.timestamp, high.timestamp);
  c.origin = region_map_t<version_t>(region_t::universe(), low);
  c.origin.update(region_t(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, key_range_t::universe()), high);
  return c;
}

TEST(BranchHistoryTest, ExportFollowsEveryKnownParent) {
  // 5 is born from 3 (low half) and 4 (high half); 3 from 1; 4 from 1 and from 2, which the reader lacks; 1 from the
  // zero version.
  counting_reader_t source;
  source.history.branches[branch(1)] = born_at(0, nil_uuid());
  source.history.branches[branch(3)] = born_at(4, branch(1));
  source.history.branches[branch(4)] =
      born_from(version_t(branch(1), state_timestamp_t{2}), version_t(branch(2), state_timestamp_t{6}));
  source.history.branches[branch(5)] =
      born_from(version_t(branch(3), state_timestamp_t{8}), version_t(branch(4), state_timestamp_t{9}));
  branch_history_t out;
  source.export_branch_history(branch(5), &out);
  EXPECT_EQ(out.branches.size(), 4u);
  for (int b : {1, 3, 4, 5}) EXPECT_EQ(out.get_branch(branch(b)), source.history.get_branch(branch(b))) << b;
  EXPECT_FALSE(out.is_branch_known(branch(2)));

  // A branch that out holds already is not looked at again.
  source.asked = 0;
  source.export_branch_history(branch(4), &out);
  EXPECT_EQ(source.asked, 0);

  // Out's branches stop the walk: exporting 3 into a history that holds 1 adds 3 alone.
  branch_history_t partial;
  partial.branches[branch(1)] = born_at(77, nil_uuid());
  source.export_branch_history(branch(3), &partial);
  EXPECT_EQ(partial.branches.size(), 2u);
  EXPECT_EQ(partial.get_branch(branch(1)), born_at(77, nil_uuid()));

  // A version map's branches, skipping the zero version's; a branch the reader lacks adds nothing.
  region_map_t<version_t> versions(region_t::universe(), version_t::zero());
  branch_history_t none;
  source.export_branch_history(versions, &none);
  EXPECT_TRUE(none.branches.empty());
  versions.update(region_t(0, 10, key_range_t::universe()), version_t(branch(3), state_timestamp_t{5}));
  versions.update(region_t(10, 20, key_range_t::universe()), version_t(branch(9), state_timestamp_t{5}));
  branch_history_t from_map;
  source.export_branch_history(versions, &from_map);
  EXPECT_EQ(from_map.branches.size(), 2u);
  EXPECT_TRUE(from_map.is_branch_known(branch(3)));
  EXPECT_TRUE(from_map.is_branch_known(branch(1)));
}

TEST(BranchHistoryTest, BytesInAscendingBranchOrder) {
  branch_history_t h;
  h.branches[branch(0xc0)] = born_at(7, branch(0x10));
  h.branches[branch(0x10)] = born_at(0, nil_uuid());
  const std::string bytes = std::string("\x02", 1) + uuid_bytes(branch(0x10)) + serialized(born_at(0, nil_uuid())) +
                            uuid_bytes(branch(0xc0)) + serialized(born_at(7, branch(0x10)));
  EXPECT_EQ(serialized(h), bytes);
  EXPECT_EQ(serialized(born_at(7, branch(0x10))).substr(0, 8), le64(7));

  for (cluster_version_t v : {cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    branch_history_t back;
    back.branches[branch(0x55)] = born_at(1, nil_uuid());
    archive_test::scripted_read_stream_t s({bytes});
    ASSERT_EQ(deserialize_for_version(v, &s, &back), archive_result_t::SUCCESS);
    EXPECT_EQ(back, h);
  }
  branch_history_t back;
  archive_test::scripted_read_stream_t old({bytes});
  EXPECT_EQ(deserialize_for_version(cluster_version_t::v2_0, &old, &back), archive_result_t::RANGE_ERROR);

  // Cut inside the second entry: the first stays.
  const size_t first_entry = 1 + 16 + serialized(born_at(0, nil_uuid())).size();
  ASSERT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(bytes.substr(0, first_entry + 20), &back),
            archive_result_t::SOCK_EOF);
  EXPECT_EQ(back.branches.size(), 1u);
  EXPECT_TRUE(back.is_branch_known(branch(0x10)));

  // A count of 2^32 is refused before any entry is read.
  EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(std::string("\x80\x80\x80\x80\x10", 5), &back),
            archive_result_t::RANGE_ERROR);
  EXPECT_TRUE(back.branches.empty());
}

}  // namespace history_test
}  // namespace

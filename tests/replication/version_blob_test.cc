// Tests of the metainfo blob of a version, the form in which a store records the version of its data: the exact
// 24 bytes, the same as the version's own byte form, over the whole region given.
#include "replication/version_blob.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/archive/test_streams.hpp"

namespace {
namespace version_blob_test {

using archive_test::le64;
using archive_test::uuid_bytes;

// The size is passed explicitly because a blob may hold zero bytes; the zero version is 24 of
// them, and a C string would end at the first.
std::string blob_bytes(const binary_blob_t &b) { return std::string(static_cast<const char *>(b.data()), b.size()); }

TEST(VersionBlobTest, TheBranchBytesThenTheLittleEndianTimestamp) {
  // The sixteen bytes of this id all differ, so a swapped or shifted byte changes the result.
  const branch_id_t branch = parse_uuid("01234567-89ab-cdef-0011-223344556677");
  const struct {
    version_t version;
    std::string bytes;
  } cases[] = {
      {version_t::zero(), std::string(24, '\0')},
      {version_t(branch, state_timestamp_t{1}), uuid_bytes(branch) + le64(1)},
      {version_t(branch, state_timestamp_t{0x0102030405060708}),
       uuid_bytes(branch) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {version_t(branch, state_timestamp_t{UINT64_MAX}), uuid_bytes(branch) + std::string(8, '\xff')},
  };
  for (const auto &c : cases) {
    const binary_blob_t blob = version_to_blob(c.version);
    EXPECT_EQ(c.bytes, blob_bytes(blob));
    // Ties the blob to the version's archive form: a change to one without the other fails here.
    EXPECT_EQ(archive_test::serialized(c.version), blob_bytes(blob));
    // Starts from a random branch and timestamp 5, which no case uses, so a decode that leaves
    // either half unwritten fails the comparison below.
    version_t back(generate_uuid(), state_timestamp_t{5});
    ASSERT_TRUE(blob_to_version(blob, &back));
    EXPECT_EQ(c.version, back);
  }
}

TEST(VersionBlobTest, MetainfoCoversTheRegionWithOneBlob) {
  const region_t region(HASH_REGION_HASH_SIZE / 4, HASH_REGION_HASH_SIZE / 2, key_range_t::universe());
  const version_t v(generate_uuid(), state_timestamp_t{9});
  const region_map_t<binary_blob_t> metainfo = version_metainfo(region, v);
  EXPECT_EQ(region, metainfo.get_domain());
  // The checks inside the visitor would pass if it never ran, so the calls are counted too.
  int pieces = 0;
  metainfo.visit([&](const region_t &r, const binary_blob_t &b) {
    ++pieces;
    EXPECT_EQ(region, r);
    EXPECT_EQ(version_to_blob(v), b);
  });
  EXPECT_EQ(1, pieces);
}

TEST(VersionBlobTest, MetainfoOfAnyOtherBlobIsRefusedWithNothingChanged) {
  const region_t right(HASH_REGION_HASH_SIZE / 2, HASH_REGION_HASH_SIZE, key_range_t::universe());
  const version_t left_v(generate_uuid(), state_timestamp_t{3}), right_v(generate_uuid(), state_timestamp_t{4});
  region_map_t<binary_blob_t> good = version_metainfo(region_t::universe(), left_v);
  // Only the upper half of the hash range is overwritten; the lower half keeps left_v.
  good.update(right, version_to_blob(right_v));
  region_map_t<version_t> expected(region_t::universe(), left_v);
  expected.update(right, right_v);
  region_map_t<version_t> versions;
  ASSERT_TRUE(metainfo_to_versions(good, &versions));
  EXPECT_EQ(expected, versions);

  const std::string full = blob_bytes(version_to_blob(right_v));
  // The empty blob of a new store, one byte short, one byte over.
  for (const std::string &bad : {std::string(), full.substr(0, 23), full + '\0'}) {
    SCOPED_TRACE(bad.size());
    region_map_t<binary_blob_t> metainfo = good;
    // One bad piece is enough for refusal, though the left half still holds a valid 24-byte blob.
    metainfo.update(right, binary_blob_t(bad.data(), bad.size()));
    region_map_t<version_t> out = expected;
    EXPECT_FALSE(metainfo_to_versions(metainfo, &out));
    EXPECT_EQ(expected, out);
    // The 23 and 25 byte blobs begin with right_v's branch, so a decode that copied bytes before
    // checking the size would show up as a changed v.
    version_t v = left_v;
    EXPECT_FALSE(blob_to_version(binary_blob_t(bad.data(), bad.size()), &v));
    EXPECT_EQ(left_v, v);
  }
}

}  // namespace version_blob_test
}  // namespace

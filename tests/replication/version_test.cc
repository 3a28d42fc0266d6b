// Versions and branch birth certificates: the zero version and the order of versions, their byte forms laid out by
// hand, the versions that have a certificate reader, and their debug texts.

#include "replication/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "base/archive/versioned.hpp"
#include "base/containers/printf_buffer.hpp"
#include "replication/test_branches.hpp"
#include "replication/version_blob.hpp"

namespace {
namespace version_test {

using archive_test::le64;
using archive_test::serialized;
using archive_test::uuid_bytes;
using branch_test::v;

TEST(VersionTest, ZeroAndOrder) {
  EXPECT_EQ(version_t::zero(), version_t(nil_uuid(), state_timestamp_t{0}));
  EXPECT_NE(version_t::zero(), v(0x01, 0));
  EXPECT_FALSE(version_t().branch.is_nil());
  EXPECT_NE(version_t(), version_t::zero());

  struct case_t {
    version_t a, b;
    bool a_below_b;
  };
  const std::vector<case_t> cases = {
      {v(0x10, 5), v(0x10, 7), true},        {v(0x10, 7), v(0x10, 5), false},
      {v(0x10, 9), v(0x20, 1), true},  // the branch decides before the timestamp
      {v(0x20, 1), v(0x10, 9), false},       {v(0xf0, 0), v(0x0f, 0), false},  // uuid bytes compare unsigned
      {version_t::zero(), v(0x01, 0), true},
  };
  for (const case_t &c : cases) EXPECT_EQ(c.a < c.b, c.a_below_b);
}

TEST(VersionTest, BytesOfVersionsAndCertificates) {
  const version_t ver = v(0xab, 0x0102030405060708ULL);
  const std::string ver_bytes = uuid_bytes(ver.branch) + le64(0x0102030405060708ULL);
  EXPECT_EQ(serialized(ver), ver_bytes);
  for (cluster_version_t cv : {cluster_version_t::v1_14, cluster_version_t::v2_0, cluster_version_t::v2_3}) {
    version_t back;
    archive_test::scripted_read_stream_t s({ver_bytes});
    ASSERT_EQ(deserialize_for_version(cv, &s, &back), archive_result_t::SUCCESS);
    EXPECT_EQ(back, ver);
  }

  // An origin of one key step with one hash step: the initial timestamp, the left edge, one key step (its right
  // edge, the left hash edge, one hash step of right edge and version), the hash range.
  branch_birth_certificate_t cert;
  cert.initial_timestamp = state_timestamp_t{9};
  const key_range_t keys(key_range_t::closed, store_key_t("k"), key_range_t::none, store_key_t());
  cert.origin = region_map_t<version_t>(region_t(16, 1024, keys), ver);
  const std::string cert_bytes = le64(9) + std::string("\x00\x01k", 3) + "\x01" + std::string("\x01\x00", 2) +
                                 le64(16) + "\x01" + le64(1024) + ver_bytes + le64(16) + le64(1024);
  EXPECT_EQ(serialized(cert), cert_bytes);
  EXPECT_EQ(cert_bytes.size(), 8u + 3 + 1 + 2 + 8 + 1 + 8 + 24 + 16);
  for (cluster_version_t cv : {cluster_version_t::v2_1, cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    branch_birth_certificate_t back;
    archive_test::scripted_read_stream_t s({cert_bytes});
    ASSERT_EQ(deserialize_for_version(cv, &s, &back), archive_result_t::SUCCESS);
    EXPECT_EQ(back, cert);
  }
  // Versions before branch histories have no certificate form.
  branch_birth_certificate_t back;
  archive_test::scripted_read_stream_t s({cert_bytes});
  EXPECT_EQ(deserialize_for_version(cluster_version_t::v2_0, &s, &back), archive_result_t::RANGE_ERROR);

  // Every cut-short form is SOCK_EOF.
  for (size_t n = 0; n < cert_bytes.size(); ++n) {
    EXPECT_EQ(archive_test::read_as<cluster_version_t::CLUSTER>(cert_bytes.substr(0, n), &back),
              archive_result_t::SOCK_EOF)
        << n;
  }
}

TEST(VersionTest, CertificatesDifferInEitherField) {
  branch_birth_certificate_t a;
  a.initial_timestamp = state_timestamp_t{3};
  a.origin = region_map_t<version_t>(region_t::universe(), v(0x01, 3));
  branch_birth_certificate_t b = a;
  EXPECT_EQ(a, b);
  b.initial_timestamp = state_timestamp_t{4};
  EXPECT_NE(a, b);
  b = a;
  b.origin.update(region_t(0, 10, key_range_t::universe()), v(0x01, 2));
  EXPECT_NE(a, b);
}

// A metainfo of three pieces: the left third of the keys, and the rest cut along the hash axis.
TEST(VersionTest, MetainfoBlobs) {
  const key_range_t left_keys(key_range_t::none, store_key_t(), key_range_t::open, store_key_t("h"));
  const key_range_t right_keys(key_range_t::closed, store_key_t("h"), key_range_t::none, store_key_t());
  const std::vector<std::pair<region_t, version_t>> pieces = {
      {region_t(0, HASH_REGION_HASH_SIZE, left_keys), v(0x01, 0x1122334455667788ULL)},
      {region_t(0, 1000, right_keys), version_t::zero()},
      {region_t(1000, HASH_REGION_HASH_SIZE, right_keys), v(0xfe, 7)},
  };
  region_map_t<binary_blob_t> blobs(region_t::universe(), binary_blob_t());
  region_map_t<version_t> versions(region_t::universe(), version_t());
  for (const auto &[r, ver] : pieces) {
    const std::string bytes = uuid_bytes(ver.branch) + le64(ver.timestamp.num);
    blobs.update(r, binary_blob_t(bytes.data(), bytes.size()));
    versions.update(r, ver);
  }
  EXPECT_EQ(to_version_map(blobs), versions);
  EXPECT_EQ(from_version_map(versions), blobs);
  EXPECT_EQ(to_version_map(from_version_map(versions)), versions);

  // A part of the table only, and no part at all.
  const region_t part(0, 1000, right_keys);
  EXPECT_EQ(to_version_map(blobs.mask(part)), versions.mask(part));
  EXPECT_EQ(to_version_map(region_map_t<binary_blob_t>()), region_map_t<version_t>());
}

TEST(VersionDeathTest, MetainfoBlobOfAnotherSizeStops) {
  for (size_t size : {size_t(0), size_t(16), size_t(23), size_t(25)}) {
    const std::string bytes(size, '\x01');
    region_map_t<binary_blob_t> blobs(region_t::universe(), binary_blob_t(bytes.data(), bytes.size()));
    EXPECT_DEATH(to_version_map(blobs),
                 "Guarantee failed: \\[blob.size\\(\\) == sizeof\\(obj_t\\)\\] blob.size\\(\\) = " +
                     std::to_string(size) + ", sizeof\\(obj_t\\) = 24")
        << size;
  }
}

TEST(VersionTest, DebugTexts) {
  printf_buffer_t buf;
  debug_print(&buf, v(0xab, 12));
  EXPECT_STREQ(buf.c_str(), "v{ab000000-0000-0000-0000-000000000077, st_t{\"12\"}}");
}

}  // namespace version_test
}  // namespace

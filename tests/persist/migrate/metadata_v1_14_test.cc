// The readers of the 1.14 cluster model over records built byte by byte: the 45-byte database map of one database
// "test", a whole table with its role map, acks and region maps read alike at versions 2 and 3, and the refusals of
// malformed bytes.

#include "persist/migrate/metadata_v1_14.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/legacy_metadata_writer.hpp"

namespace {
namespace metadata_v1_14_test {

using namespace legacy_fixture;  // NOLINT(build/namespaces)
using metadata_v1_14::cluster_semilattice_metadata_t;
using metadata_v1_14::shard_role_t;

// The stream holds just the given bytes, so a record that promises more than it has ends in
// SOCK_EOF.
archive_result_t read_cluster(cluster_version_t version, const std::string &bytes,
                              cluster_semilattice_metadata_t *out) {
  archive_test::scripted_read_stream_t s({bytes});
  return metadata_v1_14::deserialize_v1_14_cluster_metadata(&s, version, out);
}

// Joins the root's four maps in stored order. Nothing marks where one ends, so an absent map must
// be passed as EMPTY; an empty string would make the reader take the next map's bytes for it.
std::string maps(const std::string &namespaces, const std::string &machines, const std::string &datacenters,
                 const std::string &databases) {
  return namespaces + machines + datacenters + databases;
}

// A zero count, which stands for an empty map, set or region map alike.
const std::string EMPTY = varint(0);
const std::string SERVER_A = id16(0x10);
// The second argument marks the id as a proxy's, which the reader reports through is_proxy().
const std::string SERVER_B = id16(0x20, true);
const std::string WHOLE = region(0, HASH_END, "", right_bound(true));
// LOW stops just before "m" and HIGH starts at "m", so together they tile WHOLE without gap or
// overlap.
const std::string LOW = region(0, HASH_END, "", right_bound(false, "m"));
const std::string HIGH = region(0, HASH_END, "m", right_bound(true));

// A table whose ten settings each hold one value; the role map and region maps given.
std::string table(const std::string &roles, const std::string &server_by_region,
                  const std::string &servers_by_region) {
  // The settings are told apart by position alone, so their order is part of the layout. The acks
  // entry has the nil id as key, a count of 2 and a hard-durability byte of 1. The nil id is built
  // with an explicit length, because a literal would end at its first zero byte.
  return vclock1(roles) + vclock1(id16(0x77)) + vclock1(seq({id16(0x01) + test_support::le32(3)})) +
         vclock1(seq({std::string(16, '\0') + test_support::le32(2) + "\x01"})) + vclock1(seq({WHOLE})) +
         vclock1(str("people")) + vclock1(server_by_region) + vclock1(servers_by_region) + vclock1(str("id")) +
         vclock1(id16(0x05));
}

// Role bytes 0, 1 and 2 are primary, secondary and none: SERVER_A is primary below "m" and
// secondary from there on, and the proxy has no role. The zero role needs std::string(1, '\0'),
// since the literal "\0" would append nothing.
const std::string ROLES =
    seq({SERVER_A + seq({LOW + std::string(1, '\0'), HIGH + "\x01"}), SERVER_B + seq({LOW + "\x02"})});

TEST(MetadataV114Test, WorkedExampleIsOneDatabaseNamedTest) {
  const std::string databases = varint(1) + id16(0x33) + "\x01" + vclock1(str("test"), 0xaa);
  // The 45 bytes are 1 for the map's count, 16 for the id, 1 for presence and 27 for the name's
  // clock. Those 27 are 1 for the number of values, 21 for the stamp (count, 16-byte id, 4-byte
  // counter) and 5 for the length and letters of "test".
  ASSERT_EQ(45u, databases.size());
  cluster_semilattice_metadata_t record;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_14, maps(EMPTY, EMPTY, EMPTY, databases),
                                                    &record));
  ASSERT_EQ(1u, record.databases.size());
  const auto &db = record.databases.begin()->second.get_ref();
  ASSERT_EQ(1u, db.name.values.size());
  EXPECT_EQ("test", db.name.values.begin()->second.str());
  // The first begin() reaches the value's stamp, the second the stamp's single id and counter
  // pair.
  EXPECT_EQ(1, db.name.values.begin()->first.begin()->second);
}

// The same bytes are read at both versions and the results compared whole, so the detailed checks
// on v2 hold for v3 too. The trailing "ignored" shows that the reader doesn't insist on the end of
// the stream.
TEST(MetadataV114Test, WholeTableReadsAlikeAtVersions2And3) {
  const std::string bytes =
      maps(varint(1) + id16(0x40) + "\x01" +
               table(ROLES, seq({LOW + SERVER_A, HIGH + id16(0x10)}), seq({WHOLE + seq({SERVER_A, SERVER_B})})),
           seq({SERVER_A + "\x01" + vclock1(id16(0x0d)) + vclock1(str("alpha")), deleted(SERVER_B)}),
           seq({id16(0x0d) + "\x01" + vclock1(str("dc"))}), EMPTY) +
      "ignored";
  cluster_semilattice_metadata_t v2, v3;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_14, bytes, &v2));
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_15, bytes, &v3));
  EXPECT_EQ(v2, v3);

  const auto &t = v2.namespaces.begin()->second.get_ref();
  const auto &roles = t.shard_roles.values.begin()->second;
  ASSERT_EQ(2u, roles.size());
  bool proxy_seen = false;
  for (const auto &[server, regions] : roles) {
    if (server.is_proxy()) {
      proxy_seen = true;
      EXPECT_EQ(shard_role_t::ROLE_NONE, regions.begin()->second);
    } else {
      ASSERT_EQ(2u, regions.size());
      // Regions are visited in key order, so the first role belongs to LOW and the last to HIGH.
      EXPECT_EQ(shard_role_t::ROLE_PRIMARY, regions.begin()->second);
      EXPECT_EQ(shard_role_t::ROLE_SECONDARY, regions.rbegin()->second);
    }
  }
  EXPECT_TRUE(proxy_seen);
  const auto &acks = t.ack_settings.values.begin()->second;
  // The nil key read here is the sixteen zero bytes written by table().
  EXPECT_EQ(2, acks.at(nil_uuid()).ack_count);
  EXPECT_TRUE(acks.at(nil_uuid()).hard_durability);
  EXPECT_EQ("people", t.name.values.begin()->second.str());
  EXPECT_EQ("id", t.primary_key.values.begin()->second);
  // The two fragments of one server merge into one piece over the whole table.
  int pieces = 0;
  t.server_by_region.values.begin()->second.map.visit([&](const region_t &, const server_id_t &) { ++pieces; });
  EXPECT_EQ(1, pieces);
  EXPECT_EQ(region_t(key_range_t::universe()), t.server_by_region.values.begin()->second.map.get_domain());
  ASSERT_EQ(2u, v2.machines.size());
  // The fixture stores SERVER_A as a live machine and the proxy SERVER_B as a deleted one, so the
  // two flags must agree for both entries.
  for (const auto &[id, machine] : v2.machines) EXPECT_EQ(id.is_proxy(), machine.is_deleted());
  EXPECT_EQ(1u, v2.datacenters.size());
}

// Covers duplicates at two depths: two values under an equal stamp inside one clock, and two
// databases under an equal id. In both, the later entry is read and dropped without an error, so
// "second" and "other" disappear.
TEST(MetadataV114Test, EqualStampsAndKeysKeepTheFirst) {
  const std::string stamp = vclock_stamp({{0x0a, 1}, {0x0b, 2}});
  const std::string name = vclock({{stamp, str("first")}, {stamp, str("second")}});
  const std::string databases = seq({id16(0x01) + "\x01" + name, id16(0x01) + "\x01" + vclock1(str("other"))});
  cluster_semilattice_metadata_t record;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_15, maps(EMPTY, EMPTY, EMPTY, databases),
                                                    &record));
  ASSERT_EQ(1u, record.databases.size());
  const auto &values = record.databases.begin()->second.get_ref().name.values;
  ASSERT_EQ(1u, values.size());
  EXPECT_EQ("first", values.begin()->second.str());
}

TEST(MetadataV114Test, MalformedBytesAreRefused) {
  // Varies the role map and the first region map and keeps the settings before them well formed,
  // so that a refusal comes from the argument under test.
  const auto one_table = [](const std::string &roles, const std::string &server_by_region) {
    return maps(varint(1) + id16(0x40) + "\x01" + table(roles, server_by_region, EMPTY), EMPTY, EMPTY, EMPTY);
  };
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  };
  // Five bytes encode 0x10 << 28, which is 2^32, one more than 32 bits hold; the 40 zero bytes
  // behind it keep the end of the stream from being the reason. The durability case stops right
  // after its bad byte, so RANGE_ERROR also proves that the reader refuses there and doesn't read
  // on. The gap lies between "m", where LOW ends, and "n". The name case keeps 25 of the clock's
  // 27 bytes, which leaves "te" of "test".
  const std::vector<case_t> cases = {
      {"four empty maps", maps(EMPTY, EMPTY, EMPTY, EMPTY), archive_result_t::SUCCESS},
      {"an empty stream", "", archive_result_t::SOCK_EOF},
      {"a count of 2^32", std::string("\x80\x80\x80\x80\x10", 5) + std::string(40, '\0'), archive_result_t::RANGE_ERROR},
      {"a presence byte of 2", maps(EMPTY, EMPTY, EMPTY, varint(1) + id16(0x01) + "\x02"),
       archive_result_t::RANGE_ERROR},
      {"a role byte of 3", one_table(seq({SERVER_A + seq({WHOLE + "\x03"})}), EMPTY), archive_result_t::RANGE_ERROR},
      {"a durability byte of 2",
       maps(varint(1) + id16(0x40) + "\x01" + vclock1(EMPTY) + vclock1(id16(0x77)) + vclock1(EMPTY) +
                vclock1(seq({std::string(16, '\0') + test_support::le32(2) + "\x02"})),
            EMPTY, EMPTY, EMPTY),
       archive_result_t::RANGE_ERROR},
      {"a region map with a gap", one_table(EMPTY, seq({LOW + SERVER_A, region(0, HASH_END, "n", right_bound(true)) +
                                                                            SERVER_A})),
       archive_result_t::RANGE_ERROR},
      {"overlapping regions", one_table(EMPTY, seq({WHOLE + SERVER_A, HIGH + SERVER_A})), archive_result_t::RANGE_ERROR},
      {"a stream cut in a counter",
       maps(EMPTY, EMPTY, EMPTY, varint(1) + id16(0x01) + "\x01" + varint(1) + varint(1) + id16(0x0a) + "\x01\x00"),
       archive_result_t::SOCK_EOF},
      {"a name cut short", maps(EMPTY, EMPTY, EMPTY, varint(1) + id16(0x01) + "\x01" + vclock1(str("test")).substr(0, 25)),
       archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record per case, so nothing left by one read can affect the next.
    cluster_semilattice_metadata_t record;
    EXPECT_EQ(c.expected, read_cluster(cluster_version_t::v1_14, c.bytes, &record));
  }

  // The authentication blob: a vector clock of the key.
  metadata_v1_14::auth_semilattice_metadata_t auth;
  // The key holds a control byte to show that it comes back unaltered. The escape ends before "y",
  // which is no hex digit.
  archive_test::scripted_read_stream_t s({vclock1(str("k\x01y"))});
  ASSERT_EQ(archive_result_t::SUCCESS, metadata_v1_14::deserialize_v1_14_auth_metadata(&s, cluster_version_t::v1_15,
                                                                                        &auth));
  EXPECT_EQ("k\x01y", auth.auth_key.values.begin()->second.key);
}

}  // namespace metadata_v1_14_test
}  // namespace

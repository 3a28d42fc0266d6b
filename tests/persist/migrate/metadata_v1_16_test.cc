// The readers of the 1.16 cluster model and of the authentication record, over records built byte by byte from
// their stored layouts: a whole cluster record read alike at every version from 4 to 8, the refusals of malformed
// bytes, the first of equal keys, and the authentication record's writer against its layout.

#include "persist/migrate/metadata_v1_16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "support/legacy_metadata_writer.hpp"

namespace {
namespace metadata_v1_16_test {

using namespace legacy_fixture;  // NOLINT(build/namespaces)
using archive_test::scripted_read_stream_t;
using metadata_v1_16::cluster_semilattice_metadata_t;
using mode_t_ = metadata_v1_16::write_ack_config_t::mode_t;

// The number of consumed bytes is reported whatever the result, and only when a caller asks for
// it.
archive_result_t read_cluster(cluster_version_t version, const std::string &bytes,
                              cluster_semilattice_metadata_t *out, size_t *consumed = nullptr) {
  scripted_read_stream_t s({bytes});
  const archive_result_t res = metadata_v1_16::deserialize_v1_16_cluster_metadata(version, &s, out);
  if (consumed != nullptr) *consumed = s.consumed();
  return res;
}

const std::string DB_ID = id16(0x01);
const std::string DB_GONE = id16(0x02);
const std::string SERVER_A = id16(0x10);
const std::string SERVER_B = id16(0x20);
const std::string PROXY = id16(0x30, true);
const std::string TABLE_ID = id16(0x40);

// Builds the id expected from the reader for the bytes id16(b) writes: the byte repeated sixteen
// times, with bit 0x40 of byte 8 cleared. For 0x10 and 0x20 that bit is already clear, so the uuid
// stays as written.
server_id_t server(uint8_t b) {
  uuid_u u;
  for (size_t i = 0; i < uuid_u::static_size; ++i) u.data()[i] = b;
  u.data()[8] &= static_cast<uint8_t>(~0x40);
  return server_id_t::from_uuid(u);
}

// One table with two shards split at "m", custom acks with a majority requirement, soft durability; servers A (a
// name, tags and a cache size), B deleted, and a proxy; database "test" and one deleted database.
std::string whole_record() {
  // The numbers are stored enum bytes: ack mode 2 is custom, the requirement's trailing 1 is
  // majority, and durability 1 is soft. A single split point, "m", matches the two shards.
  const std::string replication = replication_info(
      {shard({SERVER_A, SERVER_B}, SERVER_A), shard({SERVER_A}, SERVER_A)}, 2, {seq({SERVER_B}) + std::string(1, '\1')},
      1, {"m"});
  // The order is tables, servers, databases. The tag "a" is given twice on purpose, to test that
  // tags form a set. The proxy's empty last argument leaves its cache size absent, while the first
  // server stores 1 << 20.
  return cluster_record({namespace_entry(TABLE_ID, "people", DB_ID, "id", replication)},
                        {server_entry(SERVER_A, "alpha", {"b", "a", "a"}, test_support::le64(1 << 20)),
                         deleted(SERVER_B), server_entry(PROXY, "proxy", {}, "")},
                        {database_entry(DB_ID, "test"), deleted(DB_GONE)});
}

TEST(MetadataV116Test, WholeRecordReadsAlikeAtEveryVersion) {
  const std::string bytes = whole_record() + "trailing bytes";
  cluster_semilattice_metadata_t at_v1_16;
  size_t consumed = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_16, bytes, &at_v1_16, &consumed));
  // The reader stops after the root's last field.
  EXPECT_EQ(whole_record().size(), consumed);

  ASSERT_EQ(1u, at_v1_16.namespaces.namespaces.size());
  const auto &table = at_v1_16.namespaces.namespaces.begin()->second.get_ref();
  EXPECT_EQ("people", table.name.get_ref().str());
  // The fields carry different timestamps, 4 for the name, 8 for the replication info and 3 for
  // the cache size, so a stamp attached to the wrong field would show.
  EXPECT_EQ(4, table.name.get_timestamp());
  EXPECT_EQ("id", table.primary_key.get_ref());
  EXPECT_EQ(8, table.replication_info.get_timestamp());
  const auto &config = table.replication_info.get_ref().config;
  ASSERT_EQ(2u, config.shards.size());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // Shard 0 has both servers as replicas, although SERVER_B is deleted further on in the record:
  // the reader doesn't check one against the other.
  EXPECT_EQ((std::set<server_id_t>{server(0x10), server(0x20)}), config.shards[0].replicas);
  EXPECT_EQ(server(0x10), config.shards[1].primary_replica);
  EXPECT_EQ(mode_t_::custom, config.write_ack_config.mode);
  ASSERT_EQ(1u, config.write_ack_config.requirements.size());
  EXPECT_EQ(mode_t_::majority, config.write_ack_config.requirements[0].mode);
  EXPECT_EQ(write_durability_t::soft, config.durability);
  ASSERT_EQ(1u, table.replication_info.get_ref().shard_scheme.split_points.size());
  EXPECT_EQ(store_key_t("m"), table.replication_info.get_ref().shard_scheme.split_points[0]);
  EXPECT_EQ(2u, table.replication_info.get_ref().shard_scheme.num_shards());

  const auto &servers = at_v1_16.servers.servers;
  ASSERT_EQ(3u, servers.size());
  const auto &alpha = servers.at(server(0x10)).get_ref();
  EXPECT_EQ("alpha", alpha.name.get_ref().str());
  // Two equal tags are one tag.
  EXPECT_EQ(2u, alpha.tags.get_ref().size());
  EXPECT_EQ(std::optional<uint64_t>(1 << 20), alpha.cache_size_bytes.get_ref());
  EXPECT_EQ(3, alpha.cache_size_bytes.get_timestamp());
  // A deleted server keeps its id.
  EXPECT_TRUE(servers.at(server(0x20)).is_deleted());
  // The proxy flag is cleared from the id and kept as the id's kind.
  bool proxy_found = false;
  // The proxy is found by its kind instead of by its id, and the flag below makes the test fail if
  // no entry has that kind.
  for (const auto &[id, record] : servers) {
    if (id.is_proxy()) {
      proxy_found = true;
      // Byte 8 must be the plain 0x30, equal to the other bytes of the id, once the flag is gone.
      EXPECT_EQ(0x30, id.get_uuid().data()[8]);
      EXPECT_FALSE(record.get_ref().cache_size_bytes.get_ref().has_value());
    }
  }
  EXPECT_TRUE(proxy_found);

  ASSERT_EQ(2u, at_v1_16.databases.databases.size());
  EXPECT_EQ(1u, std::count_if(at_v1_16.databases.databases.begin(), at_v1_16.databases.databases.end(),
                              [](const auto &entry) { return entry.second.is_deleted(); }));

  // The record read at v1_16 is the reference. Comparing whole records carries the field checks
  // above over to the other four versions.
  for (cluster_version_t v : {cluster_version_t::v2_0, cluster_version_t::v2_1, cluster_version_t::v2_2,
                              cluster_version_t::v2_3}) {
    cluster_semilattice_metadata_t other;
    ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(v, bytes, &other));
    EXPECT_EQ(at_v1_16, other) << static_cast<int>(v);
  }
}

// One zero count each for tables, servers and databases. The result must equal a default record,
// so empty input sets nothing else.
TEST(MetadataV116Test, EmptyRecordIsThreeZeroBytes) {
  cluster_semilattice_metadata_t record;
  size_t consumed = 0;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_16, std::string(3, '\0'), &record, &consumed));
  EXPECT_EQ(3u, consumed);
  EXPECT_EQ(cluster_semilattice_metadata_t(), record);
}

TEST(MetadataV116Test, MalformedBytesAreRefused) {
  // Builds a table with one shard from the parts under test. An empty requirement gives an empty
  // list, not a list with one empty element. The splits needn't fit the single shard: a 250-byte
  // split key is accepted here, so the reader doesn't compare the two counts.
  const auto table_with = [](uint8_t ack_mode, const std::string &requirement, uint8_t durability,
                             const std::vector<std::string> &splits) {
    return cluster_record(
        {namespace_entry(TABLE_ID, "t", DB_ID, "id",
                         replication_info({shard({SERVER_A}, SERVER_A)}, ack_mode,
                                          requirement.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{requirement},
                                          durability, splits))},
        {}, {});
  };
  // Used by the last case. The record is three counts of one byte plus this entry, so dropping the
  // final 5 bytes cuts into the 16-byte tiebreaker at its end.
  const std::string db = database_entry(DB_ID, "test");
  struct case_t {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  };
  // The cache-size case patches byte 70: two counts (2), the id (16), presence (1), the name "a"
  // (2), its stamp (24), the tag count (1) and the tags' stamp (24). substr(0, 2) keeps the zero
  // counts of tables and servers, so a database can follow. Ten 0xff bytes of 7 bits each already
  // hold 70 bits, more than the 64 allowed. The shard count 0xffffffff still fits in 32 bits, so
  // it is the missing bytes that end that read.
  const std::vector<case_t> cases = {
      {"an empty stream", "", archive_result_t::SOCK_EOF},
      {"a presence byte of 2", cluster_record({}, {}, {}).substr(0, 2) + varint(1) + DB_ID + "\x02",
       archive_result_t::RANGE_ERROR},
      {"a cache-size presence byte of 2",
       cluster_record({}, {server_entry(SERVER_A, "a", {}, "")}, {}).replace(1 + 1 + 16 + 1 + 2 + 24 + 1 + 24, 1, "\x02"),
       archive_result_t::RANGE_ERROR},
      {"durability 0", table_with(0, "", 0, {}), archive_result_t::RANGE_ERROR},
      {"durability 3", table_with(0, "", 3, {}), archive_result_t::RANGE_ERROR},
      {"durability 2", table_with(0, "", 2, {}), archive_result_t::SUCCESS},
      {"ack mode 3", table_with(3, "", 2, {}), archive_result_t::RANGE_ERROR},
      {"a requirement's ack mode 3", table_with(0, seq({SERVER_A}) + "\x03", 2, {}), archive_result_t::RANGE_ERROR},
      {"a split key of 251 bytes", table_with(0, "", 2, {std::string(251, 'k')}), archive_result_t::RANGE_ERROR},
      {"a split key of 250 bytes", table_with(0, "", 2, {std::string(250, 'k')}), archive_result_t::SUCCESS},
      {"a count above 32 bits", varint(uint64_t{1} << 32) + std::string(64, '\0'), archive_result_t::RANGE_ERROR},
      {"a varint longer than 64 bits", std::string(10, '\xff') + "\x01", archive_result_t::RANGE_ERROR},
      {"a vast shard count over few bytes",
       cluster_record({TABLE_ID + "\x01" + str("t") + stamp(0) + DB_ID + stamp(0) + str("id") + stamp(0) +
                       varint(0xffffffff) + SERVER_A},
                      {}, {}),
       archive_result_t::SOCK_EOF},
      {"a string longer than the stream", varint(0) + varint(0) + varint(1) + DB_ID + "\x01" + varint(1000) + "ab",
       archive_result_t::SOCK_EOF},
      {"a record cut in its last tiebreaker", cluster_record({}, {}, {db}).substr(0, 3 + db.size() - 5),
       archive_result_t::SOCK_EOF},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    cluster_semilattice_metadata_t record;
    EXPECT_EQ(c.expected, read_cluster(cluster_version_t::v2_0, c.bytes, &record));
  }
  // A failed stream is SOCK_ERROR.
  archive_test::failing_read_stream_t failing(std::string(2, '\0'));
  cluster_semilattice_metadata_t record;
  EXPECT_EQ(archive_result_t::SOCK_ERROR,
            metadata_v1_16::deserialize_v1_16_cluster_metadata(cluster_version_t::v1_16, &failing, &record));
}

// Entries are stored as they are read, so a failed read leaves a partly filled record: the count
// says two databases, and one is there. Callers must go by the result and not by the contents.
TEST(MetadataV116Test, CutRecordKeepsTheEntriesBeforeTheCut) {
  const std::string first = database_entry(id16(0x01), "one");
  const std::string second = database_entry(id16(0x02), "two");
  const std::string bytes = varint(0) + varint(0) + varint(2) + first + second;
  cluster_semilattice_metadata_t record;
  // Dropping 3 bytes cuts the end of the second entry and leaves the first complete.
  ASSERT_EQ(archive_result_t::SOCK_EOF, read_cluster(cluster_version_t::v1_16, bytes.substr(0, bytes.size() - 3),
                                                     &record));
  ASSERT_EQ(1u, record.databases.databases.size());
  EXPECT_EQ("one", record.databases.databases.begin()->second.get_ref().name.get_ref().str());
}

// The second entry shares its id with the first and is dropped, yet its odd name doesn't make the
// read fail.
TEST(MetadataV116Test, FirstOfEqualKeysWinsAndNamesAreNotChecked) {
  const std::string bytes =
      varint(0) + varint(0) + seq({database_entry(DB_ID, "first"), database_entry(DB_ID, "not a valid name!")});
  cluster_semilattice_metadata_t record;
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_16, bytes, &record));
  ASSERT_EQ(1u, record.databases.databases.size());
  EXPECT_EQ("first", record.databases.databases.begin()->second.get_ref().name.get_ref().str());

  // With the odd name as the sole entry, it is kept as stored. Code that uses these names can't
  // assume that the reader has checked them.
  const std::string odd_name = varint(0) + varint(0) + seq({database_entry(DB_ID, "not a valid name!")});
  ASSERT_EQ(archive_result_t::SUCCESS, read_cluster(cluster_version_t::v1_16, odd_name, &record));
  EXPECT_EQ("not a valid name!", record.databases.databases.begin()->second.get_ref().name.get_ref().str());
}

TEST(MetadataV116Test, AuthRecordWrittenInItsLayout) {
  const std::string stored = auth_record("sekrit key", -5, 0x33);
  metadata_v1_16::auth_semilattice_metadata_t record;
  // The five versions share one layout for this record, so the same bytes are read at each. The
  // timestamp -5 shows that the field is signed.
  for (cluster_version_t v : {cluster_version_t::v1_16, cluster_version_t::v2_0, cluster_version_t::v2_1,
                              cluster_version_t::v2_2, cluster_version_t::v2_3}) {
    scripted_read_stream_t s({stored});
    ASSERT_EQ(archive_result_t::SUCCESS, metadata_v1_16::deserialize_v1_16_auth_metadata(v, &s, &record));
    EXPECT_EQ("sekrit key", record.auth_key.get_ref().key);
    EXPECT_EQ(-5, record.auth_key.get_timestamp());
  }
  // Writing back the record from the last read must give the stored bytes exactly. This also
  // covers the tiebreaker 0x33, which no line above looks at.
  EXPECT_EQ(stored, archive_test::serialized(record));
  // The default record: an empty key, the smallest timestamp, the nil tiebreaker.
  EXPECT_EQ(auth_record("", INT64_MIN, 0), archive_test::serialized(metadata_v1_16::auth_semilattice_metadata_t()));
}

}  // namespace metadata_v1_16_test
}  // namespace

// Epochs and timestamps of a table's incarnations: making them, their order and datum form; the byte forms of the
// epoch, the timestamp, the hosted table's persistent state and the status request, laid out byte by byte, read in
// every version that wrote them, cut short, and refused where a byte or an epoch is out of range.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "clustering/table_manager/table_metadata.hpp"
#include "containers/archive/test_streams.hpp"
#include "support/expect_stop.hpp"
#include "support/little_endian.hpp"

using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;
using test_support::le64;

namespace {

typedef multi_table_manager_timestamp_t::epoch_t epoch_t;
typedef multi_table_manager_timestamp_t timestamp_t;

constexpr microtime_t all_ones = std::numeric_limits<microtime_t>::max();

uuid_u uuid_of_byte(uint8_t last) {
  uuid_u u = nil_uuid();
  u.data()[15] = last;
  return u;
}

epoch_t epoch_of(microtime_t time, uint8_t id_byte) {
  epoch_t e;
  e.timestamp = time;
  e.id = uuid_of_byte(id_byte);
  return e;
}

timestamp_t timestamp_of(const epoch_t &epoch, uint64_t log_index) {
  timestamp_t t;
  t.epoch = epoch;
  t.log_index = log_index;
  return t;
}

TEST(TableMetadataTest, EpochsOrderByTimestampThenId) {
  const epoch_t made = epoch_t::make(epoch_t::min());
  struct case_t {
    const char *name;
    epoch_t a, b;
    bool a_supersedes_b, b_supersedes_a;
  };
  const case_t cases[] = {
      {"later timestamp, smaller id", epoch_of(5, 1), epoch_of(4, 9), true, false},
      {"same timestamp, greater id", epoch_of(5, 2), epoch_of(5, 1), true, false},
      {"equal", epoch_of(5, 2), epoch_of(5, 2), false, false},
      {"a made epoch over the minimum", made, epoch_t::min(), true, false},
      {"the deletion epoch over a made one", epoch_t::deletion(), made, true, false},
      {"the deletion epoch over the largest real timestamp", epoch_t::deletion(), epoch_of(all_ones - 1, 255), true,
       false},
      {"two deletion epochs", epoch_t::deletion(), epoch_t::deletion(), false, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a_supersedes_b, c.a.supersedes(c.b));
    EXPECT_EQ(c.b_supersedes_a, c.b.supersedes(c.a));
  }
  // Byte order of the ids, byte 0 first: a greater first byte wins over a greater last byte.
  epoch_t first_byte = epoch_of(5, 0);
  first_byte.id.data()[0] = 1;
  EXPECT_TRUE(first_byte.supersedes(epoch_of(5, 200)));
}

TEST(TableMetadataTest, TimestampsOrderByEpochThenLogIndex) {
  const epoch_t early = epoch_of(10, 1), late = epoch_of(11, 1);
  struct case_t {
    const char *name;
    timestamp_t a, b;
    bool a_supersedes_b, b_supersedes_a;
  };
  const case_t cases[] = {
      {"a later epoch with a smaller log index", timestamp_of(late, 1), timestamp_of(early, 500), true, false},
      {"the same epoch, a greater log index", timestamp_of(early, 6), timestamp_of(early, 5), true, false},
      {"equal", timestamp_of(early, 5), timestamp_of(early, 5), false, false},
      {"deletion over a real epoch's largest log index", timestamp_of(epoch_t::deletion(), 0),
       timestamp_of(late, std::numeric_limits<uint64_t>::max()), true, false},
      {"two deletions", timestamp_t::deletion(), timestamp_t::deletion(), false, false},
      {"a real epoch over the minimum", timestamp_of(early, 0), timestamp_t::min(), true, false},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a_supersedes_b, c.a.supersedes(c.b));
    EXPECT_EQ(c.b_supersedes_a, c.b.supersedes(c.a));
  }
  EXPECT_TRUE(timestamp_t::deletion().is_deletion());
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), timestamp_t::deletion().log_index);
  // The log index plays no part in being a deletion; a real id does.
  EXPECT_TRUE(timestamp_of(epoch_t::deletion(), 3).is_deletion());
  EXPECT_FALSE(timestamp_of(epoch_of(all_ones, 1), 3).is_deletion());
}

TEST(TableMetadataTest, MakingEpochs) {
  const microtime_t before = current_microtime();
  const epoch_t first = epoch_t::make(epoch_t::min());
  const epoch_t second = epoch_t::make(epoch_t::min());
  const microtime_t after = current_microtime();
  EXPECT_LE(before, first.timestamp);
  EXPECT_GE(after, first.timestamp);
  EXPECT_FALSE(first.id.is_nil());
  EXPECT_FALSE(first.is_unset());
  EXPECT_NE(first.id, second.id);

  // A previous epoch in the future: one microsecond after it.
  const epoch_t future = epoch_of(after + 1000000000000ull, 7);
  const epoch_t next = epoch_t::make(future);
  EXPECT_EQ(future.timestamp + 1, next.timestamp);
  EXPECT_TRUE(next.supersedes(future));
  EXPECT_TRUE(epoch_t::deletion().supersedes(next));

  EXPECT_TRUE(epoch_t().is_unset());
  EXPECT_FALSE(epoch_t::min().is_unset());
  EXPECT_TRUE(epoch_t::deletion().is_deletion());
  EXPECT_FALSE(epoch_t::min().is_deletion());

  const epoch_t migrated = epoch_t::make_for_migration(1234);
  EXPECT_EQ(1234u, migrated.timestamp);
  EXPECT_FALSE(migrated.id.is_nil());
  EXPECT_EQ(0u, epoch_t::make_for_migration(-5).timestamp);
  EXPECT_NE(migrated.id, epoch_t::make_for_migration(1234).id);

  EXPECT_TRUE(test_support::stops_with([] { epoch_t::make(epoch_t::deletion()); },
                                       "prev.timestamp != std::numeric_limits<microtime_t>::max()"));
}

TEST(TableMetadataTest, DatumForms) {
  const epoch_t epoch = epoch_of(1500, 0xab);
  EXPECT_EQ("{\n\t\"id\": \"00000000-0000-0000-0000-0000000000ab\",\n\t\"timestamp\": 1500\n}",
            epoch.to_datum().print(quql_version_t::LATEST));
  EXPECT_EQ("{\n\t\"epoch\": {\n\t\t\"id\": \"00000000-0000-0000-0000-0000000000ab\",\n\t\t\"timestamp\": 1500\n\t},"
            "\n\t\"log_index\": 42\n}",
            timestamp_of(epoch, 42).to_datum().print(quql_version_t::LATEST));
  // Both 64-bit integers become doubles.
  EXPECT_EQ(static_cast<double>(all_ones),
            timestamp_t::deletion().to_datum().get_field("epoch").get_field("timestamp").as_num());
}

// Every cut of the bytes short of their end is a short read.
template <cluster_version_t W, class T>
void expect_every_cut_is_short(const std::string &bytes) {
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    T out;
    EXPECT_EQ(archive_result_t::SOCK_EOF, read_as<W>(bytes.substr(0, cut), &out)) << "cut at " << cut;
  }
}

// The bytes read in the version to the value.
template <cluster_version_t W, class T>
void expect_reads_as(const std::string &bytes, const T &value) {
  T out;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<W>(bytes, &out));
  EXPECT_EQ(value, out);
  expect_every_cut_is_short<W, T>(bytes);
}

// Written now, and read in each version that stored this layout.
template <class T>
void expect_form_in_every_version(const T &value, const std::string &bytes) {
  EXPECT_EQ(bytes, serialized(value));
  expect_reads_as<cluster_version_t::v2_1>(bytes, value);
  expect_reads_as<cluster_version_t::v2_2>(bytes, value);
  expect_reads_as<cluster_version_t::v2_3>(bytes, value);
}

TEST(TableMetadataTest, EpochTimestampAndActiveStateBytes) {
  const epoch_t epoch = epoch_of(0x0102030405060708ull, 0x5a);
  const std::string epoch_bytes = "\x08\x07\x06\x05\x04\x03\x02\x01" + uuid_bytes(epoch.id);
  ASSERT_EQ(24u, epoch_bytes.size());
  expect_form_in_every_version(epoch, epoch_bytes);
  expect_form_in_every_version(timestamp_of(epoch, 0x1122334455667788ull),
                               epoch_bytes + "\x88\x77\x66\x55\x44\x33\x22\x11");
  expect_form_in_every_version(timestamp_t::deletion(), std::string(8, '\xff') + std::string(16, '\0') +
                                                            std::string(8, '\xff'));

  table_active_persistent_state_t active;
  active.epoch = epoch;
  active.raft_member_id = raft_member_id_t(generate_uuid());
  expect_form_in_every_version(active, epoch_bytes + uuid_bytes(active.raft_member_id.uuid));
}

// What a server keeps of a table it does not host, here a dropped one: the record written by release 2.1 has the
// same bytes and reads to the same value.
TEST(TableMetadataTest, InactiveStateBytes) {
  table_inactive_persistent_state_t inactive;
  inactive.basic_config.name = name_string_t::guarantee_valid("users");
  inactive.basic_config.database = generate_uuid();
  inactive.basic_config.primary_key = "id";
  inactive.timestamp = timestamp_t::deletion();
  const std::string bytes = std::string("\x05users") + uuid_bytes(inactive.basic_config.database) + "\x02id" +
                            std::string(8, '\xff') + std::string(16, '\0') + std::string(8, '\xff');
  expect_form_in_every_version(inactive, bytes);
}

// A hosted table's epoch names a live incarnation: one whose timestamp is all ones (the deletion epoch, or one after
// which no epoch can be made) does not read, so that it never reaches the making of the next epoch.
TEST(TableMetadataTest, AHostedTablesEpochMustBeLive) {
  const std::string member = uuid_bytes(generate_uuid());
  struct case_t {
    const char *name;
    epoch_t epoch;
    archive_result_t expected;
  };
  const case_t cases[] = {
      {"the deletion epoch", epoch_t::deletion(), archive_result_t::RANGE_ERROR},
      {"all ones with a real id", epoch_of(all_ones, 3), archive_result_t::RANGE_ERROR},
      {"one short of all ones", epoch_of(all_ones - 1, 3), archive_result_t::SUCCESS},
      {"the minimum epoch", epoch_t::min(), archive_result_t::SUCCESS},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = serialized(c.epoch) + member;
    table_active_persistent_state_t out;
    EXPECT_EQ(c.expected, read_as<cluster_version_t::v2_1>(bytes, &out));
    EXPECT_EQ(c.expected, read_as<cluster_version_t::CLUSTER>(bytes, &out));
    epoch_t live;
    archive_test::scripted_read_stream_t in({serialized(c.epoch)});
    EXPECT_EQ(c.expected, deserialize_live_epoch<cluster_version_t::CLUSTER>(&in, &live));
    // Where any epoch may stand (a dropped table's timestamp), every one reads.
    epoch_t any;
    EXPECT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(serialized(c.epoch), &any));
    EXPECT_EQ(c.epoch, any);
  }
}

TEST(TableMetadataTest, StatusRequestBytes) {
  table_status_request_t request;
  request.want_config = true;
  request.want_raft_state = true;
  request.want_all_replicas_ready = true;
  request.all_replicas_ready_mode = table_status_request_t::all_replicas_ready_mode_t::FAST;
  const std::string bytes("\x01\x00\x01\x00\x00\x01\x01", 7);
  EXPECT_EQ(bytes, serialized(request));
  expect_reads_as<cluster_version_t::CLUSTER>(bytes, request);
  EXPECT_EQ(std::string(7, '\0'), serialized(table_status_request_t()));

  // A flag or the mode above 1 is out of range, whichever byte it is.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string bad = bytes;
    bad[at] = '\x02';
    table_status_request_t out;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bad, &out)) << "byte " << at;
  }
}

}  // namespace

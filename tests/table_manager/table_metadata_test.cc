// Epochs and timestamps of a table's incarnations: making them, their order and datum form; the byte forms of the
// epoch, the timestamp, the hosted table's persistent state and the status request, laid out byte by byte, read in
// every version that wrote them, cut short, and refused where a byte or an epoch is out of range.

#include "table_manager/table_metadata.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/test_streams.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "support/expect_stop.hpp"
#include "support/little_endian.hpp"

namespace {
namespace table_metadata_test {

using archive_test::read_as;
using archive_test::serialized;
using archive_test::uuid_bytes;
using test_support::le64;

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
  EXPECT_EQ(
      "{\n\t\"epoch\": {\n\t\t\"id\": \"00000000-0000-0000-0000-0000000000ab\",\n\t\t\"timestamp\": 1500\n\t},"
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
  expect_form_in_every_version(timestamp_t::deletion(),
                               std::string(8, '\xff') + std::string(16, '\0') + std::string(8, '\xff'));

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

sindex_definition_t constant_index(double value) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t d;
  d.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.expr(ql::datum_t(value))).root_term()));
  return d;
}

// One server's status of one table, every part filled: the bytes around the parts that other records lay out, the
// shard status as a range map, and the bytes that do not read.
TEST(TableMetadataTest, StatusResponseBytes) {
  // Nothing asked for: no config, no indexes, no Raft state or timestamp, no acks, a shard status of no zones at
  // the unbounded end, not ready.
  EXPECT_EQ(std::string("\0\0\0\0\0\x01\0\0\0", 9), serialized(table_status_response_t()));

  table_status_response_t response;
  response.config = table_config_and_shards_t();
  response.config->config.basic.primary_key = "id";
  sindex_status_t status;
  status.progress_numerator = 1.5;
  status.progress_denominator = 4;
  status.ready = true;
  response.sindexes["idx"] = std::make_pair(constant_index(3), status);
  response.raft_state = table_raft_state_t();
  response.raft_state_timestamp = timestamp_of(epoch_of(9, 1), 33);
  const contract_id_t contract = uuid_of_byte(0x44);
  response.contract_acks[contract] = contract_ack_t(contract_ack_t::state_t::secondary_streaming);
  shard_replica_status_t secondary;
  secondary.is_secondary = true;
  secondary.backfilling = true;
  typedef key_range_t::right_bound_t bound_t;
  response.shard_status =
      range_map_t<bound_t, shard_replica_status_t>(bound_t(store_key_t("a")), bound_t(), shard_replica_status_t());
  response.shard_status.update(bound_t(store_key_t("a")), bound_t(store_key_t("m")),
                               [&](shard_replica_status_t *s) { *s = secondary; });
  response.all_replicas_ready = true;

  const std::string index_part = "\x01\x03idx" + serialized(response.sindexes["idx"].first) +
                                 le64(0x3ff8000000000000ull) + le64(0x4010000000000000ull) + "\x01" + '\0' +
                                 std::string(8, '\xff');
  const std::string timestamp_part = "\x01" + le64(9) + uuid_bytes(uuid_of_byte(1)) + le64(33);
  const std::string shard_part = std::string(
                                     "\0\x01"
                                     "a"
                                     "\x02"
                                     "\0\x01m",
                                     7) +
                                 std::string("\0\x01\0\0\x01\0", 6) + std::string("\x01\0", 2) + std::string(6, '\0');
  const std::string bytes = "\x01" + serialized(*response.config) + index_part + "\x01" +
                            serialized(*response.raft_state) + timestamp_part + "\x01" + uuid_bytes(contract) +
                            serialized(response.contract_acks[contract]) + shard_part + "\x01";
  EXPECT_EQ(bytes, serialized(response));
  table_status_response_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(bytes, &back));
  EXPECT_EQ(bytes, serialized(back));
  EXPECT_EQ(response.config, back.config);
  EXPECT_EQ(response.raft_state_timestamp, back.raft_state_timestamp);
  EXPECT_EQ(response.contract_acks, back.contract_acks);
  EXPECT_EQ(response.shard_status, back.shard_status);
  // Every cut fails (the index function's reader tells some short reads as stream errors).
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    table_status_response_t out;
    EXPECT_NE(archive_result_t::SUCCESS, read_as<cluster_version_t::CLUSTER>(bytes.substr(0, cut), &out)) << cut;
  }

  // Where each part begins.
  const size_t index_at = 1 + serialized(*response.config).size();
  const size_t timestamp_at = index_at + index_part.size() + 1 + serialized(*response.raft_state).size();
  const size_t shard_at = bytes.size() - 1 - shard_part.size();
  // The index function's body: the datum term of its constant.
  const size_t body_at = bytes.find("[1,3,", index_at);
  ASSERT_NE(std::string::npos, body_at);
  struct case_t {
    const char *name;
    size_t at;
    std::string replacement;
  };
  const case_t cases[] = {
      {"a config presence byte of 2", 0, "\x02"},
      {"an index's ready flag of 2", index_at + index_part.size() - 10, "\x02"},
      // A term type no term has: the function does not compile, which refuses the record.
      {"an index function that does not compile", body_at + 1, "4"},
      {"a timestamp presence byte of 2", timestamp_at, "\x02"},
      // The epoch of a committed Raft state names a live incarnation, after which a repair can make the next.
      {"the deletion epoch", timestamp_at + 1, std::string(8, '\xff') + std::string(16, '\0')},
      {"an epoch with every timestamp bit set", timestamp_at + 1, std::string(8, '\xff')},
      {"a zone ending at the left edge", shard_at + 4,
       std::string("\0\x01"
                   "a",
                   3)},
      {"a zone's flag of 2", shard_at + 7, "\x02"},
      {"the readiness byte of 2", bytes.size() - 1, "\x02"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = bytes;
    bad.replace(c.at, c.replacement.size(), c.replacement);
    table_status_response_t out;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bad, &out));
  }
}

raw_mailbox_t::address_t address_of(uint8_t peer_byte, int32_t thread, uint64_t id) {
  return raw_mailbox_t::address_t(peer_id_t(uuid_of_byte(peer_byte)), thread, id);
}

std::string address_bytes(uint8_t peer_byte, int32_t thread, uint64_t id) {
  return uuid_bytes(uuid_of_byte(peer_byte)) + test_support::le32(static_cast<uint32_t>(thread)) + le64(id);
}

// A hosting server's card of one table, with and without its leader's part.
TEST(TableMetadataTest, TableManagerCardBytes) {
  table_manager_bcard_t card;
  card.timestamp = timestamp_of(epoch_of(77, 5), 12);
  card.raft_member_id = raft_member_id_t(uuid_of_byte(0x21));
  card.raft_business_card.rpc.addr = address_of(0x31, 1, 2);
  card.raft_business_card.virtual_heartbeat = 6;
  card.execution_bcard_minidir_bcard.update_mailbox.addr = address_of(0x31, 0, 3);
  card.server_id = server_id_t::from_uuid(uuid_of_byte(0x41));
  const std::string after_leader = le64(77) + uuid_bytes(uuid_of_byte(5)) + le64(12) + uuid_bytes(uuid_of_byte(0x21)) +
                                   address_bytes(0x31, 1, 2) + "\x01" + le64(6) + address_bytes(0x31, 0, 3) +
                                   uuid_bytes(uuid_of_byte(0x41));
  // No leader: a 0 byte and straight on to the timestamp.
  const std::string without = std::string(1, '\0') + after_leader;
  EXPECT_EQ(without, serialized(card));
  expect_reads_as<cluster_version_t::CLUSTER>(without, card);

  table_manager_bcard_t::leader_bcard_t leader;
  leader.uuid = uuid_of_byte(0x51);
  leader.set_config_mailbox.addr = address_of(0x31, 2, 4);
  leader.contract_ack_minidir_bcard.update_mailbox.addr = address_of(0x31, 3, 5);
  const std::string leader_bytes =
      uuid_bytes(uuid_of_byte(0x51)) + address_bytes(0x31, 2, 4) + address_bytes(0x31, 3, 5);
  ASSERT_EQ(72u, leader_bytes.size());
  EXPECT_EQ(leader_bytes, serialized(leader));
  card.leader = leader;
  const std::string with = "\x01" + leader_bytes + after_leader;
  EXPECT_EQ(with, serialized(card));
  expect_reads_as<cluster_version_t::CLUSTER>(with, card);

  // A leader presence byte of 2, or a table manager's epoch after which none can be made, does not read.
  const std::string bad[] = {
      "\x02" + with.substr(1),
      std::string(1, '\0') + std::string(8, '\xff') + after_leader.substr(8),
      std::string(1, '\0') + std::string(8, '\xff') + std::string(16, '\0') + after_leader.substr(24),
  };
  for (const std::string &bytes : bad) {
    table_manager_bcard_t out;
    EXPECT_EQ(archive_result_t::RANGE_ERROR, read_as<cluster_version_t::CLUSTER>(bytes, &out));
  }
}

// The card of a proxy's manager of all tables: two mailbox addresses and the server id with its proxy flag.
TEST(TableMetadataTest, MultiTableManagerCardBytes) {
  multi_table_manager_bcard_t card;
  card.action_mailbox.addr = raw_mailbox_t::address_t(peer_id_t(generate_uuid()), 2, 0x0102030405060708ull);
  card.get_status_mailbox.addr = raw_mailbox_t::address_t(card.action_mailbox.addr.peer, -1, 9);
  uuid_u server = generate_uuid();
  server.data()[8] = 0x80;
  card.server_id = server_id_t::from_proxy_uuid(server);
  std::string server_bytes = uuid_bytes(server);
  server_bytes[8] = '\xc0';
  const std::string peer = uuid_bytes(card.action_mailbox.addr.peer.get_uuid());
  const std::string bytes = peer + std::string("\x02\0\0\0", 4) + "\x08\x07\x06\x05\x04\x03\x02\x01" + peer +
                            std::string(4, '\xff') + le64(9) + server_bytes;
  ASSERT_EQ(72u, bytes.size());
  EXPECT_EQ(bytes, serialized(card));
  expect_reads_as<cluster_version_t::CLUSTER>(bytes, card);

  // The status an action asks for: one byte, 0 to 3.
  typedef multi_table_manager_bcard_t::status_t status_t;
  const std::pair<std::string, std::optional<status_t>> statuses[] = {
      {"\x00", status_t::ACTIVE},       {"\x01", status_t::INACTIVE}, {"\x02", status_t::DELETED},
      {"\x03", status_t::MAYBE_ACTIVE}, {"\x04", std::nullopt},       {"\xff", std::nullopt},
  };
  for (const auto &[byte, status] : statuses) {
    status_t out;
    const archive_result_t res = read_as<cluster_version_t::CLUSTER>(std::string(byte.data(), 1), &out);
    if (status.has_value()) {
      EXPECT_EQ(archive_result_t::SUCCESS, res);
      EXPECT_EQ(*status, out);
      EXPECT_EQ(std::string(byte.data(), 1), serialized(out));
    } else {
      EXPECT_EQ(archive_result_t::RANGE_ERROR, res) << static_cast<int>(byte[0]);
    }
  }
}

}  // namespace table_metadata_test
}  // namespace

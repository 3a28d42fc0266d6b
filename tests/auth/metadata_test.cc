// The shared cluster records: their exact bytes and readers at every stored version, refused and cut-short input,
// the joins (self-joins, deletion against renaming, same-second tiebreaks, never-set values, user deletion against
// password change) and the lookup of a database by name.

#include "auth/metadata.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "auth/password.hpp"
#include "base/archive/test_streams.hpp"
#include "base/archive/varint.hpp"

namespace {
namespace auth_metadata_test {

using archive_test::failing_read_stream_t;
using archive_test::le64;
using archive_test::scripted_read_stream_t;
using archive_test::serialized;
using archive_test::uuid_bytes;

// Checks the cluster, heartbeat and auth records in two ways: as bytes, and as values that are
// joined. The small builders at the top fix each timestamp and tiebreaker, so both the expected
// bytes and the winner of a join are known beforehand. Byte tests go through expect_reads_as and
// expect_every_prefix_fails, which take the stored version as a template argument, and most join
// tests go through expect_joins_to, which tries both orders. The last test looks up databases by
// name among live and deleted entries.
constexpr int64_t never_set = std::numeric_limits<int64_t>::min();

// Encodes into a buffer of the largest size and keeps only the bytes written, whose count the
// encoder returns. For example 1 << 32 becomes 0x80 four times and then 0x10, as each byte carries
// seven bits, lowest first.
std::string varint(uint64_t value) {
  char buf[varint_uint64_max_size];
  return std::string(buf, encode_varint_uint64(value, buf));
}

std::string byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// A uuid whose bytes are first, first + 1, ..., so that ids and tiebreakers order by their first byte.
uuid_u uuid_of(uint8_t first) {
  uuid_u u = nil_uuid();
  // The sum is cut to one byte, so 0xf0 is the largest first byte that does not wrap: its uuid
  // ends in 0xff.
  for (int i = 0; i < 16; ++i) u.data()[i] = static_cast<uint8_t>(first + i);
  return u;
}

template <class T>
versioned_t<T> at(int64_t timestamp, uint8_t tiebreaker, T value) {
  // With the stamp given by hand, the bytes are repeatable and a test decides which side of a join
  // is newer.
  return versioned_t<T>::make_with_manual_timestamp(timestamp, uuid_of(tiebreaker), std::move(value));
}

deletable_t<database_semilattice_metadata_t> live_db(const char *name, int64_t timestamp, uint8_t tiebreaker) {
  database_semilattice_metadata_t db;
  db.name = at(timestamp, tiebreaker, name_string_t::guarantee_valid(name));
  // A deletable_t built from a value is live, while the default constructed one in deleted_db is
  // deleted and holds no name or timestamp to compare.
  return deletable_t<database_semilattice_metadata_t>(db);
}

deletable_t<database_semilattice_metadata_t> deleted_db() { return deletable_t<database_semilattice_metadata_t>(); }

heartbeat_semilattice_metadata_t heartbeat(versioned_t<uint64_t> timeout) {
  heartbeat_semilattice_metadata_t hb;
  hb.heartbeat_timeout_ms = timeout;
  return hb;
}

// One iteration keeps the hashing cheap. The password draws a fresh salt, so two calls with the
// same text give unequal users; a test that needs the same user twice must keep the returned one.
auth::user_t user_with_password(const std::string &password) { return auth::user_t(auth::password_t(password, 1)); }

// Reads bytes at version W into a target that already holds other content, which the reader must replace.
template <cluster_version_t W, class T>
void expect_reads_as(const std::string &bytes, const T &expected, T target) {
  SCOPED_TRACE(static_cast<int>(W));
  scripted_read_stream_t s({bytes});
  // A failed ASSERT leaves only this helper, so the calling test goes on with its next version.
  ASSERT_EQ(archive_result_t::SUCCESS, deserialize<W>(&s, &target));
  EXPECT_TRUE(target == expected);
  // The reader must stop exactly at the end of the record, since in a longer stream the next value
  // starts there.
  EXPECT_EQ(bytes.size(), s.consumed());
}

// Every strict prefix ends early (SOCK_EOF), and fails when the stream fails there (SOCK_ERROR).
template <cluster_version_t W, class T>
void expect_every_prefix_fails(const std::string &bytes) {
  // The loop starts with the empty stream and stops one byte short of the full record, which would
  // succeed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    T eof_target;
    scripted_read_stream_t eof_stream({bytes.substr(0, n)});
    EXPECT_EQ(archive_result_t::SOCK_EOF, deserialize<W>(&eof_stream, &eof_target));
    T error_target;
    // This stream hands out the same prefix but then reports a failure instead of an end, and the
    // reader has to pass that difference on to its caller.
    failing_read_stream_t error_stream(bytes.substr(0, n));
    EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<W>(&error_stream, &error_target));
  }
}

// Joins b into a copy of a and a into a copy of b, expects both orders to give expected, and returns the first.
template <class T>
T expect_joins_to(const T &a, const T &b, const T &expected) {
  // Each order works on its own copy, because the join changes its first argument and the second
  // order needs both inputs as they were.
  T a_then_b = a;
  semilattice_join(&a_then_b, b);
  EXPECT_TRUE(a_then_b == expected);
  T b_then_a = b;
  semilattice_join(&b_then_a, a);
  EXPECT_TRUE(b_then_a == expected);
  return a_then_b;
}

// Holds one cluster record, the exact bytes expected for it, and a second record with other
// content that serves as the target of reads. The tests of this class change none of them.
class ClusterRecordsTest : public ::testing::Test {
 protected:
  // Two databases, given out of id order: 0xf0 deleted, 0x01 live.
  ClusterRecordsTest() {
    cluster.databases.databases[uuid_of(0xf0)] = deleted_db();
    cluster.databases.databases[uuid_of(0x01)] = live_db("db_a", 0x0102030405060708, 0x20);
    // The record is a count, then for each entry the id and a live byte. A live entry goes on with
    // the name's length, the name, the timestamp in little-endian order and the tiebreaker; a
    // deleted one ends at its zero byte. Entries come in id order, so 0x01 precedes 0xf0 although
    // it was inserted second. That makes 1 + 46 + 17 = 64 bytes.
    cluster_bytes = byte(2) + uuid_bytes(uuid_of(0x01)) + byte(1) + byte(4) + "db_a" + le64(0x0102030405060708) +
                    uuid_bytes(uuid_of(0x20)) + uuid_bytes(uuid_of(0xf0)) + byte(0);
    // Its only id, 0x77, is not in the other record, so an entry left over from before a read
    // makes the comparison fail.
    other_cluster.databases.databases[uuid_of(0x77)] = live_db("other", 5, 5);
  }

  cluster_semilattice_metadata_t cluster;
  std::string cluster_bytes;
  cluster_semilattice_metadata_t other_cluster;
};

TEST_F(ClusterRecordsTest, ClusterRecordBytesAndReadersOfEveryStoredVersion) {
  EXPECT_EQ(cluster_bytes, serialized(cluster));
  expect_reads_as<cluster_version_t::v2_1>(cluster_bytes, cluster, other_cluster);
  expect_reads_as<cluster_version_t::v2_2>(cluster_bytes, cluster, other_cluster);
  expect_reads_as<cluster_version_t::v2_3>(cluster_bytes, cluster, other_cluster);

  // An empty record is a lone zero count, and reading it over a filled target has to remove both
  // databases.
  EXPECT_EQ(byte(0), serialized(cluster_semilattice_metadata_t()));
  expect_reads_as<cluster_version_t::v2_1>(byte(0), cluster_semilattice_metadata_t(), cluster);
}

TEST_F(ClusterRecordsTest, HeartbeatRecordBytesAndReadersOfEveryStoredVersion) {
  // The value before anything is read or set: 10000 ms, the smallest timestamp, the nil tiebreaker.
  const heartbeat_semilattice_metadata_t fresh;
  // The smallest int64_t has the bit pattern 0x8000000000000000, so in little-endian order its
  // only set bit is in the last of the eight bytes.
  const std::string fresh_bytes = le64(10000) + le64(0x8000000000000000ULL) + std::string(16, '\0');
  EXPECT_EQ(fresh_bytes, serialized(fresh));

  // The negative timestamp is written as its two's complement, 0xff...fe for -2. The timeout has
  // its top bit set, so it only survives if it is handled as an unsigned 64-bit number.
  const heartbeat_semilattice_metadata_t set = heartbeat(at<uint64_t>(-2, 0x40, 0xfedcba9876543210ULL));
  const std::string set_bytes = le64(0xfedcba9876543210ULL) + le64(0xfffffffffffffffeULL) + uuid_bytes(uuid_of(0x40));
  EXPECT_EQ(set_bytes, serialized(set));

  expect_reads_as<cluster_version_t::v2_1>(set_bytes, set, fresh);
  expect_reads_as<cluster_version_t::v2_2>(set_bytes, set, fresh);
  expect_reads_as<cluster_version_t::v2_3>(set_bytes, set, fresh);
  // Here the target holds the newer timestamp and the bytes hold the smallest one. The bytes must
  // still win: reading replaces the value and does not join it.
  expect_reads_as<cluster_version_t::v2_1>(fresh_bytes, fresh, set);
}

TEST_F(ClusterRecordsTest, AuthRecordBytesAndReader) {
  auth_semilattice_metadata_t auth_record;
  const auth::user_t admin = user_with_password("secret");
  auth_record.users[auth::username_t("bob")] = at<std::optional<auth::user_t>>(-7, 0x31, std::nullopt);
  auth_record.users[auth::username_t("admin")] = at<std::optional<auth::user_t>>(9, 0x30, admin);
  // Users are written in name order, so admin comes before bob. A presence byte of 1 is followed
  // by the user and one of 0 by nothing, but both entries then carry their timestamp and
  // tiebreaker. A deleted user thus keeps the stamp a join needs, unlike a deleted database.
  const std::string bytes = byte(2) + byte(5) + "admin" + byte(1) + serialized(admin) + le64(9) +
                            uuid_bytes(uuid_of(0x30)) + byte(3) + "bob" + byte(0) + le64(static_cast<uint64_t>(-7)) +
                            uuid_bytes(uuid_of(0x31));
  EXPECT_EQ(bytes, serialized(auth_record));

  auth_semilattice_metadata_t other;
  other.users[auth::username_t("carol")] = at<std::optional<auth::user_t>>(1, 1, user_with_password(""));
  expect_reads_as<cluster_version_t::CLUSTER>(bytes, auth_record, other);
  // The record type has to be spelled out, since the bytes alone give the compiler nothing to
  // deduce it from.
  expect_every_prefix_fails<cluster_version_t::CLUSTER, auth_semilattice_metadata_t>(bytes);
}

TEST_F(ClusterRecordsTest, CutShortOrFailingStreams) {
  // For the 64 bytes of this record that means 64 cuts, from a missing count up to a missing live
  // byte of the second entry.
  expect_every_prefix_fails<cluster_version_t::v2_1, cluster_semilattice_metadata_t>(cluster_bytes);
  expect_every_prefix_fails<cluster_version_t::CLUSTER, cluster_semilattice_metadata_t>(cluster_bytes);
  expect_every_prefix_fails<cluster_version_t::v2_2, heartbeat_semilattice_metadata_t>(
      serialized(heartbeat(at<uint64_t>(3, 3, 3))));
}

TEST_F(ClusterRecordsTest, RefusedCountsAndFlagBytes) {
  const std::string id = uuid_bytes(uuid_of(0x01));
  // The largest 32-bit count is accepted as a number, so the reader goes on to the first entry and
  // only then meets the end of the stream. Counts and name lengths above 32 bits are refused as
  // soon as they are read: nothing follows them here, so a reader that went on would report
  // SOCK_EOF instead. The live byte may be 0 or 1 only.
  const struct {
    const char *what;
    std::string bytes;
    archive_result_t expected;
  } cluster_cases[] = {
      {"count above 32 bits", varint(1ULL << 32), archive_result_t::RANGE_ERROR},
      {"largest 32-bit count, no entries", varint(0xffffffffULL), archive_result_t::SOCK_EOF},
      {"live byte 2", byte(1) + id + byte(2), archive_result_t::RANGE_ERROR},
      {"name length above 32 bits", byte(1) + id + byte(1) + varint(1ULL << 32), archive_result_t::RANGE_ERROR},
  };
  for (const auto &c : cluster_cases) {
    SCOPED_TRACE(c.what);
    cluster_semilattice_metadata_t target;
    scripted_read_stream_t s6({c.bytes});
    EXPECT_EQ(c.expected, deserialize<cluster_version_t::v2_1>(&s6, &target));
    // The first read has used up its stream, so the second version needs a new one over the same
    // bytes.
    scripted_read_stream_t s8({c.bytes});
    EXPECT_EQ(c.expected, deserialize<cluster_version_t::CLUSTER>(&s8, &target));
  }

  // Both inputs end right after the bad value, so RANGE_ERROR shows that it was refused before
  // more input was asked for.
  const struct {
    const char *what;
    std::string bytes;
  } auth_cases[] = {
      {"count above 32 bits", varint(1ULL << 32)},
      {"presence byte 2", byte(1) + byte(5) + "admin" + byte(2)},
  };
  for (const auto &c : auth_cases) {
    SCOPED_TRACE(c.what);
    auth_semilattice_metadata_t target;
    scripted_read_stream_t s({c.bytes});
    EXPECT_EQ(archive_result_t::RANGE_ERROR, deserialize<cluster_version_t::CLUSTER>(&s, &target));
  }
}

TEST(ClusterRecordJoinTest, JoiningAValueWithItselfChangesNothing) {
  cluster_semilattice_metadata_t cluster;
  cluster.databases.databases[uuid_of(1)] = live_db("a", 10, 1);
  cluster.databases.databases[uuid_of(2)] = deleted_db();
  cluster_semilattice_metadata_t cluster_copy = cluster;
  // Each live entry meets itself with the same timestamp and the same tiebreaker, the full tie in
  // which neither side is newer.
  semilattice_join_databases(&cluster_copy, cluster);
  EXPECT_TRUE(cluster_copy == cluster);

  auth_semilattice_metadata_t auth_record;
  auth_record.users[auth::username_t("admin")] = at<std::optional<auth::user_t>>(5, 1, user_with_password("pw"));
  auth_record.users[auth::username_t("gone")] = at<std::optional<auth::user_t>>(6, 2, std::nullopt);
  auth_semilattice_metadata_t auth_copy = auth_record;
  semilattice_join_auth(&auth_copy, auth_record);
  EXPECT_TRUE(auth_copy == auth_record);

  const heartbeat_semilattice_metadata_t hb = heartbeat(at<uint64_t>(4, 4, 4000));
  heartbeat_semilattice_metadata_t hb_copy = hb;
  semilattice_join_heartbeat(&hb_copy, hb);
  EXPECT_TRUE(hb_copy == hb);
}

TEST(ClusterRecordJoinTest, DatabasesJoinTheSameWayInBothOrders) {
  cluster_semilattice_metadata_t a;
  cluster_semilattice_metadata_t b;
  // Deleted here, renamed later there.
  a.databases.databases[uuid_of(1)] = deleted_db();
  // The deletion on the other side has no timestamp, so even 200 cannot outrank it: a deleted
  // database stays deleted.
  b.databases.databases[uuid_of(1)] = live_db("renamed", 200, 2);
  // Renamed on both in the same second: the larger tiebreaker wins.
  a.databases.databases[uuid_of(2)] = live_db("x", 100, 1);
  b.databases.databases[uuid_of(2)] = live_db("y", 100, 2);
  // A later timestamp wins whatever the tiebreakers.
  a.databases.databases[uuid_of(3)] = live_db("later", 101, 1);
  b.databases.databases[uuid_of(3)] = live_db("earlier", 100, 9);
  // Known on one side only, live or deleted.
  a.databases.databases[uuid_of(4)] = deleted_db();
  b.databases.databases[uuid_of(5)] = live_db("z", 7, 7);

  // The result holds the ids of both sides, five in all, and each entry known to both is settled
  // on its own: id 2 comes from b and id 3 from a.
  cluster_semilattice_metadata_t expected;
  expected.databases.databases[uuid_of(1)] = deleted_db();
  expected.databases.databases[uuid_of(2)] = live_db("y", 100, 2);
  expected.databases.databases[uuid_of(3)] = live_db("later", 101, 1);
  expected.databases.databases[uuid_of(4)] = deleted_db();
  expected.databases.databases[uuid_of(5)] = live_db("z", 7, 7);

  expect_joins_to(a, b, expected);
}

TEST(ClusterRecordJoinTest, ANeverSetHeartbeatLosesToAnySetOne) {
  heartbeat_semilattice_metadata_t created;
  // A value given to the constructor, without a call of set, still counts as never set and must
  // lose like the default one.
  created.heartbeat_timeout_ms = versioned_t<uint64_t>(default_heartbeat_timeout_ms);
  heartbeat_semilattice_metadata_t set_now;
  set_now.heartbeat_timeout_ms.set(3000);
  const heartbeat_semilattice_metadata_t fresh_values[] = {heartbeat_semilattice_metadata_t(), created};
  // One above the smallest timestamp is the oldest stamp that counts as set, and even that has to
  // beat both fresh values.
  const heartbeat_semilattice_metadata_t set_values[] = {set_now, heartbeat(at<uint64_t>(never_set + 1, 0, 2000))};
  for (const auto &fresh : fresh_values) {
    for (const auto &set : set_values) {
      expect_joins_to(fresh, set, set);
    }
  }
}

TEST(ClusterRecordJoinTest, UserDeletionAgainstPasswordChangeGoesByTimestamp) {
  // Both users are built once and shared by the cases, since a second call would draw another salt
  // and compare unequal.
  const auth::user_t new_password = user_with_password("new");
  const auth::user_t carol = user_with_password("carol");
  // Unlike a database, a deleted user can come back. With the deletion at 300 and the password
  // change at 200 the user stays deleted; with 200 and 300 the later change restores it.
  const struct {
    int64_t deleted_at;
    int64_t password_changed_at;
    bool user_survives;
  } cases[] = {{300, 200, false}, {200, 300, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.deleted_at);
    auth_semilattice_metadata_t deleted;
    deleted.users[auth::username_t("alice")] = at<std::optional<auth::user_t>>(c.deleted_at, 1, std::nullopt);
    auth_semilattice_metadata_t changed;
    changed.users[auth::username_t("alice")] = at<std::optional<auth::user_t>>(c.password_changed_at, 2, new_password);
    // Carol is known on this side only and must come through the join in both cases, whatever
    // happens to alice.
    changed.users[auth::username_t("carol")] = at<std::optional<auth::user_t>>(1, 3, carol);

    auth_semilattice_metadata_t expected;
    expected.users[auth::username_t("alice")] =
        c.user_survives ? changed.users[auth::username_t("alice")] : deleted.users[auth::username_t("alice")];
    expected.users[auth::username_t("carol")] = changed.users[auth::username_t("carol")];

    const auth_semilattice_metadata_t deleted_then_changed = expect_joins_to(deleted, changed, expected);
    // The entry for alice is there either way, because a deletion keeps the name; only the
    // optional inside tells whether the user exists.
    EXPECT_EQ(c.user_survives, deleted_then_changed.users.at(auth::username_t("alice")).get_ref().has_value());
  }
}

TEST(DatabaseLookupTest, FindsTheOneLiveDatabaseOfTheName) {
  databases_semilattice_metadata_t databases;
  databases.databases[uuid_of(0x10)] = live_db("alpha", 1, 1);
  databases.databases[uuid_of(0x20)] = live_db("beta", 1, 2);
  databases.databases[uuid_of(0x30)] = live_db("beta", 1, 3);
  // Dropped databases that were called alpha and gamma.
  databases.databases[uuid_of(0x05)] = live_db("alpha", 1, 4);
  // The dropped entry stays in the map under its id. If the lookup counted such entries, alpha
  // would be ambiguous and gamma would be found.
  databases.databases[uuid_of(0x05)].mark_deleted();
  databases.databases[uuid_of(0x40)] = live_db("gamma", 1, 5);
  databases.databases[uuid_of(0x40)].mark_deleted();

  // Names are compared exactly, so Alpha does not match alpha. Two live databases called beta give
  // an error rather than an arbitrary pick.
  const struct {
    const char *name;
    bool found;
    const char *message;
  } cases[] = {
      {"alpha", true, ""},
      {"beta", false, "Database `beta` is ambiguous; there are multiple databases with that name."},
      {"gamma", false, "Database `gamma` does not exist."},
      {"Alpha", false, "Database `Alpha` does not exist."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uuid_u id = nil_uuid();
    // The error starts with a text and a state that no case expects, so a failed lookup must have
    // written both.
    admin_err_t error{"untouched", query_state_t::INDETERMINATE};
    const bool found = search_db_metadata_by_name(databases, name_string_t::guarantee_valid(c.name), &id, &error);
    EXPECT_EQ(c.found, found);
    if (c.found) {
      EXPECT_EQ(uuid_of(0x10), id);
    } else {
      EXPECT_EQ(c.message, error.msg);
      EXPECT_EQ(query_state_t::FAILED, error.query_state);
    }
  }
}

}  // namespace auth_metadata_test
}  // namespace

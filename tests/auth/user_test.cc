// User records: the constructors, permission resolution over the table, database and global scopes, the scope
// entries, the users-row merge of the password, equality, the archive form, and the administrative errors that
// the conversions raise.

#include "auth/user.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/admin_op_exc.hpp"
#include "auth/auth_test_util.hpp"
#include "base/archive/stl_types.hpp"
#include "base/archive/test_streams.hpp"
#include "query/datum_test_util.hpp"

namespace auth {
namespace {
namespace user_test {

using auth_test::bytes_of;
using auth_test::expect_admin_error;
using auth_test::hash_matches;
using auth_test::read_from;
using auth_test::same_bytes;
using test_support::parse_json;

const boost::tribool unset = boost::indeterminate;

uuid_u id(int last_byte) {
  uuid_u u = nil_uuid();
  u.data()[15] = static_cast<uint8_t>(last_byte);
  return u;
}

std::string bytes_of(const uuid_u &u) { return bytes_of(u.data(), uuid_u::static_size); }

TEST(UserTest, ConstructorsSetThePermissionsTheyName) {
  const password_t pw("pw", 1);
  const user_t admin(pw);
  EXPECT_TRUE(admin.get_password() == pw);
  EXPECT_TRUE(admin.get_global_permissions() == permissions_t(true, true, true, true));

  const user_t limited(pw, permissions_t(true, false, unset, false));
  EXPECT_TRUE(limited.get_global_permissions() == permissions_t(true, false, unset, false));
  EXPECT_TRUE(limited.has_read_permission(id(1), id(2)));
  EXPECT_FALSE(limited.has_write_permission(id(1), id(2)));
  EXPECT_FALSE(limited.has_config_permission());
  EXPECT_FALSE(limited.has_connect_permission());

  const user_t target;
  EXPECT_TRUE(target.get_global_permissions() == permissions_t(unset, unset, unset, unset));

  const user_t row(parse_json("{\"id\": \"bob\", \"password\": \"hunter2\"}"), nullptr);
  EXPECT_EQ(4096, row.get_password().get_iteration_count());
  EXPECT_TRUE(hash_matches(row.get_password(), "hunter2"));
  EXPECT_TRUE(row.get_global_permissions() == permissions_t(unset, unset, unset, unset));
  EXPECT_FALSE(row.has_read_permission(id(1), id(2)));

  const user_t no_password(parse_json("{\"id\": \"bob\", \"password\": false}"), nullptr);
  EXPECT_TRUE(no_password.get_password().is_empty());
}

TEST(UserTest, NarrowestScopeThatSetsAPermissionDecides) {
  struct case_t {
    boost::tribool global, database, table;
    bool expected;
  };
  const std::vector<case_t> cases = {
      {true, true, false, false},   {false, false, true, true},   {true, unset, false, false},
      {false, true, unset, true},   {true, false, unset, false},  {true, unset, unset, true},
      {false, unset, unset, false}, {unset, unset, unset, false}, {unset, unset, true, true},
  };
  const uuid_u db = id(1);
  const uuid_u table = id(2);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const case_t &c = cases[i];
    user_t u(password_t("", 1), permissions_t(c.global, c.global, c.global, unset));
    u.set_database_permissions(db, permissions_t(c.database, c.database, c.database));
    u.set_table_permissions(table, permissions_t(c.table, c.table, c.table));
    EXPECT_EQ(c.expected, u.has_read_permission(db, table));
    EXPECT_EQ(c.expected, u.has_write_permission(db, table));
    EXPECT_EQ(c.expected, u.has_config_permission(db, table));
    // Without the table the database entry, then the global set, decides.
    const bool without_table =
        boost::indeterminate(c.database) ? static_cast<bool>(c.global) : static_cast<bool>(c.database);
    EXPECT_EQ(without_table, u.has_config_permission(db));
    EXPECT_EQ(without_table, u.has_read_permission(db, id(3)));
    EXPECT_EQ(static_cast<bool>(c.global), u.has_config_permission());
    EXPECT_EQ(static_cast<bool>(c.global), u.has_read_permission(id(4), id(3)));
  }
}

TEST(UserTest, PermissionKindsAreResolvedSeparately) {
  user_t u(password_t("", 1), permissions_t(true, false, false, unset));
  u.set_database_permissions(id(1), permissions_t(unset, true, unset));
  u.set_table_permissions(id(2), permissions_t(false, unset, true));
  EXPECT_FALSE(u.has_read_permission(id(1), id(2)));
  EXPECT_TRUE(u.has_write_permission(id(1), id(2)));
  EXPECT_TRUE(u.has_config_permission(id(1), id(2)));
  EXPECT_FALSE(u.has_config_permission(id(1)));
  // The table entry is found by the table's id alone, whatever database is named with it.
  EXPECT_FALSE(u.has_read_permission(id(9), id(2)));
  EXPECT_TRUE(u.has_config_permission(id(9), id(2)));
}

TEST(UserTest, ConnectComesFromTheGlobalSetOnly) {
  EXPECT_TRUE(user_t(password_t("", 1), permissions_t(false, false, false, true)).has_connect_permission());
  EXPECT_FALSE(user_t(password_t("", 1), permissions_t(true, true, true, false)).has_connect_permission());
  EXPECT_FALSE(user_t(password_t("", 1), permissions_t(true, true, true, unset)).has_connect_permission());
  EXPECT_FALSE(user_t(password_t("", 1), permissions_t(true, true, true)).has_connect_permission());

  user_t u(password_t("", 1), permissions_t(unset, unset, unset, unset));
  u.set_global_permissions(unset, unset, unset, true);
  EXPECT_TRUE(u.has_connect_permission());
  u.get_global_permissions().set_connect(false);
  EXPECT_FALSE(u.has_connect_permission());
}

TEST(UserTest, ScopeEntriesAreRemovedByAnIndeterminateSet) {
  user_t u(password_t("", 1));
  const user_t fresh = u;
  const uuid_u db = id(1);

  u.set_database_permissions(db, permissions_t(false, unset, unset));
  EXPECT_TRUE(std::as_const(u).get_database_permissions(db) == permissions_t(false, unset, unset));
  EXPECT_FALSE(u == fresh);
  u.set_database_permissions(db, permissions_t(unset, unset, unset));
  EXPECT_TRUE(std::as_const(u).get_database_permissions(db) == permissions_t(unset, unset, unset));
  EXPECT_TRUE(u == fresh);

  u.set_table_permissions(id(2), permissions_t(true, true, unset));
  u.set_table_permissions(id(2), permissions_t(unset, true, unset));
  EXPECT_TRUE(std::as_const(u).get_table_permissions(id(2)) == permissions_t(unset, true, unset));
  u.set_table_permissions(id(2), permissions_t(unset, unset, unset));
  EXPECT_TRUE(u == fresh);

  // The read-only form leaves no entry behind; the writable form inserts one to edit in place.
  EXPECT_TRUE(std::as_const(u).get_table_permissions(id(3)) == permissions_t(unset, unset, unset));
  EXPECT_TRUE(u == fresh);
  permissions_t &entry = u.get_database_permissions(db);
  EXPECT_TRUE(entry == permissions_t(unset, unset, unset));
  entry.merge(parse_json("{\"read\": false}"));
  EXPECT_FALSE(u.has_read_permission(db, id(3)));
  // An entry made indeterminate in place stays, and behaves like a missing one.
  entry.merge(parse_json("{\"read\": null}"));
  EXPECT_TRUE(u.has_read_permission(db, id(3)));
  EXPECT_FALSE(u == fresh);
}

TEST(UserTest, UsersRowMergeSetsOnlyThePassword) {
  user_t with_password(password_t("old", 1), permissions_t(true, unset, false, true));
  with_password.set_database_permissions(id(1), permissions_t(false, unset, unset));
  const user_t before = with_password;

  // true keeps a password that is set.
  with_password.merge(parse_json("{\"id\": \"bob\", \"password\": true}"), nullptr);
  EXPECT_TRUE(with_password == before);

  with_password.merge(parse_json("{\"password\": \"new\", \"id\": \"bob\"}"), nullptr);
  EXPECT_EQ(4096, with_password.get_password().get_iteration_count());
  EXPECT_TRUE(hash_matches(with_password.get_password(), "new"));
  EXPECT_TRUE(with_password.get_global_permissions() == before.get_global_permissions());
  EXPECT_TRUE(with_password.get_database_permissions(id(1)) == permissions_t(false, unset, unset));

  with_password.merge(parse_json("{\"id\": \"bob\", \"password\": {\"password\": \"obj\", \"iterations\": 3}}"),
                      nullptr);
  EXPECT_EQ(3, with_password.get_password().get_iteration_count());
  EXPECT_TRUE(hash_matches(with_password.get_password(), "obj"));

  with_password.merge(parse_json("{\"id\": \"bob\", \"password\": false}"), nullptr);
  EXPECT_TRUE(with_password.get_password().is_empty());
  EXPECT_EQ(4096, with_password.get_password().get_iteration_count());
  EXPECT_TRUE(hash_matches(with_password.get_password(), ""));
  EXPECT_TRUE(with_password.get_global_permissions() == before.get_global_permissions());
}

TEST(UserTest, UsersRowMergeRefusesBadRowsAndKeepsThePassword) {
  struct case_t {
    std::string json;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {"[1]", "Expected an object, got [\n\t1\n]."},
      {"{\"password\": \"pw\"}", "Expected a field named `id`."},
      {"{\"id\": \"bob\"}", "Expected a field named `password`."},
      {"{\"id\": \"bob\", \"password\": \"pw\", \"zeta\": 1, \"alpha\": 2}", "Unexpected key(s) `alpha`, `zeta`."},
      {"{\"id\": \"bob\", \"password\": 5}", "Expected an object, string or boolean for `password`, got 5."},
      {"{\"id\": \"bob\", \"password\": null}", "Expected an object, string or boolean for `password`, got null."},
      {"{\"id\": \"bob\", \"password\": {\"password\": \"pw\", \"iterations\": 0}}",
       "Expected `iterations` to be an integer greater than zero, got 0."},
      {"{\"id\": \"bob\", \"password\": {\"password\": \"pw\"}}", "Expected a field named `iterations`."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.json);
    user_t u(password_t("keep", 1));
    const user_t before = u;
    expect_admin_error([&] { u.merge(parse_json(c.json), nullptr); }, c.message);
    EXPECT_TRUE(u == before);
    expect_admin_error([&] { user_t fresh(parse_json(c.json), nullptr); }, c.message);
  }

  // true cannot keep a password that was never set.
  const std::string keep_unset =
      "Expected an object or string to set the password, or `false` to keep it unset, got true.";
  user_t empty(password_t("", 1));
  expect_admin_error([&] { empty.merge(parse_json("{\"id\": \"bob\", \"password\": true}"), nullptr); }, keep_unset);
  expect_admin_error([] { user_t fresh(parse_json("{\"id\": \"bob\", \"password\": true}"), nullptr); }, keep_unset);
}

TEST(UserTest, EqualityComparesEveryPart) {
  const user_t base(password_t("pw", 1), permissions_t(true, unset, false, true));
  user_t other = base;
  EXPECT_TRUE(other == base);
  other.set_global_permissions(true, unset, false, false);
  EXPECT_FALSE(other == base);

  user_t db = base;
  db.set_database_permissions(id(1), permissions_t(true, unset, unset));
  user_t table = base;
  table.set_table_permissions(id(1), permissions_t(true, unset, unset));
  EXPECT_FALSE(db == base);
  EXPECT_FALSE(db == table);
  user_t db2 = base;
  db2.set_database_permissions(id(2), permissions_t(true, unset, unset));
  EXPECT_FALSE(db == db2);

  EXPECT_FALSE(user_t(password_t("pw", 1)) == user_t(password_t("pw", 1)));
}

// A user with two database entries (set in reverse order of their ids) and one table entry.
user_t sample_user() {
  user_t u(password_t("pw", 2), permissions_t(true, false, unset, true));
  u.set_database_permissions(id(0xb0), permissions_t(unset, true, unset));
  u.set_database_permissions(id(0x0a), permissions_t(false, unset, true));
  u.set_table_permissions(id(7), permissions_t(unset, unset, false));
  return u;
}

TEST(UserTest, ArchiveFormIsPasswordGlobalSetAndTheTwoMaps) {
  const user_t u = sample_user();
  const password_t &pw = u.get_password();
  const std::string expected =
      std::string("\x02\x00\x00\x00\x10", 5) + bytes_of(pw.get_salt().data(), 16) + "\x20" +
      bytes_of(pw.get_hash().data(), 32) + std::string("\x00", 1) + std::string("\x01\x00\x02\x01\x01", 5) + "\x02" +
      bytes_of(id(0x0a)) + std::string("\x00\x02\x01\x00", 4) + bytes_of(id(0xb0)) +
      std::string("\x02\x01\x02\x00", 4) + "\x01" + bytes_of(id(7)) + std::string("\x02\x02\x00\x00", 4);
  EXPECT_TRUE(same_bytes(archive_test::serialized(u), expected));

  user_t back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(expected, &back));
  EXPECT_TRUE(back == u);

  EXPECT_TRUE(same_bytes(archive_test::serialized(user_t(password_t("", 1))).substr(55),
                         std::string("\x01\x01\x01\x01\x01\x00\x00", 7)));
}

TEST(UserTest, ReaderStopsAtTheFirstFailure) {
  const std::string bytes = archive_test::serialized(sample_user());
  for (size_t n = 0; n < bytes.size(); ++n) {
    user_t u;
    EXPECT_EQ(archive_result_t::SOCK_EOF, read_from(bytes.substr(0, n), &u)) << n;
  }

  const std::string head = bytes.substr(0, 55 + 5);
  struct case_t {
    std::string name;
    std::string bytes;
    archive_result_t result;
  };
  const std::vector<case_t> cases = {
      {"database count above 32 bits", head + "\x80\x80\x80\x80\x10", archive_result_t::RANGE_ERROR},
      {"table count above 32 bits", head + std::string("\x00", 1) + "\xff\xff\xff\xff\x7f",
       archive_result_t::RANGE_ERROR},
      {"database entry tribool 3", head + "\x01" + bytes_of(id(1)) + std::string("\x03\x00\x00\x00", 4),
       archive_result_t::RANGE_ERROR},
      {"database entry presence byte 2", head + "\x01" + bytes_of(id(1)) + std::string("\x00\x00\x00\x02", 4),
       archive_result_t::RANGE_ERROR},
  };
  for (const case_t &c : cases) {
    user_t u;
    EXPECT_EQ(c.result, read_from(c.bytes, &u)) << c.name;
  }

  archive_test::failing_read_stream_t failing(bytes.substr(0, 70));
  user_t u;
  EXPECT_EQ(archive_result_t::SOCK_ERROR, deserialize<cluster_version_t::CLUSTER>(&failing, &u));
}

TEST(UserTest, RepeatedMapKeyKeepsItsFirstEntry) {
  const std::string head = archive_test::serialized(user_t(password_t("", 1))).substr(0, 55 + 5);
  const std::string bytes = head + "\x02" + bytes_of(id(1)) + std::string("\x01\x02\x02\x00", 4) + bytes_of(id(1)) +
                            std::string("\x00\x00\x00\x00", 4) + std::string("\x00", 1);
  user_t u;
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(bytes, &u));
  EXPECT_TRUE(u.get_database_permissions(id(1)) == permissions_t(true, unset, unset));
}

TEST(UserTest, DeletedAndPresentUsersReadBackAsOptionalRecords) {
  const std::optional<user_t> present = sample_user();
  const std::optional<user_t> deleted;
  std::optional<user_t> back;
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(archive_test::serialized(present), &back));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == *present);
  ASSERT_EQ(archive_result_t::SUCCESS, read_from(archive_test::serialized(deleted), &back));
  EXPECT_FALSE(back.has_value());
}

TEST(AdminOpExcTest, ConvertsToAndFromAdminErr) {
  for (const query_state_t state : {query_state_t::FAILED, query_state_t::INDETERMINATE}) {
    const admin_err_t err{"Lost contact with the server.", state};
    const admin_op_exc_t exc(err);
    EXPECT_STREQ("Lost contact with the server.", exc.what());
    EXPECT_EQ(state, exc.get_query_state());
    const admin_op_exc_t copy = exc;
    const admin_err_t back = copy;
    EXPECT_EQ(err.msg, back.msg);
    EXPECT_EQ(state, back.query_state);
  }
  EXPECT_EQ(0, static_cast<int>(query_state_t::FAILED));
  EXPECT_EQ(1, static_cast<int>(query_state_t::INDETERMINATE));

  // A conversion error reaches a catch of std::runtime_error and reports into an admin_err_t.
  admin_err_t reported{"", query_state_t::INDETERMINATE};
  try {
    user_t u(parse_json("{\"id\": 1}"), nullptr);
  } catch (const admin_op_exc_t &e) {
    reported = e;
  }
  EXPECT_EQ("Expected a field named `password`.", reported.msg);
  EXPECT_EQ(query_state_t::FAILED, reported.query_state);
}

}  // namespace user_test
}  // namespace
}  // namespace auth

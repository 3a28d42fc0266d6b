// The permission checks of user contexts: the resolution from table to database to global scope, the write check's
// two permissions, the config checks of every scope, connect, the read-only flag, missing and deleted users,
// explicit permission sets, the absent source, and the texts of the refusals.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/auth_watchable_source.hpp"
#include "auth/login_fixture.hpp"
#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"

namespace auth {
namespace {
namespace permission_checks_test {

// Builds users with chosen permissions, asks a user context for one permission at a time and
// compares the text of the refusal, which is empty when the check passes. A context made from a
// name looks its user up through the source at every check, so tests can change the fixture
// between two checks of the same context. A context made from a permission set carries its own
// answer and needs no users. An unset permission at the table or the database passes the question
// on to the next wider scope, and at the global scope it counts as a refusal.
const boost::tribool unset = boost::indeterminate;

// Ids differ in their last byte only, so the argument has to lie between 0 and 255 to stay
// distinct.
uuid_u id(int last_byte) {
  uuid_u u = nil_uuid();
  u.data()[15] = static_cast<uint8_t>(last_byte);
  return u;
}

// Databases and tables get different numbers, so a check that looked up one kind of id among the
// other would find no entry.
const uuid_u db = id(1);
const uuid_u other_db = id(2);
const uuid_u table = id(10);
const uuid_u other_table = id(11);

// Lets user contexts see the fixture's users through the interface that the permission checks
// take. It keeps no copy, so a change made in the fixture shows at the next check.
class users_source_t : public auth_watchable_source_t {
 public:
  explicit users_source_t(auth_test::login_fixture_t *users) : users_(users) {}
  std::unique_ptr<watchable_t<auth_semilattice_metadata_t>> get_auth_watchable() const override {
    // The caller owns the watchable it receives, so it gets a clone and the fixture keeps its own.
    return users_->watchable()->clone();
  }

 private:
  // Not owned: the fixture has to outlive this source.
  auth_test::login_fixture_t *users_;
};

// The refusal's text, or the empty text when the check passes.
std::string refusal(const std::function<void()> &check) {
  try {
    // Only permission errors become text; another exception type leaves the function and fails the
    // test.
    check();
    return "";
  } catch (const permission_error_t &e) {
    return e.what();
  }
}

// The text expected for a context made from a name. It is the same for a missing user as for one
// that lacks the permission.
std::string user_refusal(const std::string &user, const std::string &permission) {
  return "User `" + user + "` does not have the required `" + permission + "` permission.";
}

// The text expected for a context made from a permission set, which has no user to name.
std::string internal_refusal(const std::string &permission) {
  return "Internal permission error, required `" + permission + "` permission.";
}

class PermissionChecksTest : public ::testing::Test {
 protected:
  // Sets the user's permissions of one kind: table and database entries (none when nullopt) and the global value;
  // the other kinds are true everywhere.
  void set_scopes(const std::string &name, int kind, std::optional<boost::tribool> at_table,
                  std::optional<boost::tribool> at_database, boost::tribool global) {
    // The kind is an index into read, write and config. For kind 1 and false this gives true,
    // false, true, so a refusal can only come from the kind under test.
    auto with = [&](boost::tribool value) {
      std::array<boost::tribool, 3> v = {true, true, true};
      v[kind] = value;
      return v;
    };
    const auto g = with(global);
    user_t user(password_t("pw", 1), permissions_t(g[0], g[1], g[2], true));
    // No entry and an entry with an unset value are different inputs that must lead to the same
    // result, so the helper can make both.
    if (at_database.has_value()) {
      const auto d = with(*at_database);
      user.set_database_permissions(db, permissions_t(d[0], d[1], d[2]));
    }
    if (at_table.has_value()) {
      const auto t = with(*at_table);
      user.set_table_permissions(table, permissions_t(t[0], t[1], t[2]));
    }
    // This replaces the whole user, so entries from the previous case do not linger.
    users.set_user(name, user);
  }

  auth_test::login_fixture_t users;
  // Declared after users, whose address it takes, so it is also destroyed first.
  users_source_t source{&users};
};

TEST_F(PermissionChecksTest, TheNarrowestScopeThatSetsThePermissionDecides) {
  struct scope_case_t {
    std::optional<boost::tribool> at_table;
    std::optional<boost::tribool> at_database;
    boost::tribool global;
    bool granted;
  };
  // In the first row the table says no and wins over two wider grants; in the second it says yes
  // against two refusals. With the table unset or without an entry the database decides, and after
  // it the global value. If no scope sets the permission, the answer is no.
  const std::vector<scope_case_t> cases = {
      {false, true, true, false},          {true, false, false, true},
      {unset, false, true, false},         {unset, true, false, true},
      {std::nullopt, false, true, false},  {std::nullopt, true, false, true},
      {unset, unset, true, true},          {unset, unset, false, false},
      {std::nullopt, unset, unset, false}, {std::nullopt, std::nullopt, true, true},
  };
  // The order has to match the index used in set_scopes and the branches below.
  const char *names[3] = {"read", "write", "config"};
  for (int kind = 0; kind < 3; ++kind) {
    for (const scope_case_t &c : cases) {
      // The numbers in the trace are those of the tribool: 0 for false, 1 for true and 2 for
      // unset, with a dash for no entry.
      SCOPED_TRACE(std::string(names[kind]) + " table " + (c.at_table ? std::to_string(int(c.at_table->value)) : "-") +
                   " database " + (c.at_database ? std::to_string(int(c.at_database->value)) : "-") + " global " +
                   std::to_string(int(c.global.value)));
      set_scopes("bob", kind, c.at_table, c.at_database, c.global);
      const user_context_t bob(username_t("bob"), false);
      const std::string expected = c.granted ? "" : user_refusal("bob", names[kind]);
      // The lambda refers to bob and the source by reference, so it must run within this round of
      // the loop.
      std::function<void()> check;
      if (kind == 0)
        check = [&] { bob.require_read_permission(&source, db, table); };
      else if (kind == 1)
        check = [&] { bob.require_write_permission(&source, db, table); };
      else
        check = [&] { bob.require_config_permission(&source, db, table); };
      EXPECT_EQ(expected, refusal(check));

      // A table entry that decides is found by the table's id alone, whatever database is named; another table of
      // the database skips the table step.
      if (kind == 0) {
        // An unset table entry is left out because it decides nothing. With table unset, database
        // true and global false, asking under other_db would skip the database entry and be
        // refused.
        if (c.at_table.has_value() && !boost::indeterminate(*c.at_table)) {
          EXPECT_EQ(expected, refusal([&] { bob.require_read_permission(&source, other_db, table); }));
        }
        const bool database_decides = c.at_database.has_value() && !boost::indeterminate(*c.at_database);
        // The other table has no entry, so the database value counts if it is set and the global
        // one otherwise. In the first row this turns a refusal at the table into a grant here. An
        // unset global value converts to false.
        const bool at_other_table = database_decides ? static_cast<bool>(*c.at_database) : static_cast<bool>(c.global);
        EXPECT_EQ(at_other_table ? "" : user_refusal("bob", "read"),
                  refusal([&] { bob.require_read_permission(&source, db, other_table); }));
      }
    }
  }
}

TEST_F(PermissionChecksTest, WriteNeedsReadToo) {
  // Everything but read is granted, yet the refusal names write: it tells which check failed, not
  // which half of it was missing.
  users.set_user("writer", user_t(password_t("pw", 1), permissions_t(false, true, true, true)));
  const user_context_t writer(username_t("writer"), false);
  EXPECT_EQ(user_refusal("writer", "write"), refusal([&] { writer.require_write_permission(&source, db, table); }));

  // Read granted at the table, write at the database.
  user_t split(password_t("pw", 1), permissions_t(false, false, false, false));
  // The two halves of a write are resolved separately, each from the narrowest scope that sets it.
  split.set_table_permissions(table, permissions_t(true, unset, unset));
  split.set_database_permissions(db, permissions_t(unset, true, unset));
  users.set_user("split", split);
  const user_context_t split_context(username_t("split"), false);
  EXPECT_EQ("", refusal([&] { split_context.require_write_permission(&source, db, table); }));
  // At the other table the database still grants write, but read falls through to the global
  // false.
  EXPECT_EQ(user_refusal("split", "write"),
            refusal([&] { split_context.require_write_permission(&source, db, other_table); }));
}

TEST_F(PermissionChecksTest, ConfigOfADatabaseAndItsTablesNeedsEveryOne) {
  // The global config is false, so each grant below has to come from the database entry.
  user_t user(password_t("pw", 1), permissions_t(true, true, false, false));
  user.set_database_permissions(db, permissions_t(unset, unset, true));
  user.set_table_permissions(other_table, permissions_t(unset, unset, false));
  users.set_user("bob", user);
  const user_context_t bob(username_t("bob"), false);

  EXPECT_EQ(user_refusal("bob", "config"), refusal([&] { bob.require_config_permission(&source); }));
  EXPECT_EQ("", refusal([&] { bob.require_config_permission(&source, db); }));
  // This database has no entry, so the global value decides.
  EXPECT_EQ(user_refusal("bob", "config"), refusal([&] { bob.require_config_permission(&source, other_db); }));
  EXPECT_EQ("", refusal([&] { bob.require_config_permission(&source, db, table); }));
  EXPECT_EQ(user_refusal("bob", "config"), refusal([&] { bob.require_config_permission(&source, db, other_table); }));

  // With no tables to look at, the database alone decides.
  EXPECT_EQ("", refusal([&] { bob.require_config_permission(&source, db, std::set<uuid_u>{}); }));
  EXPECT_EQ("", refusal([&] { bob.require_config_permission(&source, db, std::set<uuid_u>{table}); }));
  // One refused table is enough to refuse the whole set, although the first one takes its grant
  // from the database.
  EXPECT_EQ(user_refusal("bob", "config"), refusal([&] {
              bob.require_config_permission(&source, db, std::set<uuid_u>{table, other_table});
            }));
  // The database itself must allow it, even when each table does.
  user.set_table_permissions(table, permissions_t(unset, unset, true));
  user.set_database_permissions(other_db, permissions_t(unset, unset, false));
  // The user here is a local object, so its new entries count only once it is stored again.
  users.set_user("bob", user);
  EXPECT_EQ(user_refusal("bob", "config"),
            refusal([&] { bob.require_config_permission(&source, other_db, std::set<uuid_u>{table}); }));
  // The table set is empty, so only the refusal at the database can be the cause.
  EXPECT_EQ(user_refusal("bob", "config"),
            refusal([&] { bob.require_config_permission(&source, other_db, std::set<uuid_u>{}); }));
}

TEST_F(PermissionChecksTest, ConnectIsGrantedOnlyByAGlobalTrue) {
  // Connect is asked without a database or table, so there is no other scope to settle an unset
  // value and it is refused.
  const std::vector<std::pair<boost::tribool, bool>> cases = {{true, true}, {false, false}, {unset, false}};
  for (const auto &[connect, granted] : cases) {
    users.set_user("bob", user_t(password_t("pw", 1), permissions_t(true, true, true, connect)));
    const user_context_t bob(username_t("bob"), false);
    EXPECT_EQ(granted ? "" : user_refusal("bob", "connect"), refusal([&] { bob.require_connect_permission(&source); }))
        << int(connect.value);
  }
}

TEST_F(PermissionChecksTest, ReadOnlyRefusesWritesAndConfigOfEveryNamedUser) {
  // These users get every global permission, so their refused writes and config changes can only
  // come from the read-only flag.
  users.set_password("admin", "pw");
  users.set_password("bob", "pw");
  for (const std::string name : {"admin", "bob", "nobody"}) {
    SCOPED_TRACE(name);
    const user_context_t context(username_t(name), true);
    // The missing user is refused reading and connecting too, which the flag alone leaves open to
    // the others.
    const bool exists = name != "nobody";
    EXPECT_EQ(exists ? "" : user_refusal(name, "read"),
              refusal([&] { context.require_read_permission(&source, db, table); }));
    EXPECT_EQ(exists ? "" : user_refusal(name, "connect"),
              refusal([&] { context.require_connect_permission(&source); }));
    EXPECT_EQ(user_refusal(name, "write"), refusal([&] { context.require_write_permission(&source, db, table); }));
    EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(&source); }));
    EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(&source, db); }));
    EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(&source, db, table); }));
    // The empty table set is refused as well: the flag counts even when there is no table to
    // check.
    EXPECT_EQ(user_refusal(name, "config"),
              refusal([&] { context.require_config_permission(&source, db, std::set<uuid_u>{}); }));
  }
}

TEST_F(PermissionChecksTest, MissingAndDeletedUsersAreRefused) {
  users.set_password("deleted", "pw");
  // The name stays in the map with an empty record, which the checks must treat like no user at
  // all.
  users.delete_user("deleted");
  for (const std::string name : {"nobody", "deleted", "Admin"}) {
    const user_context_t context(username_t(name), false);
    EXPECT_EQ(user_refusal(name, "read"), refusal([&] { context.require_read_permission(&source, db, table); }));
    EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(&source); }));
  }
  // The user's current record decides at every check.
  const user_context_t later(username_t("later"), false);
  EXPECT_NE("", refusal([&] { later.require_config_permission(&source); }));
  // The context was made before its user existed and passes as soon as there is one, since it
  // holds the name and not a record.
  users.set_password("later", "pw");
  EXPECT_EQ("", refusal([&] { later.require_config_permission(&source); }));
}

TEST_F(PermissionChecksTest, ExplicitSetsUseTheirGlobalFieldsAlone) {
  // The fourth permission, connect, is not given here, and the check below treats it as refused.
  const user_context_t reader(permissions_t(true, false, false));
  EXPECT_EQ("", refusal([&] { reader.require_read_permission(&source, db, table); }));
  EXPECT_EQ(internal_refusal("write"), refusal([&] { reader.require_write_permission(&source, db, table); }));
  EXPECT_EQ(internal_refusal("config"), refusal([&] { reader.require_config_permission(&source, db); }));
  EXPECT_EQ(internal_refusal("connect"), refusal([&] { reader.require_connect_permission(&source); }));

  // Write depends on read for an explicit set too, while connect stands on its own.
  const user_context_t writer_without_read(permissions_t(false, true, true, true));
  EXPECT_EQ(internal_refusal("write"),
            refusal([&] { writer_without_read.require_write_permission(&source, db, table); }));
  EXPECT_EQ("", refusal([&] { writer_without_read.require_connect_permission(&source); }));

  const user_context_t everything(permissions_t(true, true, true, true));
  EXPECT_EQ("", refusal([&] { everything.require_write_permission(&source, db, table); }));
  EXPECT_EQ("", refusal([&] { everything.require_config_permission(&source); }));
  EXPECT_EQ("", refusal([&] { everything.require_config_permission(&source, db, std::set<uuid_u>{table}); }));

  // An explicit set has no wider scope to ask, so an unset read is a refusal.
  const user_context_t unset_read(permissions_t(unset, true, true, true));
  EXPECT_EQ(internal_refusal("read"), refusal([&] { unset_read.require_read_permission(&source, db, table); }));
}

// Without the users to look in, a named user is refused every check, the administrator too; an explicit set is
// judged on its own, as it is with a source.
TEST_F(PermissionChecksTest, WithoutASourceNamedUsersAreRefused) {
  for (const char *name : {"admin", "bob", "nobody"}) {
    SCOPED_TRACE(name);
    // The flag makes no difference here: without a source the refusal and its text are the same
    // for both values.
    for (bool read_only : {false, true}) {
      const user_context_t context(username_t(name), read_only);
      EXPECT_EQ(user_refusal(name, "read"), refusal([&] { context.require_read_permission(nullptr, db, table); }));
      EXPECT_EQ(user_refusal(name, "write"), refusal([&] { context.require_write_permission(nullptr, db, table); }));
      EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(nullptr); }));
      EXPECT_EQ(user_refusal(name, "config"), refusal([&] { context.require_config_permission(nullptr, db); }));
      EXPECT_EQ(user_refusal(name, "config"),
                refusal([&] { context.require_config_permission(nullptr, db, table); }));
      EXPECT_EQ(user_refusal(name, "config"),
                refusal([&] { context.require_config_permission(nullptr, db, std::set<uuid_u>{table}); }));
      EXPECT_EQ(user_refusal(name, "connect"), refusal([&] { context.require_connect_permission(nullptr); }));
    }
  }
  // A default constructed context grants nothing and gets the internal text, as it carries no user
  // name.
  const user_context_t nothing;
  EXPECT_EQ(internal_refusal("read"), refusal([&] { nothing.require_read_permission(nullptr, db, table); }));
  EXPECT_EQ(internal_refusal("config"), refusal([&] { nothing.require_config_permission(nullptr); }));
  const user_context_t everything(permissions_t(true, true, true, true));
  // The four checks share one step because the first refusal would end it and its text would show
  // in the comparison.
  EXPECT_EQ("", refusal([&] {
              everything.require_read_permission(nullptr, db, table);
              everything.require_write_permission(nullptr, db, table);
              everything.require_config_permission(nullptr, db, std::set<uuid_u>{table});
              everything.require_connect_permission(nullptr);
            }));
}

}  // namespace permission_checks_test
}  // namespace
}  // namespace auth

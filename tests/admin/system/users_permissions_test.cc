// The users and permissions tables through queries: users created, changed and deleted, the administrator kept;
// permission rows written and cleared at each scope, keys and fields checked against what exists, with the exact
// refusals; and what a user created and granted this way may then do, checked as every operation checks it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/datum_adapter/datum_adapter.hpp"
#include "admin/system/permissions_artificial_table_backend.hpp"
#include "admin/system/system_db_fixture.hpp"
#include "admin/system/users_artificial_table_backend.hpp"
#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"

namespace system_db_test {
namespace {
namespace users_permissions_test {

using test_support::start_query;

const std::string inserted = R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js";
const std::string replaced = R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js";
const std::string deleted = R"js({"deleted":1,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js";
const std::string unchanged = R"js({"deleted":0,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":1})js";

std::string insert(const char *table, const std::string &row) {
  return start_query("[56, [" + system_table(table) + ", " + row + "]]");
}
std::string insert_conflict(const char *table, const std::string &row, const char *conflict) {
  return start_query("[56, [" + system_table(table) + ", " + row + R"js(], {"conflict": ")js" + conflict + "\"}]");
}
// Deletes the row of the key.
std::string remove(const char *table, const std::string &key) {
  return start_query("[54, [[16, [" + system_table(table) + ", " + key + "]]]]");
}
std::string get(const char *table, const std::string &key) {
  return start_query("[16, [" + system_table(table) + ", " + key + "]]");
}
std::string all(const char *table, const char *format = nullptr) {
  return start_query("[41, [" + system_table(table, format) + R"js(], {"index": "id"}])js");
}
std::string text(const std::string &s) { return test_support::to_json(ql::datum_t(s)); }

TEST(UsersTableTest, UsersCreatedChangedAndDeleted) {
  with_system_db([](system_db_t *db) {
    db->expect_answers({
        {all("users"), sequence(R"js([{"id":"admin","password":false}])js")},
        {insert("users", R"js({"id": "bob", "password": false})js"), atom(inserted)},
        {insert("users", R"js({"id": "carol", "password": "secret"})js"), atom(inserted)},
        {all("users"), sequence(R"js([{"id":"admin","password":false},{"id":"bob","password":false},)js"
                                R"js({"id":"carol","password":true}])js")},
        // A password is set through a replacement of the row, the administrator's too.
        {insert_conflict("users", R"js({"id": "bob", "password": "other"})js", "replace"), atom(replaced)},
        {insert_conflict("users", R"js({"id": "admin", "password": "changed"})js", "update"), atom(replaced)},
        {get("users", R"js("bob")js"), atom(R"js({"id":"bob","password":true})js")},
        {get("users", R"js("admin")js"), atom(R"js({"id":"admin","password":true})js")},
        {remove("users", R"js("carol")js"), atom(deleted)},
        {get("users", R"js("carol")js"), atom("null")},
        // A deleted user can be created again.
        {insert("users", R"js({"id": "carol", "password": false})js"), atom(inserted)},
    });
    // The password record is kept in the users metadata, never shown.
    const auto &users = db->auth->value.users;
    ASSERT_EQ(1u, users.count(auth::username_t("bob")));
    EXPECT_FALSE(users.at(auth::username_t("bob")).get_ref()->get_password().is_empty());
  });
}

TEST(UsersTableTest, RefusedWrites) {
  with_system_db([](system_db_t *db) {
    const auth_semilattice_metadata_t before = db->auth->value;
    db->expect_answers({
        {remove("users", R"js("admin")js"), atom(one_error("The user `admin` can't be deleted."))},
        // Deleting a user never created, or twice, finds nobody; a numeric key finds no row.
        {get("users", "5"), atom("null")},
        {insert("users", R"js({"id": 5, "password": false})js"),
         atom(one_error("Expected a username as the primary key, got 5."))},
        {insert("users", R"js({"id": "bob"})js"), atom(one_error("Expected a field named `password`."))},
        {insert("users", R"js({"id": "bob", "password": false, "extra": 1})js"),
         atom(one_error("Unexpected key(s) `extra`."))},
        // An empty name is no user name: the row fails, the server goes on.
        {insert("users", R"js({"id": "", "password": false})js"), atom(one_error("Empty username"))},
        {insert("permissions", R"js({"id": [2, [""]], "permissions": {}})js"), atom(one_error("Empty username"))},
    });
    EXPECT_EQ(before, db->auth->value);
    // A key made by the server is no user name; the message shows the key made.
    const answer_t generated = db->ask("admin", insert("users", R"js({"password": false})js"));
    EXPECT_NE(std::string::npos, generated.data.find("Expected a username as the primary key, got \\\""))
        << generated.data;
    db->expect_answers({
        {insert("users", R"js({"id": "bob", "password": false})js"), atom(inserted)},
        {remove("users", R"js("bob")js"), atom(deleted)},
    });
    // A user deleted, or never created, is not found; a delete of a missing row never reaches the backend, so the
    // backend is asked directly.
    auth::users_artificial_table_backend_t users(db->auth, db->cluster);
    for (const char *name : {"bob", "nobody"}) {
      SCOPED_TRACE(name);
      ql::datum_t absent;
      admin_err_t error;
      EXPECT_FALSE(users.write_row(ql::datum_t(datum_string_t(name)), false, &absent, nullptr, &error));
      EXPECT_EQ(std::string("User `") + name + "` not found.", error.msg);
    }
  });
}

// A user "bob", a database "test" with the table "t", a database "other" with the table "elsewhere".
struct permissions_world_t {
  explicit permissions_world_t(system_db_t *db) : db(db) {
    test = db->add_database("test");
    other = db->add_database("other");
    t = generate_uuid();
    elsewhere = generate_uuid();
    db->tables.add(t, lookup_test::basic("t", test));
    db->tables.add(elsewhere, lookup_test::basic("elsewhere", other));
    EXPECT_EQ(atom(inserted).data, db->ask("admin", insert("users", R"js({"id": "bob", "password": false})js")).data);
  }
  // The keys as terms.
  std::string db_key() const { return R"js([2, ["bob", ")js" + uuid_to_str(test) + R"js("]])js"; }
  std::string table_key(const uuid_u &database, const uuid_u &table) const {
    return R"js([2, ["bob", ")js" + uuid_to_str(database) + R"js(", ")js" + uuid_to_str(table) + R"js("]])js";
  }

  system_db_t *db;
  uuid_u test, other, t, elsewhere;
};

TEST(PermissionsTableTest, RowsAtEachScope) {
  with_system_db([](system_db_t *db) {
    permissions_world_t w(db);
    const std::string test_id = text(uuid_to_str(w.test)), t_id = text(uuid_to_str(w.t));
    db->expect_answers({
        {insert("permissions", R"js({"id": [2, ["bob"]], "permissions": {"read": true}})js"), atom(inserted)},
        {insert("permissions", R"js({"id": )js" + w.db_key() + R"js(, "permissions": {"write": false}})js"),
         atom(inserted)},
        // The database and table fields may be given; they must match the key.
        {insert("permissions", R"js({"id": )js" + w.table_key(w.test, w.t) +
                                   R"js(, "database": "test", "table": "t", "permissions": {"config": true}})js"),
         atom(inserted)},
        {all("permissions"),
         sequence(R"js([{"id":["admin"],"permissions":{"config":true,"connect":true,"read":true,"write":true}},)js"
                  R"js({"id":["bob"],"permissions":{"read":true}},)js"
                  R"js({"database":"test","id":["bob",)js" +
                  test_id +
                  R"js(],"permissions":{"write":false}},)js"
                  R"js({"database":"test","id":["bob",)js" +
                  test_id + "," + t_id + R"js(],"permissions":{"config":true},"table":"t"}])js")},
        // The UUID form names them by id.
        {get("permissions", w.table_key(w.test, w.t)),
         atom(R"js({"database":"test","id":["bob",)js" + test_id + "," + t_id +
              R"js(],"permissions":{"config":true},"table":"t"})js")},
        {start_query("[16, [" + system_table("permissions", "uuid") + ", " + w.db_key() + "]]"),
         atom(R"js({"database":)js" + test_id + R"js(,"id":["bob",)js" + test_id +
              R"js(],"permissions":{"write":false}})js")},
        // A set that says nothing any more is no row: the write answers as a delete.
        {insert_conflict("permissions", R"js({"id": [2, ["bob"]], "permissions": {"read": null}})js", "update"),
         atom(deleted)},
        {get("permissions", R"js([2, ["bob"]])js"), atom("null")},
        // Deleting a row that does not exist changes nothing.
        {remove("permissions", w.db_key()), atom(deleted)},
        {remove("permissions", w.db_key()), atom(R"js({"deleted":0,"errors":0,"inserted":0,"replaced":0,)js"
                                                 R"js("skipped":1,"unchanged":0})js")},
    });
  });
}

TEST(PermissionsTableTest, DeletedDatabaseIsShownByPlaceholder) {
  with_system_db([](system_db_t *db) {
    permissions_world_t w(db);
    db->expect_answers(
        {{insert("permissions", R"js({"id": )js" + w.db_key() + R"js(, "permissions": {"read": true}})js"),
          atom(inserted)}});
    db->delete_database(w.test);
    for (const char *format : {"name", "uuid"}) {
      SCOPED_TRACE(format);
      const answer_t rows = db->ask("admin", all("permissions", format));
      EXPECT_NE(std::string::npos, rows.data.find(R"js({"database":"__deleted_database__","id":["bob",)js"))
          << rows.data;
    }
  });
}

TEST(PermissionsTableTest, RefusedWrites) {
  with_system_db([](system_db_t *db) {
    permissions_world_t w(db);
    const std::string missing_db = uuid_to_str(generate_uuid());
    struct case_t {
      std::string row;
      std::string message;
    };
    const std::vector<case_t> cases = {
        {R"js({"id": [2, []], "permissions": {}})js",
         "Expected an array of one to three items in the primary key, got []."},
        {R"js({"id": 5, "permissions": {}})js", "Expected an array of one to three items in the primary key, got 5."},
        {R"js({"id": [2, [5]], "permissions": {}})js", "Expected a string as the username, got 5."},
        {R"js({"id": [2, ["bob", "x"]], "permissions": {}})js", "Expected a UUID as the database, got \"x\"."},
        {R"js({"id": [2, ["bob", ")js" + missing_db + R"js("]], "permissions": {}})js",
         "No database with UUID `" + missing_db + "` exists."},
        {R"js({"id": [2, ["bob", ")js" + uuid_to_str(w.test) + R"js(", 7]], "permissions": {}})js",
         "Expected a UUID as the table, got 7."},
        // The table is in another database than the key's.
        {R"js({"id": )js" + w.table_key(w.test, w.elsewhere) + R"js(, "permissions": {}})js",
         "No table with UUID `" + uuid_to_str(w.elsewhere) + "` exists."},
        {R"js({"id": [2, ["nobody"]], "permissions": {}})js", "No user named `nobody`."},
        {R"js({"id": [2, ["admin"]], "permissions": {"read": false}})js",
         "The permissions of the user `admin` can't be modified."},
        {R"js({"id": )js" + w.db_key() + R"js(, "database": "other", "permissions": {}})js",
         "The key `database` does not match the primary key."},
        {R"js({"id": )js" + w.db_key() + R"js(, "database": "bad-name", "permissions": {}})js",
         "\"bad-name\" is not a valid database name; Use A-Za-z0-9_ only"},
        {R"js({"id": )js" + w.table_key(w.test, w.t) + R"js(, "table": "nosuch", "permissions": {}})js",
         "The key `table` does not match the primary key."},
        {R"js({"id": [2, ["bob"]]})js", "Expected a field `permissions`."},
        // Connect exists at the global scope alone.
        {R"js({"id": )js" + w.db_key() + R"js(, "permissions": {"connect": true}})js",
         "The `connect` permission is only valid at the global scope."},
        // A global row has no database or table field; a database row has no table field.
        {R"js({"id": [2, ["bob"]], "database": "test", "permissions": {}})js", "Unexpected key(s) `database`."},
        {R"js({"id": )js" + w.db_key() + R"js(, "table": "t", "zz": 1, "permissions": {}})js",
         "Unexpected key(s) `table`, `zz`."},
    };
    const auth_semilattice_metadata_t before = db->auth->value;
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.row);
      EXPECT_EQ(atom(one_error(c.message)).data,
                db->ask("admin", insert_conflict("permissions", c.row, "update")).data);
    }
    EXPECT_EQ(before, db->auth->value);
    // The administrator's permissions cannot be deleted either.
    EXPECT_EQ(atom(one_error("The permissions of the user `admin` can't be modified.")).data,
              db->ask("admin", remove("permissions", R"js([2, ["admin"]])js")).data);
    EXPECT_EQ(before, db->auth->value);
  });
}

// A user created and granted through the tables is judged by what was written, with the exact refusals.
TEST(PermissionsTableTest, GrantedUsersAreCheckedByWhatWasWritten) {
  with_system_db([](system_db_t *db) {
    permissions_world_t w(db);
    db->expect_answers({
        {insert("permissions", R"js({"id": [2, ["bob"]], "permissions": {"read": true, "connect": true}})js"),
         atom(inserted)},
        {insert("permissions", R"js({"id": )js" + w.db_key() + R"js(, "permissions": {"write": true}})js"),
         atom(inserted)},
        {insert("permissions",
                R"js({"id": )js" + w.table_key(w.test, w.t) + R"js(, "permissions": {"read": false}})js"),
         atom(inserted)},
    });
    db->wait_for_users_copy();
    const auth::user_context_t bob(auth::username_t("bob"), false);
    const auth::user_context_t carol(auth::username_t("carol"), false);
    const uuid_u unknown_table = generate_uuid();
    struct case_t {
      const char *what;
      std::function<void()> check;
      const char *refusal;  // null: granted
    };
    const std::vector<case_t> cases = {
        {"read elsewhere", [&] { bob.require_read_permission(&db->context, w.other, w.elsewhere); }, nullptr},
        {"read of the table said false", [&] { bob.require_read_permission(&db->context, w.test, w.t); },
         "User `bob` does not have the required `read` permission."},
        {"write in the database", [&] { bob.require_write_permission(&db->context, w.test, unknown_table); }, nullptr},
        {"write in the table without read", [&] { bob.require_write_permission(&db->context, w.test, w.t); },
         "User `bob` does not have the required `write` permission."},
        {"write elsewhere", [&] { bob.require_write_permission(&db->context, w.other, w.elsewhere); },
         "User `bob` does not have the required `write` permission."},
        {"config", [&] { bob.require_config_permission(&db->context, w.test); },
         "User `bob` does not have the required `config` permission."},
        {"connect", [&] { bob.require_connect_permission(&db->context); }, nullptr},
        {"a user never created", [&] { carol.require_read_permission(&db->context, w.other, w.elsewhere); },
         "User `carol` does not have the required `read` permission."},
    };
    for (const case_t &c : cases) {
      SCOPED_TRACE(c.what);
      std::string refusal;
      try {
        c.check();
      } catch (const auth::permission_error_t &e) {
        refusal = e.what();
      }
      EXPECT_EQ(c.refusal != nullptr ? c.refusal : "", refusal);
    }
    // Deleted, bob is refused what he was granted.
    db->expect_answers({{remove("users", R"js("bob")js"), atom(deleted)}});
    db->wait_for_users_copy();
    try {
      bob.require_connect_permission(&db->context);
      ADD_FAILURE() << "a deleted user may connect";
    } catch (const auth::permission_error_t &e) {
      EXPECT_STREQ("User `bob` does not have the required `connect` permission.", e.what());
    }
  });
}

}  // namespace users_permissions_test
}  // namespace
}  // namespace system_db_test

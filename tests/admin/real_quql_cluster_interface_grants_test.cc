// Grants through the query path: who may grant and to whom, the permission set each scope edits, the change it
// reports, and that the permission checks of the next query already see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_fixture.hpp"

namespace {
namespace real_quql_cluster_interface_grants_test {

using namespace admin_test;

std::string granted(const char *old_val, const char *new_val) {
  return std::string("{\"granted\":1,\"permissions_changes\":[{\"new_val\":") + new_val + ",\"old_val\":" + old_val +
         "}]}";
}

TEST(RealClusterInterfaceGrantsTest, EachScopeEditsItsOwnSet) {
  run([] {
    server_t s;
    s.expect_success("admin", 0, R"js([1, [57, ["db"]]])js");
    s.expect_answers("admin", 1,
                     {// The global set carries the connect permission.
                      atom(R"js([1, [188, ["bob", {"read": true}]]])js",
                           granted(R"js({"connect":true})js", R"js({"connect":true,"read":true})js")),
                      // A database's set starts indeterminate.
                      atom(R"js([1, [188, [[14, ["db"]], "bob", {"config": true, "write": false}]]])js",
                           granted("null", R"js({"config":true,"write":false})js")),
                      atom(R"js([1, [188, [[14, ["db"]], "bob", {"write": null}]]])js",
                           granted(R"js({"config":true,"write":false})js", R"js({"config":true})js")),
                      // A grant that changes nothing still answers.
                      atom(R"js([1, [188, [[14, ["db"]], "bob", {}]]])js",
                           granted(R"js({"config":true})js", R"js({"config":true})js")),
                      atom(R"js([1, [188, [[14, ["db"]], "bob", {"config": null}]]])js",
                           granted(R"js({"config":true})js", "null"))});
    const auth_semilattice_metadata_t users = s.auth_metadata.get_root_view()->get();
    const auth::user_t &bob = *users.users.at(auth::username_t("bob")).get_ref();
    EXPECT_EQ(auth::permissions_t(true, boost::indeterminate, boost::indeterminate, true),
              bob.get_global_permissions());
    EXPECT_EQ(auth::permissions_t(boost::indeterminate, boost::indeterminate, boost::indeterminate),
              bob.get_database_permissions(s.db_id("db")));
  });
}

TEST(RealClusterInterfaceGrantsTest, RefusalsChangeNothing) {
  run([] {
    auth_semilattice_metadata_t users = users_admin_and_bob();
    users.users[auth::username_t("gone")] = versioned_t<std::optional<auth::user_t>>(std::nullopt);
    server_t s(users);
    const auth_semilattice_metadata_t before = s.auth_metadata.get_root_view()->get();
    s.expect_answers(
        "admin", 1,
        {error_case(R"js([1, [188, ["admin", {"read": false}]]])js",
                    "The permissions of the user `admin` can't be modified."),
         error_case(R"js([1, [188, ["nobody", {"read": true}]]])js", "User `nobody` not found."),
         error_case(R"js([1, [188, ["gone", {"read": true}]]])js", "User `gone` not found."),
         error_case(R"js([1, [188, ["bob", {"read": 1}]]])js", "Expected a boolean or null for `read`, got 1."),
         error_case(R"js([1, [188, ["bob", {"read": true, "fly": true}]]])js", "Unexpected key(s) `fly`.")});
    // Only the administrator grants, even when the user has every permission.
    s.expect_answers(
        "admin", 0,
        {atom(R"js([1, [188, ["bob", {"read": true, "write": true, "config": true}]]])js",
              granted(R"js({"connect":true})js", R"js({"config":true,"connect":true,"read":true,"write":true})js"))});
    s.expect_answers(
        "bob", 1,
        {error_case(R"js([1, [188, ["bob", {"read": false}]]])js", "Only administrators can grant permissions.")});
    auth_semilattice_metadata_t after = s.auth_metadata.get_root_view()->get();
    after.users[auth::username_t("bob")] = before.users.at(auth::username_t("bob"));
    EXPECT_EQ(before, after);
  });
}

// Each grant renews the entry's version: a later timestamp than the one it replaced, and a new tiebreaker, so
// that it wins the join on every server.
TEST(RealClusterInterfaceGrantsTest, GrantRenewsTheVersionOfTheEntry) {
  run([] {
    server_t s;
    const auth::username_t bob("bob");
    versioned_t<std::optional<auth::user_t>> previous = s.auth_metadata.get_root_view()->get().users.at(bob);
    for (int i = 0; i < 3; ++i) {
      s.expect_success("admin", i % 2, R"js([1, [188, ["bob", {"read": true}]]])js");
      const versioned_t<std::optional<auth::user_t>> now = s.auth_metadata.get_root_view()->get().users.at(bob);
      EXPECT_GT(now.get_timestamp(), previous.get_timestamp());
      EXPECT_NE(now.get_tiebreaker(), previous.get_tiebreaker());
      previous = now;
    }
  });
}

}  // namespace real_quql_cluster_interface_grants_test
}  // namespace

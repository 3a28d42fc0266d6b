// The index operations of the administration interface: the change each sends to the table's Raft leader, the
// messages the leader's refusal and unreachable servers become, and who may change and list the indexes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "admin/real_quql_cluster_interface.hpp"
#include "admin/real_quql_cluster_interface_fixture.hpp"
#include "admin/tables/table_op_messages.hpp"
#include "auth/permission_error.hpp"
#include "auth/user_context.hpp"
#include "core/concurrency/cond_var.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/wire_func.hpp"

namespace {
namespace real_quql_cluster_interface_sindexes_test {

using namespace admin_test;

typedef table_config_and_shards_change_t change_t;

const auth::user_context_t admin_user(auth::username_t("admin"), false);
const auth::user_context_t bob(auth::username_t("bob"), false);

std::string unreachable_message(const char *phrase) {
  return std::string("The server(s) hosting table `db.t` are currently unreachable. ") + phrase +
         " If you do not expect the server(s) to recover, you can use `emergency_repair` to restore availability "
         "of the table. " +
         emergency_repair_link;
}

// The index of the function that returns its argument.
sindex_definition_t identity_index() {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term()));
  return definition;
}

struct index_fixture_t {
  index_fixture_t() {
    s.expect_success("admin", 0, R"js([1, [57, ["db"]]])js");
    db = make_counted<const ql::db_t>(s.db_id("db"), name_string_t::guarantee_valid("db"));
    table_id = s.add_table(db->id, "t");
  }
  server_t s;
  counted_t<const ql::db_t> db;
  uuid_u table_id;
  cond_t never;
};

// One index operation on db.t, by the user, answering true or false with the error.
typedef std::function<bool(index_fixture_t *, const auth::user_context_t &, admin_err_t *)> index_op_t;

index_op_t create_op(const char *name) {
  return [name](index_fixture_t *f, const auth::user_context_t &user, admin_err_t *error) {
    return f->s.admin->sindex_create(user, f->db, name_string_t::guarantee_valid("t"), name, identity_index(),
                                     &f->never, error);
  };
}
index_op_t drop_op(const char *name) {
  return [name](index_fixture_t *f, const auth::user_context_t &user, admin_err_t *error) {
    return f->s.admin->sindex_drop(user, f->db, name_string_t::guarantee_valid("t"), name, &f->never, error);
  };
}
index_op_t rename_op(const char *name, const char *new_name, bool overwrite) {
  return [=](index_fixture_t *f, const auth::user_context_t &user, admin_err_t *error) {
    return f->s.admin->sindex_rename(user, f->db, name_string_t::guarantee_valid("t"), name, new_name, overwrite,
                                     &f->never, error);
  };
}

TEST(RealClusterInterfaceSindexesTest, ChangesGoToTheLeaderAndItsRefusalsBecomeMessages) {
  run([] {
    index_fixture_t f;
    fake_leader_t leader(&f.s, f.table_id);
    change_t create, drop, rename, rename_over;
    create.change = change_t::sindex_create_t{"a", identity_index()};
    drop.change = change_t::sindex_drop_t{"a"};
    rename.change = change_t::sindex_rename_t{"a", "b", false};
    rename_over.change = change_t::sindex_rename_t{"a", "b", true};
    // The operation, the change it sends, and its message when the leader refuses.
    const std::vector<std::tuple<const char *, index_op_t, change_t, const char *>> cases = {
        {"create", create_op("a"), create, "Index `a` already exists on table `db.t`."},
        {"drop", drop_op("a"), drop, "Index `a` does not exist on table `db.t`."},
        {"rename", rename_op("a", "b", false), rename,
         "Index `a` does not exist or index `b` already exists on table `db.t`."},
        {"rename with overwrite", rename_op("a", "b", true), rename_over, "Index `a` does not exist on table `db.t`."},
    };
    for (const auto &[what, op, sent, refusal] : cases) {
      SCOPED_TRACE(what);
      for (bool accept : {true, false}) {
        leader.accept = accept;
        leader.changes.clear();
        admin_err_t error;
        const bool ok = f.s.as_user("admin", 1, [&](ql::query_cache_t *) { return op(&f, admin_user, &error); });
        EXPECT_EQ(accept, ok);
        if (!accept) {
          EXPECT_EQ(refusal, error.msg);
          EXPECT_EQ(query_state_t::FAILED, error.query_state);
        }
        ASSERT_EQ(1u, leader.changes.size());
        EXPECT_EQ(sent, leader.changes[0]);
      }
    }
  });
}

// Without a leader the change is not made; listing asks the servers that host the table, of which none answers.
// A table that is not there is named as the client gave it.
TEST(RealClusterInterfaceSindexesTest, UnreachableAndMissingTables) {
  run([] {
    index_fixture_t f;
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> listed;
    const std::vector<std::tuple<const char *, std::function<bool(admin_err_t *)>, std::string>> cases = {
        {"list",
         [&](admin_err_t *e) {
           return f.s.admin->sindex_list(admin_user, f.db, name_string_t::guarantee_valid("t"), &f.never, e, &listed);
         },
         unreachable_message("Failed to retrieve all secondary indexes.")},
        {"list of a missing table",
         [&](admin_err_t *e) {
           return f.s.admin->sindex_list(admin_user, f.db, name_string_t::guarantee_valid("u"), &f.never, e, &listed);
         },
         "Table `db.u` does not exist."},
        {"drop on a missing table",
         [&](admin_err_t *e) {
           return f.s.admin->sindex_drop(admin_user, f.db, name_string_t::guarantee_valid("u"), "a", &f.never, e);
         },
         "Table `db.u` does not exist."},
    };
    for (const auto &[what, op, message] : cases) {
      SCOPED_TRACE(what);
      admin_err_t error;
      EXPECT_FALSE(f.s.as_user("admin", 1, [&](ql::query_cache_t *) { return op(&error); }));
      EXPECT_EQ(message, error.msg);
      EXPECT_EQ(query_state_t::FAILED, error.query_state);
    }
    EXPECT_TRUE(listed.empty());
  });
}

// Changing an index needs config on the table, listing them read on it; a refused user changes nothing and
// learns nothing of the indexes.
TEST(RealClusterInterfaceSindexesTest, PermissionsAreRequired) {
  run([] {
    index_fixture_t f;
    fake_leader_t leader(&f.s, f.table_id);
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> listed;
    const std::vector<std::tuple<const char *, std::function<bool(admin_err_t *)>, const char *>> cases = {
        {"create", [&](admin_err_t *e) { return create_op("a")(&f, bob, e); }, "config"},
        {"drop", [&](admin_err_t *e) { return drop_op("a")(&f, bob, e); }, "config"},
        {"rename", [&](admin_err_t *e) { return rename_op("a", "b", true)(&f, bob, e); }, "config"},
        {"list",
         [&](admin_err_t *e) {
           return f.s.admin->sindex_list(bob, f.db, name_string_t::guarantee_valid("t"), &f.never, e, &listed);
         },
         "read"},
    };
    for (const auto &[what, op, permission] : cases) {
      SCOPED_TRACE(what);
      admin_err_t error;
      try {
        f.s.as_user("bob", 1, [&](ql::query_cache_t *) { return op(&error); });
        ADD_FAILURE() << "not refused";
      } catch (const auth::permission_error_t &e) {
        EXPECT_EQ(std::string("User `bob` does not have the required `") + permission + "` permission.", e.what());
      }
    }
    EXPECT_TRUE(leader.changes.empty());
    EXPECT_TRUE(listed.empty());
  });
}

}  // namespace real_quql_cluster_interface_sindexes_test
}  // namespace

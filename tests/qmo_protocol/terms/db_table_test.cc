// Tests of the DB term through the query path: its compile checks, the name rule of its argument, the lookup
// through the cluster interface with that interface's errors passed on unchanged, the honest error of a server
// without one, and the default database of every query, which is only looked up when something reads it.
#include "qmo_protocol/terms/db_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arch/runtime/thread_pool.hpp"
#include "concurrency/cond_var.hpp"
#include "perfmon/core.hpp"
#include "qmo_protocol/auth_view_test_util.hpp"
#include "qmo_protocol/cluster_interface.hpp"
#include "qmo_protocol/context.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/eval_test_util.hpp"
#include "qmo_protocol/query_answer_test_util.hpp"
#include "qmo_protocol/query_cache.hpp"
#include "qmo_protocol/query_params.hpp"
#include "qmo_protocol/response.hpp"
#include "qmo_protocol/term_test_util.hpp"
#include "qmo_protocol/val.hpp"

namespace {

using test_support::to_json;

// Databases by name; a name listed in `errors` fails with that error. Every lookup is recorded.
class fake_cluster_t : public quql_cluster_interface_t {
 public:
  bool db_find(const name_string_t &name, const signal_t *, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override {
    looked_up.push_back(name.str());
    const auto error = errors.find(name.str());
    if (error != errors.end()) {
      *error_out = error->second;
      return false;
    }
    const auto db = dbs.find(name.str());
    if (db == dbs.end()) {
      *error_out = admin_err_t{"Database `" + name.str() + "` does not exist.", query_state_t::FAILED};
      return false;
    }
    *db_out = make_counted<const ql::db_t>(db->second, name);
    return true;
  }

  std::map<std::string, uuid_u> dbs;
  std::map<std::string, admin_err_t> errors;
  std::vector<std::string> looked_up;
};

using test_support::answer_t;
using test_support::expect_answers;
using test_support::on_connection;
typedef test_support::answer_case_t case_t;

const char *const got_database =
    R"js(["Query result must be of type DATUM, GROUPED_DATA, or STREAM (got DATABASE)."])js";

TEST(DbTermTest, CompiledCheckedAndLookedUp) {
  fake_cluster_t cluster;
  cluster.dbs["test"] = generate_uuid();
  cluster.dbs["_"] = generate_uuid();
  cluster.dbs["7"] = generate_uuid();
  cluster.errors["twice"] = {"Database `twice` is ambiguous; there are multiple databases with that name.",
                             query_state_t::FAILED};
  cluster.errors["lost"] = {"Lost contact with the server.", query_state_t::INDETERMINATE};
  const std::vector<case_t> cases = {
      // A database is found, and is no answer a client can be given.
      {R"js([1, [14, ["test"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["_"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["7"]]])js", {"RUNTIME_ERROR", got_database, "QUERY_LOGIC", "[]"}},
      // The interface's failures, raised against the term with their message unchanged.
      {R"js([1, [14, ["nowhere"]]])js",
       {"RUNTIME_ERROR", R"js(["Database `nowhere` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [2, [1, [14, ["twice"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Database `twice` is ambiguous; there are multiple databases with that name."])js",
        "OP_FAILED", "[1]"}},
      {R"js([1, [14, ["lost"]]])js",
       {"RUNTIME_ERROR", R"js(["Lost contact with the server."])js", "OP_INDETERMINATE", "[]"}},
      // Names that break the rule are refused against the argument, before any lookup.
      {R"js([1, [14, [""]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, ["a-b"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `a-b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, ["caf\u00e9"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `café` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [14, [5]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type STRING but found NUMBER."])js", "QUERY_LOGIC", "[0]"}},
      // A database is not a name.
      {R"js([1, [14, [[14, ["test"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type DATUM but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC", "[0]"}},
      // Exactly one argument and no optional ones, checked when the query is compiled.
      {R"js([1, [14, []]])js", {"COMPILE_ERROR", R"js(["Expected 1 argument but found 0."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["a", "b"]]])js",
       {"COMPILE_ERROR", R"js(["Expected 1 argument but found 2."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [14, ["test"], {"read_mode": "single"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `read_mode`."])js", "QUERY_LOGIC", "[\"read_mode\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // One lookup for each query that reached the interface, with the name as given.
  EXPECT_EQ((std::vector<std::string>{"test", "_", "7", "nowhere", "twice", "lost", "test"}), cluster.looked_up);
}

TEST(DbTermTest, TheValueHoldsTheInterfacesHandle) {
  fake_cluster_t cluster;
  const uuid_u id = generate_uuid();
  cluster.dbs["Abc_9"] = id;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    const test_support::compiled_query_t query(R"js([14, ["Abc_9"]])js");
    ASSERT_TRUE(query.root.has()) << query.error.message;
    // The term's answer depends on the cluster, never on the query alone.
    EXPECT_EQ(ql::deterministic_t::no, query.root->is_deterministic());
    cond_t never;
    ql::env_t env(context, ql::return_empty_normal_batches_t::NO, &never,
                  ql::portable_env_t(global_optargs_t(), auth::user_context_t()), nullptr);
    ql::eval_scope_t scope(&env, ql::var_scope_t());
    const counted_t<const ql::db_t> db = query.root->eval(&scope)->as_db();
    EXPECT_EQ(id, db->id);
    EXPECT_EQ("Abc_9", db->name.str());
  });
}

TEST(DbTermTest, DefaultDatabaseIsReadOnlyWhenAsked) {
  fake_cluster_t cluster;
  cluster.dbs["test"] = generate_uuid();
  // Every query is given r.db("test") as its "db" option; it compiles, and nothing looks it up unless read.
  const std::vector<case_t> plain = {
      {R"js([1, [2, [1, 2, 3]], {}])js", {"SUCCESS_ATOM", "[[1,2,3]]", "", ""}},
      {R"js([1, 1])js", {"SUCCESS_ATOM", "[1]", "", ""}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, plain); });
  EXPECT_TRUE(cluster.looked_up.empty());

  // A server without table administration yet: plain queries run, and DB says honestly that it cannot answer.
  std::vector<case_t> without = plain;
  without.push_back(
      {R"js([1, [14, ["test"]]])js",
       {"RUNTIME_ERROR", R"js(["Databases are not available on this server yet."])js", "OP_FAILED", "[]"}});
  // The name is still checked first.
  without.push_back(
      {R"js([1, [14, ["a b"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `a b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}});
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, without); });
}

}  // namespace

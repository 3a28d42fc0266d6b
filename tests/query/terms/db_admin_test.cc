// Tests of the database and table administration terms through the query path: the name rules of their arguments,
// the database a table term works in, what each passes to the cluster interface and answers, the interface's errors
// and permission refusals as the client sees them, and the size limit of the lists.
#include "query/terms/db_admin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"

namespace {
namespace db_admin_test {

using namespace test_support;

// The complete body of a refusal, a JSON array holding one message. All four refused terms are
// held to the same text, so it must not vary with the term or its arguments.
const char *const refused = R"js(["User `bob` does not have the required `config` permission."])js";

// The cases are one script against one cluster, so their order matters: the first query creates
// `made`, which makes the identical second one fail and puts the name into both lists. The answer
// to an unchanged query therefore depends on what ran before it.
TEST(DbAdminTermsTest, DatabasesCreatedDroppedAndListed) {
  rows_cluster_t cluster;
  // Keyed by the bare database name, so that only creating `lost` meets it. The INDETERMINATE
  // state has to reach the client as OP_INDETERMINATE, where an ordinary failure of the interface
  // is OP_FAILED.
  cluster.errors["lost"] = {"The database may or may not have been created.", query_state_t::INDETERMINATE};
  // Each case is a query, then its response type, body, error type and the position of the blame.
  // `[0]` points at the first argument, as for a bad name; `[]` is the term itself, as for an
  // error from the interface or a wrong argument count.
  const std::vector<case_t> cases = {
      {R"js([1, [57, ["made"]]])js", {"SUCCESS_ATOM", R"js([{"dbs_created":1}])js", "", ""}},
      {R"js([1, [57, ["made"]]])js",
       {"RUNTIME_ERROR", R"js(["Database `made` already exists."])js", "OP_FAILED", "[]"}},
      {R"js([1, [57, ["lost"]]])js",
       {"RUNTIME_ERROR", R"js(["The database may or may not have been created."])js", "OP_INDETERMINATE", "[]"}},
      {R"js([1, [57, ["a-b"]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `a-b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [59, []]])js", {"SUCCESS_ATOM", R"js([["made","other","test"]])js", "", ""}},
      // Dropping a database drops its tables.
      {R"js([1, [58, ["test"]]])js", {"SUCCESS_ATOM", R"js([{"dbs_dropped":1,"tables_dropped":1}])js", "", ""}},
      {R"js([1, [58, ["test"]]])js",
       {"RUNTIME_ERROR", R"js(["Database `test` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [58, [""]]])js",
       {"RUNTIME_ERROR", R"js(["Database name `` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [59, []]])js", {"SUCCESS_ATOM", R"js([["made","other"]])js", "", ""}},
      {R"js([1, [59, ["x"]]])js",
       {"COMPILE_ERROR", R"js(["Expected 0 arguments but found 1."])js", "QUERY_LOGIC", "[]"}},
      {R"js([1, [57, []]])js", {"COMPILE_ERROR", R"js(["Expected 1 argument but found 0."])js", "QUERY_LOGIC", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Seven calls for eleven queries. The names `a-b` and the empty one, and the two wrong argument
  // counts, are refused before the interface is reached, while calls that fail inside it are still
  // recorded, such as the second `made`.
  EXPECT_EQ((std::vector<std::string>{"db_create made", "db_create made", "db_create lost", "db_list", "db_drop test",
                                      "db_drop test", "db_list"}),
            cluster.calls);
}

// State carries over from case to case here too: `more` can be dropped once and is then missing,
// and `other` lists as empty only after its `rows` has been dropped.
TEST(DbAdminTermsTest, TablesDroppedAndListedInTheirDatabase) {
  rows_cluster_t cluster;
  // Tables are keyed as database, dot, name. This second table in `test` makes the first listing
  // return two names, in sorted order, and gives the drop cases something to remove while `rows`
  // stays.
  cluster.tables["test.more"] = make_counted<memory_table_t>();
  // The position of the table name shifts with the form of the call: it is argument 0 alone, but 1
  // after a database, so `a b` is blamed at `[1]`. With two arguments the first has to be a
  // database value; the plain string "rows" is refused there with a type error.
  const std::vector<case_t> cases = {
      // The query's database, or the one given.
      {R"js([1, [62, []]])js", {"SUCCESS_ATOM", R"js([["more","rows"]])js", "", ""}},
      {R"js([1, [62, [[14, ["other"]]]]])js", {"SUCCESS_ATOM", R"js([["rows"]])js", "", ""}},
      {R"js([1, [62, []], {"db": [14, ["other"]]}])js", {"SUCCESS_ATOM", R"js([["rows"]])js", "", ""}},
      {R"js([1, [61, ["more"]]])js", {"SUCCESS_ATOM", R"js([{"tables_dropped":1}])js", "", ""}},
      {R"js([1, [61, ["more"]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.more` does not exist."])js", "OP_FAILED", "[]"}},
      {R"js([1, [61, [[14, ["other"]], "rows"]]])js", {"SUCCESS_ATOM", R"js([{"tables_dropped":1}])js", "", ""}},
      {R"js([1, [62, [[14, ["other"]]]]])js", {"SUCCESS_ATOM", "[[]]", "", ""}},
      {R"js([1, [61, [[14, ["test"]], "a b"]]])js",
       {"RUNTIME_ERROR", R"js(["Table name `a b` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[1]"}},
      {R"js([1, [61, ["rows", "rows"]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type DATABASE but found DATUM:\n\"rows\""])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [62, [[14, ["nowhere"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Database `nowhere` does not exist."])js", "OP_FAILED", "[0]"}},
      {R"js([1, [62, ["a", "b"]]])js",
       {"COMPILE_ERROR", R"js(["Expected between 0 and 1 arguments but found 2."])js", "QUERY_LOGIC", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(DbAdminTermsTest, TablesCreatedFromTheirOptions) {
  rows_cluster_t cluster;
  const char *const created = R"js([{"tables_created":1}])js";
  // An option's value is blamed at the option's own name, such as `["shards"]`, not at an argument
  // number. `replicas` is either a count or an object of counts by tag, and the object form
  // requires `primary_replica_tag`. The list of nonvoting tags is written `[2, ["a"]]` because an
  // array in a query is itself a term.
  const std::vector<case_t> cases = {
      {R"js([1, [60, ["t1"]]])js", {"SUCCESS_ATOM", created, "", ""}},
      {R"js([1, [60, [[14, ["other"]], "t2"], {"shards": 4, "replicas": 3, "durability": "soft"}]])js",
       {"SUCCESS_ATOM", created, "", ""}},
      {R"js([1, [60, ["t3"], {"replicas": {"a": 2, "b": 1}, "primary_replica_tag": "b",
                             "nonvoting_replica_tags": [2, ["a"]], "durability": "hard"}]])js",
       {"SUCCESS_ATOM", created, "", ""}},
      // The primary key is the interface's to judge.
      {R"js([1, [60, ["t4"], {"primary_key": ""}]])js", {"SUCCESS_ATOM", created, "", ""}},
      {R"js([1, [60, ["t1"]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.t1` already exists."])js", "OP_FAILED", "[]"}},
      // Refused options, before any table is made.
      {R"js([1, [60, ["t5"], {"shards": 0}]])js",
       {"RUNTIME_ERROR", R"js(["Every table must have at least one shard."])js", "QUERY_LOGIC", "[\"shards\"]"}},
      {R"js([1, [60, ["t5"], {"shards": 1.5}]])js",
       {"RUNTIME_ERROR", R"js(["Number not an integer: 1.5"])js", "QUERY_LOGIC", "[\"shards\"]"}},
      {R"js([1, [60, ["t5"], {"replicas": -1}]])js",
       {"RUNTIME_ERROR", R"js(["Integer too large: -1"])js", "QUERY_LOGIC", "[\"replicas\"]"}},
      {R"js([1, [60, ["t5"], {"replicas": {"a": 1}}]])js",
       {"RUNTIME_ERROR", R"js(["`primary_replica_tag` must be specified when `replicas` is an OBJECT."])js",
        "QUERY_LOGIC", "[\"replicas\"]"}},
      {R"js([1, [60, ["t5"], {"durability": "Hard"}]])js",
       {"RUNTIME_ERROR", R"js(["Durability option `Hard` unrecognized (options are \"hard\" and \"soft\")."])js",
        "QUERY_LOGIC", "[\"durability\"]"}},
      {R"js([1, [60, ["t-5"]]])js",
       {"RUNTIME_ERROR", R"js(["Table name `t-5` invalid (Use A-Za-z0-9_ only)."])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [60, ["t5"], {"index": "x"}]])js",
       {"COMPILE_ERROR", R"js(["Unrecognized optional argument `index`."])js", "QUERY_LOGIC", "[\"index\"]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Shows the defaults filled in before the call: `t1` gives no options and arrives with one
  // shard, one replica under the tag `default`, key `id` and hard durability. The empty key of
  // `t4` arrives as `key=`, unchanged. The last entry is the duplicate `t1`, which only the
  // interface can refuse; none of the `t5` queries leaves an entry.
  EXPECT_EQ((std::vector<std::string>{
                "table_create test.t1 shards=1 replicas=default:1, nonvoting= primary=default key=id hard",
                "table_create other.t2 shards=4 replicas=default:3, nonvoting= primary=default key=id soft",
                "table_create test.t3 shards=1 replicas=a:2,b:1, nonvoting=a, primary=b key=id hard",
                "table_create test.t4 shards=1 replicas=default:1, nonvoting= primary=default key= hard",
                "table_create test.t1 shards=1 replicas=default:1, nonvoting= primary=default key=id hard"}),
            cluster.calls_holding({"table_create"}));
}

TEST(DbAdminTermsTest, PermissionRefusalsAsTheClientSeesThem) {
  rows_cluster_t cluster;
  // Uses the same names that begin the entries in the call log. The list terms are not among them.
  cluster.refused = {"db_create", "db_drop", "table_create", "table_drop"};
  // Each query would succeed without the refusal, since `test` and `rows` exist and `made` does
  // not, so no other error can stand in for the expected one.
  const std::vector<case_t> cases = {
      {R"js([1, [57, ["made"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [58, ["test"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [61, ["rows"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
      {R"js([1, [60, ["made"]]])js", {"RUNTIME_ERROR", refused, "PERMISSION_ERROR", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Nothing changed.
  EXPECT_EQ(2u, cluster.dbs.size());
  // The cluster starts with the databases `test` and `other`, each holding one table named `rows`.
  EXPECT_EQ(2u, cluster.tables.size());
}

TEST(DbAdminTermsTest, ListsAreHeldToTheArrayLimit) {
  rows_cluster_t cluster;
  // Brings the list to exactly three names, so the limits 3 and 2 below fall on either side of the
  // boundary.
  cluster.dbs["third"] = generate_uuid();
  // The limit is inclusive: three names pass under 3 and fail under 2. `array_limit` is an option
  // of the whole query, placed after the term and not inside it.
  const std::vector<case_t> cases = {
      {R"js([1, [59, []], {"array_limit": 3}])js", {"SUCCESS_ATOM", R"js([["other","test","third"]])js", "", ""}},
      {R"js([1, [59, []], {"array_limit": 2}])js",
       {"RUNTIME_ERROR", R"js(["Array over size limit `2`."])js", "RESOURCE_LIMIT", "[]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(DbAdminTermsTest, SyncWaitsForTheTablesWrites) {
  rows_cluster_t cluster;
  // In the last case the inner table term fails, not the sync, so the error is blamed at `[0]`.
  const std::vector<case_t> cases = {
      {R"js([1, [138, [[15, ["rows"]]]]])js", {"SUCCESS_ATOM", R"js([{"synced":1}])js", "", ""}},
      {R"js([1, [138, [[14, ["test"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Expected type TABLE but found DATABASE:\ndb(\"test\")"])js", "QUERY_LOGIC", "[0]"}},
      {R"js([1, [138, [[15, ["none"]]]]])js",
       {"RUNTIME_ERROR", R"js(["Table `test.none` does not exist."])js", "OP_FAILED", "[0]"}},
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // One entry for three queries: the two failing ones never reach a table. The query names no
  // durability, so HARD is what the term asks for by itself.
  EXPECT_EQ((std::vector<durability_choice_t>{durability_choice_t::HARD}), cluster.rows->syncs);
}

TEST(DbAdminTermsTest, WithoutAnInterfaceTheErrorIsHonest) {
  const char *const unavailable = R"js(["Databases are not available on this server yet."])js";
  // `made` is a valid name, so the name rule cannot be what fails; both errors come from the
  // absent interface and are blamed on the term.
  const std::vector<case_t> cases = {
      {R"js([1, [57, ["made"]]])js", {"RUNTIME_ERROR", unavailable, "OP_FAILED", "[]"}},
      {R"js([1, [59, []]])js", {"RUNTIME_ERROR", unavailable, "OP_FAILED", "[]"}},
  };
  // The null pointer is the server without a cluster interface; the terms have to notice it and
  // raise an error instead of calling through it.
  on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

}  // namespace db_admin_test
}  // namespace

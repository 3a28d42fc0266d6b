// Tests of INFO through the query path: the fields of every kind of value, a table's document-count estimates and
// index names from the cluster interface with that interface's failures and refusals, and a slice's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/permission_error.hpp"
#include "query/terms/cluster_test_util.hpp"

namespace {
namespace info_test {

using test_support::atom_case;
using test_support::runtime_error_case;
using test_support::string_json;

// The argument is pasted in unescaped, so it must already be query JSON: a string value carries
// its own quotes, and `"a"` with them gives `[79,["a"]]`.
std::string info_of(const std::string &value) { return "[79,[" + value + "]]"; }

// Names no database, yet the calls expected below are for `test.rows`.
const std::string table = R"([15,["rows"]])";
// [1, 2] grouped by x => x.
const std::string grouped_stream = R"([144,[[2,[1,2]],[69,[[2,[1]],[10,[1]]]]]])";

// The indexes are added as b, a while `table_json()` expects a, b, so an answer that kept the
// order of insertion would not match.
struct info_cluster_t : public test_support::rows_cluster_t {
  info_cluster_t() { add_indexes("test.rows", {"b", "a"}); }

  // The id is read from this cluster's own `dbs`, so the expected text fits only queries answered
  // by the same instance. Keys are written in alphabetical order, as in every expected object
  // here.
  std::string db_json() const { return R"({"id":")" + uuid_to_str(dbs.at("test")) + R"(","name":"test","type":"DB"})"; }
  // Nests the whole of `db_json()` under `db`, so a change to the database's description changes
  // each table, selection and slice expectation too.
  std::string table_json() const {
    return R"({"db":)" + db_json() + R"(,"doc_count_estimates":[3],"id":")" + uuid_to_str(rows->get_table_id()) +
           R"(","indexes":["a","b"],"name":"rows","primary_key":"id","type":"TABLE"})";
  }
};

TEST(InfoTermTest, DescribesEveryKindOfValue) {
  info_cluster_t cluster;
  // Ends in a comma because `"type"` follows it in every expectation that uses it; the opening
  // brace or the earlier fields are added by each case.
  const std::string on_table = R"("table":)" + cluster.table_json() + ",";
  // A slice's answer has a bound's value only when that side is open or closed: from minval to 3
  // there is a `right_bound` of 3 but no `left_bound`, and from maxval to minval there is neither.
  const std::vector<test_support::case_t> cases = {
      atom_case(info_of("1.5"), R"({"type":"NUMBER","value":"1.5"})"),
      atom_case(info_of(R"("a")"), R"({"type":"STRING","value":"\"a\""})"),
      atom_case(info_of("true"), R"({"type":"BOOL","value":"true"})"),
      atom_case(info_of("[2,[1,2]]"), R"({"type":"ARRAY","value":)" + string_json("[\n\t1,\n\t2\n]") + "}"),
      atom_case(info_of(R"({"a":1})"), R"({"type":"OBJECT","value":)" + string_json("{\n\t\"a\": 1\n}") + "}"),
      atom_case(info_of("null"), R"({"type":"NULL"})"),
      atom_case(info_of("[180,[]]"), R"({"type":"MINVAL"})"),
      atom_case(info_of("[181,[]]"), R"({"type":"MAXVAL"})"),
      atom_case(info_of(R"([155,["ab"]])"),
                R"({"count":2,"type":"PTYPE<BINARY>","value":)" +
                    string_json("{\n\t\"$quql_type$\": \"BINARY\",\n\t\"data\": \"YWI=\"\n}") + "}"),
      atom_case(info_of("[69,[[2,[1]],[10,[1]]]]"),
                R"({"source_code":"function (captures = [(no implicit)]) (args = [var1]) var1","type":"FUNCTION"})"),
      atom_case(info_of(R"([14,["test"]])"), cluster.db_json()),
      atom_case(info_of(table), cluster.table_json()),
      atom_case(info_of("[16,[" + table + ",1]]"), "{" + on_table + R"("type":"SELECTION<OBJECT>"})"),
      atom_case(info_of("[78,[" + table + ",1]]"), "{" + on_table + R"("type":"SELECTION<ARRAY>"})"),
      // Slices: a bound at its own end is none, a value is open or closed.
      atom_case(info_of("[182,[" + table + R"(,1,3],{"index":"id"}])"),
                R"({"index":"id","left_bound":1,"left_bound_type":"closed","right_bound":3,"right_bound_type":"open",)"
                R"("sorting":"UNORDERED",)" +
                    on_table + R"("type":"TABLE_SLICE"})"),
      atom_case(info_of("[182,[" + table + R"(,[180,[]],3],{"left_bound":"open","right_bound":"closed"}])"),
                R"({"index":"id","left_bound_type":"unbounded","right_bound":3,"right_bound_type":"closed",)"
                R"("sorting":"UNORDERED",)" +
                    on_table + R"("type":"TABLE_SLICE"})"),
      atom_case(info_of("[182,[" + table + R"(,[181,[]],[180,[]]]])"),
                R"({"index":"id","left_bound_type":"unachievable","right_bound_type":"unachievable",)"
                R"("sorting":"UNORDERED",)" +
                    on_table + R"("type":"TABLE_SLICE"})"),
      atom_case(info_of("[182,[" + table + R"(,2,[181,[]]]])"),
                R"({"index":"id","left_bound":2,"left_bound_type":"closed","right_bound_type":"unbounded",)"
                R"("sorting":"UNORDERED",)" +
                    on_table + R"("type":"TABLE_SLICE"})"),
      // Grouped streams and grouped data are seen whole.
      atom_case(info_of(grouped_stream), R"({"type":"GROUPED_STREAM"})"),
      atom_case(info_of("[43,[" + grouped_stream + "]]"), R"({"type":"GROUPED_DATA"})"),
  };
  // Must run before `cluster.calls` is examined, since answering these cases is what fills it.
  test_support::on_connection(&cluster,
                              [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // The estimates are asked for before the indexes.
  std::vector<std::string> table_calls;
  // Keeps just the two kinds of call whose order matters, so other logged calls cannot shift the
  // positions checked below.
  for (const std::string &call : cluster.calls) {
    // `rfind` with position 0 can match only at the start of the string, which makes this a prefix
    // test.
    if (call.rfind("table_estimate_doc_counts", 0) == 0 || call.rfind("sindex_list", 0) == 0) {
      table_calls.push_back(call);
    }
  }
  // Asserts rather than expects, so that a shorter list ends the test before `table_calls[0]` and
  // `[1]` are read. More than two are normal, as several cases describe the table.
  ASSERT_LE(2u, table_calls.size());
  EXPECT_EQ("table_estimate_doc_counts test.rows", table_calls[0]);
  EXPECT_EQ("sindex_list test.rows", table_calls[1]);
}

TEST(InfoTermTest, FailuresOfTheClusterInterface) {
  // Built from the exception class itself, so the expected message follows its wording.
  const std::string refusal = auth::permission_error_t(auth::username_t("bob"), "config").what();
  const struct {
    // Written as the call log has it, the call's name and then the table, because it is the key
    // into `cluster.errors`.
    const char *failing;  // the call that fails
    query_state_t state;
    const char *error_type;
  } cases[] = {
      {"table_estimate_doc_counts test.rows", query_state_t::FAILED, "OP_FAILED"},
      {"table_estimate_doc_counts test.rows", query_state_t::INDETERMINATE, "OP_INDETERMINATE"},
      {"sindex_list test.rows", query_state_t::FAILED, "OP_FAILED"},
      {"sindex_list test.rows", query_state_t::INDETERMINATE, "OP_INDETERMINATE"},
  };
  // Each case gets a new cluster: an estimate failure left over from an earlier case would strike
  // first, and the `sindex_list` failures would never be reached.
  for (const auto &c : cases) {
    info_cluster_t cluster;
    cluster.errors[c.failing] = {"Lost the table.", c.state};
    test_support::on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
      // The selection fails like the table itself because its description contains the table's.
      // Both errors are placed at the INFO term, `[]`, not at its argument `[0]`.
      test_support::expect_answers(
          cache, {runtime_error_case(info_of(table), "Lost the table.", c.error_type, "[]"),
                  runtime_error_case(info_of("[16,[" + table + ",1]]"), "Lost the table.", c.error_type, "[]")});
    });
  }
  info_cluster_t cluster;
  // Refusals are entered by the bare name of the call, without the table that the keys of `errors`
  // include.
  cluster.refused.insert("table_estimate_doc_counts");
  test_support::on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) {
    test_support::expect_answers(cache, {runtime_error_case(info_of(table), refusal, "PERMISSION_ERROR", "[]")});
  });
}

}  // namespace info_test
}  // namespace

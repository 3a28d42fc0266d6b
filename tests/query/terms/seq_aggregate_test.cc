// Tests of COUNT, SUM, AVG, MIN, MAX, REDUCE and FOLD through the query path: COUNT's answers for datums (code
// points of a string, fields of an object, bytes of a binary value) and its counts of equal values and of rows a
// predicate holds for, the terminals over arrays and tables with their errors for empty sequences, the refusals of
// an index for SUM and AVG and of both a function and an index, MIN and MAX of a table read from its index as a
// selection (and not for a filtered table), REDUCE ignoring its base, and FOLD with and without what it emits;
// then every sequence term within the groups of a grouped stream and of grouped data, and the refusal of an endless
// sequence by every term that reads one whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/single_selection.hpp"
#include "query/table.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/val.hpp"

namespace {
namespace seq_aggregate_test {

using namespace test_support;

std::string fn0(const std::string &body) { return "[69,[[2,[]]," + body + "]]"; }
std::string fn1(const std::string &body) { return "[69,[[2,[1]]," + body + "]]"; }
std::string fn2(const std::string &body) { return "[69,[[2,[1,2]]," + body + "]]"; }
std::string fn3(const std::string &body) { return "[69,[[2,[1,2,3]]," + body + "]]"; }
const std::string x = "[10,[1]]";
const std::string y = "[10,[2]]";
const std::string z = "[10,[3]]";
std::string add(const std::string &a, const std::string &b) { return "[24,[" + a + "," + b + "]]"; }
std::string mul(const std::string &a, const std::string &b) { return "[26,[" + a + "," + b + "]]"; }
std::string gt(const std::string &a, const std::string &b) { return "[21,[" + a + "," + b + "]]"; }
std::string arr(const std::string &elements) { return "[2,[" + elements + "]]"; }
std::string term(int type, const std::string &args, const std::string &optargs = "") {
  return "[" + std::to_string(type) + ",[" + args + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}

constexpr int COUNT = 43, SUM = 145, AVG = 146, MIN = 147, MAX = 148, REDUCE = 37, FOLD = 187;

const std::string rows_table = R"js([15,[[14,["test"]],"rows"]])js";
const std::string empty_table = R"js([15,[[14,["other"]],"rows"]])js";
const std::string row1 = R"js({"id":1,"v":"r1"})js";
const std::string row3 = R"js({"id":3,"v":"r3"})js";

TEST(CountTermTest, DatumsAndSequences) {
  expect_answers({
      // Code points, not bytes: the second letter takes two.
      atom_case(term(COUNT, "\"h\\u00e9llo\""), "5"),
      atom_case(term(COUNT, "\"\\u20ac\\ud83d\\ude00\""), "2"),
      atom_case(term(COUNT, "\"\""), "0"),
      atom_case(term(COUNT, R"js({"a":1,"b":2,"c":3})js"), "3"),
      atom_case(term(COUNT, R"js({})js"), "0"),
      // The binary value of "caf\u00e9" holds five bytes.
      atom_case(term(COUNT, "[155,[\"caf\\u00e9\"]]"), "5"),
      atom_case(term(COUNT, arr("1,2,3")), "3"),
      atom_case(term(COUNT, arr("")), "0"),
      atom_case(term(COUNT, "[38,[" + arr("1,2") + "," + fn1(x) + "]]"), "2"),
      runtime_error_case(term(COUNT, "5"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(COUNT, "null"), "Cannot convert NULL to SEQUENCE", "NON_EXISTENCE", "[]"),
      compile_error_case(term(COUNT, arr("1") + ",1,2"), "Expected between 1 and 2 arguments but found 3.", "[]"),
  });
}

TEST(CountTermTest, EqualValuesAndPredicates) {
  expect_answers({
      atom_case(term(COUNT, arr("1,2,1,3") + ",1"), "2"),
      atom_case(term(COUNT, arr("1,2,1,3") + ",4"), "0"),
      // A value that is an array is compared, not taken as a sequence.
      atom_case(term(COUNT, arr("[2,[1]],[2,[1]],1") + "," + arr("1")), "2"),
      atom_case(term(COUNT, arr("1,2,1,3") + "," + fn1(gt(x, "1"))), "2"),
      // A string with a second argument is no sequence.
      runtime_error_case(term(COUNT, "\"abc\",\"a\""), "Cannot convert STRING to SEQUENCE", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(COUNT, arr("1") + "," + fn2(x)),
                         "Expected function with 1 argument but found function with 2 arguments.", "QUERY_LOGIC",
                         "[1,1]"),
  });
}

TEST(AccumulatingTermsTest, OverArrays) {
  expect_answers({
      atom_case(term(SUM, arr("1,2,3")), "6"),
      atom_case(term(SUM, arr("")), "0"),
      atom_case(term(SUM, arr("1,2,3") + "," + fn1(mul(x, "2"))), "12"),
      atom_case(term(AVG, arr("1,2,3,4")), "2.5"),
      atom_case(term(AVG, arr("1,2,3") + "," + fn1(mul(x, "2"))), "4"),
      atom_case(term(MIN, arr("3,1,2")), "1"),
      atom_case(term(MAX, arr("3,1,2")), "3"),
      // With a function the answer is the row whose value is least or greatest.
      atom_case(term(MIN, arr("3,1,2") + "," + fn1(mul(x, "-1"))), "3"),
      atom_case(term(MAX, arr("3,1,2") + "," + fn1(mul(x, "-1"))), "1"),
      runtime_error_case(term(SUM, arr("1,\"a\"")), "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(SUM, "\"abc\""), "Cannot convert STRING to SEQUENCE", "QUERY_LOGIC", "[]"),
  });
}

TEST(AccumulatingTermsTest, EmptySequences) {
  const std::string empty = arr("");
  expect_answers({
      runtime_error_case(term(AVG, empty),
                         "Cannot take the average of an empty stream.  (If you passed `avg` a field name, it may be "
                         "that no elements of the stream had that field.)",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(MIN, empty),
                         "Cannot take the min of an empty stream.  (If you passed `min` a field name, it may be that "
                         "no elements of the stream had that field.)",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(term(MAX, empty),
                         "Cannot take the max of an empty stream.  (If you passed `max` a field name, it may be that "
                         "no elements of the stream had that field.)",
                         "NON_EXISTENCE", "[]"),
      // Being NON_EXISTENCE, a default catches it.
      atom_case("[92,[" + term(AVG, empty) + ",0]]", "0"),
  });
}

TEST(AccumulatingTermsTest, IndexRefusals) {
  rows_cluster_t cluster;
  const std::string index = R"js({"index":"v"})js";
  const std::vector<case_t> cases = {
      runtime_error_case(term(SUM, rows_table + "," + fn1(x), index),
                         "Cannot provide both a function and an index to sum.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(AVG, arr("1") + "," + fn1(x), index),
                         "Cannot provide both a function and an index to avg.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(MIN, rows_table + "," + fn1(x), index),
                         "Cannot provide both a function and an index to min.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(MAX, rows_table + "," + fn1(x), index),
                         "Cannot provide both a function and an index to max.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(SUM, rows_table, index), "Cannot call sum on an index.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(AVG, rows_table, index), "Cannot call avg on an index.", "QUERY_LOGIC", "[]"),
      // An index needs a table; the table is asked for before SUM refuses the index.
      runtime_error_case(term(SUM, arr("1"), index), "Expected type TABLE but found DATUM:\n[\n\t1\n]",
                         "QUERY_LOGIC", "[0]"),
      runtime_error_case(term(MIN, "[39,[" + rows_table + ",true]]", index),
                         "Expected type TABLE but found SELECTION:\nSELECTION ON table(rows)", "QUERY_LOGIC", "[0]"),
      compile_error_case(term(SUM, arr("1"), R"js({"default":1})js"), "Unrecognized optional argument `default`.",
                         "[\"default\"]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

TEST(AccumulatingTermsTest, MinAndMaxOfATableReadItsIndex) {
  rows_cluster_t cluster;
  const std::vector<case_t> cases = {
      atom_case(term(MIN, rows_table), row1),
      atom_case(term(MAX, rows_table), row3),
      atom_case(term(MIN, rows_table, R"js({"index":"id"})js"), row1),
      atom_case(term(MAX, rows_table, R"js({"index":"id"})js"), row3),
      // The memory tables' secondary indexes hold nothing.
      runtime_error_case(term(MAX, rows_table, R"js({"index":"v"})js"),
                         "`max` found no entries in the specified index.", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(MIN, empty_table), "`min` found no entries in the specified index.", "QUERY_LOGIC",
                         "[]"),
      // SUM and AVG of a table run their terminal over the rows.
      atom_case(term(SUM, rows_table + "," + fn1("1")), "3"),
      atom_case(term(COUNT, rows_table), "3"),
      atom_case(term(COUNT, rows_table + "," + row1), "1"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  // Each read of the index in the term's order: ascending for MIN, descending for MAX.
  std::vector<std::string> reads;
  for (const auto &read : cluster.rows->index_reads) {
    reads.push_back(read.index_name + " " + std::to_string(static_cast<int>(read.sorting)));
  }
  EXPECT_EQ((std::vector<std::string>{"id 1", "id 2", "id 1", "id 2", "v 2", "id 0", "id 0", "id 0"}), reads);
}

// MIN and MAX of a table give a selection of the row, read only when used; of a filtered table they run the
// terminal over the rows instead of reading an index.
TEST(AccumulatingTermsTest, SelectionsOfTheFirstRow) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    eval_root(context, term(MAX, empty_table).c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
      EXPECT_EQ(ql::val_t::type_t::SINGLE_SELECTION, v->get_type().get_raw_type());
    });
    eval_root(context, term(MIN, rows_table).c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
      ASSERT_EQ(ql::val_t::type_t::SINGLE_SELECTION, v->get_type().get_raw_type());
      EXPECT_EQ(row1, to_json(v->as_single_selection()->get()));
    });
    const size_t reads_before = cluster.rows->index_reads.size();
    eval_root(context, term(MIN, "[39,[" + rows_table + ",true]]").c_str(),
              [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
                EXPECT_EQ(ql::val_t::type_t::DATUM, v->get_type().get_raw_type());
                EXPECT_EQ(row1, to_json(v->as_datum()));
              });
    ASSERT_EQ(reads_before + 1, cluster.rows->index_reads.size());
    EXPECT_EQ(sorting_t::UNORDERED, cluster.rows->index_reads.back().sorting);
  });
}

TEST(ReduceTermTest, CombinesTheRows) {
  expect_answers({
      atom_case(term(REDUCE, arr("1,2,3") + "," + fn2(add(x, y))), "6"),
      atom_case(term(REDUCE, arr("\"only\"") + "," + fn2("[12,[\"not called\"]]")), "\"only\""),
      // `base` is accepted and changes nothing.
      atom_case(term(REDUCE, arr("1,2,3") + "," + fn2(add(x, y)), R"js({"base":100})js"), "6"),
      // The terminal's error points at the combining function.
      runtime_error_case(term(REDUCE, arr("") + "," + fn2(add(x, y))), "Cannot reduce over an empty stream.",
                         "NON_EXISTENCE", "[1,1]"),
      runtime_error_case(term(REDUCE, arr("") + "," + fn2(add(x, y)), R"js({"base":0})js"),
                         "Cannot reduce over an empty stream.", "NON_EXISTENCE", "[1,1]"),
      runtime_error_case(term(REDUCE, arr("1,2") + ",5"), "Expected type FUNCTION but found DATUM:\n5",
                         "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(REDUCE, "5," + fn2(add(x, y))), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC",
                         "[]"),
      compile_error_case(term(REDUCE, arr("1")), "Expected 2 arguments but found 1.", "[]"),
  });
}

TEST(FoldTermTest, FoldsHere) {
  const std::string sum_fold = arr("1,2,3") + ",0," + fn2(add(x, y));
  expect_answers({
      atom_case(term(FOLD, sum_fold), "6"),
      // The accumulator sees the rows in order.
      atom_case(term(FOLD, arr("1,2,3") + ",0," + fn2(add(mul(x, "10"), y))), "123"),
      atom_case(term(FOLD, arr("") + ",5," + fn2(add(x, y))), "5"),
      // The final emit alone is applied once, to the last accumulator.
      atom_case(term(FOLD, sum_fold, "{\"final_emit\":" + fn1(mul(x, "10")) + "}"), "60"),
      atom_case(term(FOLD, arr("") + ",5," + fn2(add(x, y)), "{\"final_emit\":" + fn1(mul(x, "10")) + "}"), "50"),
      // An accumulator of no parameters is accepted.
      atom_case(term(FOLD, arr("1,2") + ",0," + fn0("7")), "7"),
      atom_case(term(FOLD, arr("") + "," + arr("1") + "," + fn2(add(x, y))), "[1]"),
  });
}

TEST(FoldTermTest, EmitsAStream) {
  const std::string sum_fold = arr("1,2,3") + ",0," + fn2(add(x, y));
  const std::string emit_new = "\"emit\":" + fn3(arr(z));
  expect_answers({
      atom_case(term(FOLD, sum_fold, "{" + emit_new + "}"), "[1,3,6]"),
      atom_case(term(FOLD, sum_fold, "{" + emit_new + ",\"final_emit\":" + fn1(arr(mul(x, "100"))) + "}"),
                "[1,3,6,600]"),
      atom_case(term(FOLD, sum_fold, "{\"emit\":" + fn3(arr("")) + "}"), "[]"),
      atom_case(term(FOLD, arr("") + ",0," + fn2(add(x, y)), "{" + emit_new + ",\"final_emit\":" +
                                                                   fn1(arr(x + "," + x)) + "}"),
                "[0,0]"),
  });
}

TEST(FoldTermTest, Errors) {
  expect_answers({
      runtime_error_case(term(FOLD, arr("1,2") + ",0," + fn1(x)),
                         "The accumulator function passed to `fold` should expect 2 arguments", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(FOLD, arr("1,2") + ",0," + fn3(x), "{\"emit\":" + fn3(arr(z)) + "}"),
                         "The accumulator function passed to `fold` should expect 2 arguments", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(FOLD, arr("1,\"a\"") + ",0," + fn2(add(x, y))),
                         "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[2,1]"),
      runtime_error_case(term(FOLD, arr("1") + "," + fn1(x) + "," + fn2(x)),
                         "Expected type DATUM but found FUNCTION:\nVALUE FUNCTION", "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(FOLD, arr("1") + ",0,5"), "Expected type FUNCTION but found DATUM:\n5", "QUERY_LOGIC",
                         "[2]"),
      runtime_error_case(term(FOLD, arr("1") + ",0," + fn2(x), "{\"emit\":5}"),
                         "Expected type FUNCTION but found DATUM:\n5", "QUERY_LOGIC", "[\"emit\"]"),
      compile_error_case(term(FOLD, arr("1") + ",0"), "Expected 3 arguments but found 2.", "[]"),
      compile_error_case(term(FOLD, arr("1") + ",0," + fn2(x), "{\"base\":1}"),
                         "Unrecognized optional argument `base`.", "[\"base\"]"),
  });
}

std::string grouped(const std::string &pairs) {
  return R"js({"$quql_type$":"GROUPED_DATA","data":[)js" + pairs + "]}";
}

// 1 to 5 grouped by parity, as a grouped stream and as grouped data (a sample of everything, in random order
// within each group).
const std::string by_parity = "[144,[" + arr("1,2,3,4,5") + "," + fn1("[28,[" + x + ",2]]") + "]]";
const std::string parity_data = "[81,[" + by_parity + ",10]]";

// An endless sequence is refused by every term that reads a sequence whole, instead of being read forever; the
// transformations themselves only add to it.
TEST(SequenceTermsTest, EndlessSequencesAreNotReadWhole) {
  const std::string endless = "[173,[]]";
  const std::string doubled = "[38,[" + endless + "," + fn1(mul(x, "2")) + "]]";
  const std::string refusal =
      "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it to an array.";
  // The refusal points at the term that made the stream's last transformation, or the sequence's own term.
  std::vector<case_t> cases;
  for (const std::string &t :
       {term(COUNT, endless), term(COUNT, doubled), term(SUM, doubled), term(AVG, endless), term(MIN, endless),
        term(MAX, endless + "," + fn1(x)), term(REDUCE, doubled + "," + fn2(add(x, y))),
        term(FOLD, endless + ",0," + fn2(add(x, y))),
        term(FOLD, "[39,[" + endless + ",true]],0," + fn2(add(x, y)), "{\"final_emit\":" + fn1(x) + "}"),
        "[41,[" + doubled + "," + fn1(x) + "]]", "[42,[" + endless + "]]"}) {
    cases.push_back(runtime_error_case(t, refusal, "QUERY_LOGIC", "[0]"));
  }
  // COUNT of equal values adds the filter itself.
  cases.push_back(runtime_error_case(term(COUNT, doubled + ",4"), refusal, "QUERY_LOGIC", "[]"));
  expect_answers(cases);
}

TEST(SequenceTermsTest, WithinEachGroupOfAGroupedStream) {
  expect_answers({
      atom_case("[38,[" + by_parity + "," + fn1(mul(x, "10")) + "]]", grouped("[0,[20,40]],[1,[10,30,50]]")),
      atom_case("[39,[" + by_parity + "," + fn1(gt(x, "2")) + "]]", grouped("[0,[4]],[1,[3,5]]")),
      atom_case("[40,[" + by_parity + "," + fn1(arr(x + "," + x)) + "]]", grouped("[0,[2,2,4,4]],[1,[1,1,3,3,5,5]]")),
      atom_case(term(COUNT, by_parity), grouped("[0,2],[1,3]")),
      // A group whose rows are all filtered out is gone from the stream.
      atom_case(term(COUNT, by_parity + ",1"), grouped("[1,1]")),
      atom_case(term(SUM, by_parity), grouped("[0,6],[1,9]")),
      atom_case(term(AVG, by_parity), grouped("[0,3],[1,3]")),
      atom_case(term(MIN, by_parity), grouped("[0,2],[1,1]")),
      atom_case(term(MAX, by_parity + "," + fn1(mul(x, "-1"))), grouped("[0,2],[1,1]")),
      atom_case(term(REDUCE, by_parity + "," + fn2(add(x, y))), grouped("[0,6],[1,9]")),
      // A transformation then a terminal, both within the groups.
      atom_case(term(SUM, "[38,[" + by_parity + "," + fn1(mul(x, "10")) + "]]"), grouped("[0,60],[1,90]")),
      // Folding reads rows one by one, which a grouped stream does not give.
      runtime_error_case(term(FOLD, by_parity + ",0," + fn2(add(x, y))),
                         "Cannot treat the output of `group` as a stream (did you mean to `ungroup`?).", "QUERY_LOGIC",
                         "[0]"),
  });
}

TEST(SequenceTermsTest, OncePerGroupOfGroupedData) {
  expect_answers({
      atom_case(term(SUM, "[38,[" + parity_data + "," + fn1(mul(x, "10")) + "]]"), grouped("[0,60],[1,90]")),
      atom_case(term(COUNT, "[39,[" + parity_data + "," + fn1(gt(x, "2")) + "]]"), grouped("[0,1],[1,2]")),
      atom_case(term(COUNT, "[40,[" + parity_data + "," + fn1(arr(x + "," + x)) + "]]"), grouped("[0,4],[1,6]")),
      atom_case(term(COUNT, parity_data), grouped("[0,2],[1,3]")),
      atom_case(term(MIN, parity_data), grouped("[0,2],[1,1]")),
      atom_case(term(FOLD, parity_data + ",0," + fn2(add(x, y))), grouped("[0,6],[1,9]")),
      atom_case(term(REDUCE, parity_data + "," + fn2(add(x, y))), grouped("[0,6],[1,9]")),
  });
}

}  // namespace seq_aggregate_test
}  // namespace

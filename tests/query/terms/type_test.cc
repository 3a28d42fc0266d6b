// Tests of COERCE_TO and TYPE_OF through the query path: every conversion between datum types with its errors,
// the identities that hand back the value itself, conversions of tables, rows, databases and functions, and the
// type names of every kind of value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/env.hpp"
#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/terms/cluster_test_util.hpp"

namespace {
namespace type_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;
using test_support::string_json;

// The value goes in raw, as an already written term, while the type is quoted here. A text value
// therefore brings its own quotes: coerce(R"("1.5")", "number") gives [51,["1.5","number"]]. The
// result is a term again, so calls nest, as in the object to array and back case. A type that is
// not a string cannot be made this way, which is why one case below spells out [51,[1,2]].
std::string coerce(const std::string &value, const std::string &type) {
  return "[51,[" + value + "," + string_json(type) + "]]";
}
// Wrapped around coerce, this tells which kind of value a conversion left, which the answered rows
// alone would not show: a table coerced to STREAM is still reported as TABLE. The answer is a JSON
// string, so the expected names carry their own quotes.
std::string type_of(const std::string &value) { return "[52,[" + value + "]]"; }

// This is a term that makes the binary when the query runs; the constant after it is the form in
// which that value is answered.
const std::string binary_ab = "[155,[\"ab\"]]";
// Two paths must end in this one result: the binary coerced to its own type, and the plain text
// "ab" coerced to BINARY.
const std::string binary_ab_json = R"({"$quql_type$":"BINARY","data":"YWI="})";

// The backtrace, the last argument of the error cases, separates two kinds of failure. A pair of
// types with no conversion blames the value and gives [0]; a conversion that exists but fails on
// its input, such as unreadable number text or a duplicate key, gives []. A type argument that is
// not a string gives [1]. The error type varies too: refusing null is NON_EXISTENCE, refusing
// other values is QUERY_LOGIC.
TEST(CoerceTermTest, BetweenDatumTypes) {
  // The text with a NUL is built with an explicit length of 3, since a string made from the bare
  // literal would end at the NUL and hold just "1", which is a valid number. The expected message
  // shows only `1`, so it is the refusal itself that proves the x was read. White space is
  // accepted in front, so " \t\n-2e3" gives -2000, but "1.5 " fails.
  test_support::expect_answers({
      // Text to numbers: the whole text after optional leading white space, in any case of the type's name.
      atom_case(coerce(R"("1.5")", "number"), "1.5"),
      atom_case(coerce(R"("1.5")", "Number"), "1.5"),
      atom_case(coerce(string_json(" \t\n-2e3"), "NUMBER"), "-2000"),
      atom_case(coerce(R"("0x10")", "NUMBER"), "16"),
      runtime_error_case(coerce(R"("1.5 ")", "NUMBER"), "Could not coerce `1.5 ` to NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"("")", "NUMBER"), "Could not coerce `` to NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"("  ")", "NUMBER"), "Could not coerce `  ` to NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"("1,5")", "NUMBER"), "Could not coerce `1,5` to NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"("one")", "NUMBER"), "Could not coerce `one` to NUMBER.", "QUERY_LOGIC", "[]"),
      // A NUL byte does not end the text: what follows it counts.
      runtime_error_case(coerce(string_json(std::string("1\0x", 3)), "NUMBER"), "Could not coerce `1` to NUMBER.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"("1e999")", "NUMBER"), "Non-finite number: inf", "QUERY_LOGIC", "[]"),
      // Anything to text: its JSON, a string itself, a binary its bytes.
      atom_case(coerce("1", "STRING"), R"("1")"),
      atom_case(coerce("1.25", "string"), R"("1.25")"),
      atom_case(coerce("null", "STRING"), R"("null")"),
      atom_case(coerce("true", "STRING"), R"("true")"),
      atom_case(coerce(R"({"a":[2,[1,"x"]]})", "STRING"), string_json(R"({"a":[1,"x"]})")),
      atom_case(coerce("[2,[1,[2,[]]]]", "STRING"), string_json("[1,[]]")),
      atom_case(coerce(R"("x\"y")", "STRING"), R"("x\"y")"),
      atom_case(coerce(binary_ab, "STRING"), R"("ab")"),
      atom_case(coerce(binary_ab, "BINARY"), binary_ab_json),
      atom_case(coerce(R"("ab")", "BINARY"), binary_ab_json),
      atom_case(coerce(R"("")", "BINARY"), R"({"$quql_type$":"BINARY","data":""})"),
      runtime_error_case(coerce(R"({"$quql_type$":"BINARY","data":"YWL/"})", "STRING"),
                         "String `ab` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 2.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(binary_ab, "NUMBER"), "Cannot coerce BINARY to NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce(binary_ab, "ARRAY"), "Cannot coerce BINARY to ARRAY.", "QUERY_LOGIC", "[0]"),
      // Truth: false for null alone.
      atom_case(coerce("null", "BOOL"), "false"),
      atom_case(coerce("false", "BOOL"), "false"),
      atom_case(coerce("0", "BOOL"), "true"),
      atom_case(coerce(R"("")", "BOOL"), "true"),
      atom_case(coerce("[2,[]]", "BOOL"), "true"),
      atom_case(coerce("{}", "bool"), "true"),
      atom_case(coerce(binary_ab, "BOOL"), "true"),
      // Objects and arrays of pairs, both ways.
      atom_case(coerce(R"({"b":2,"a":1})", "ARRAY"), R"([["a",1],["b",2]])"),
      atom_case(coerce("{}", "ARRAY"), "[]"),
      atom_case(coerce(R"([2,[[2,["b",2]],[2,["a",[2,[1]]]]]])", "OBJECT"), R"({"a":[1],"b":2})"),
      atom_case(coerce("[2,[]]", "OBJECT"), "{}"),
      atom_case(coerce(coerce(R"({"b":2,"a":1})", "ARRAY"), "OBJECT"), R"({"a":1,"b":2})"),
      runtime_error_case(coerce(R"([2,[[2,["a",1]],[2,["a",{"x":2}]]]])", "OBJECT"),
                         "Duplicate key \"a\" in coerced object.  (got 1 and {\n\t\"x\": 2\n} as values)",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"([2,[[2,["a",1,2]]]])", "OBJECT"), "Expected array of size 2, but got size 3.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce(R"([2,[[2,["a"]]]])", "OBJECT"), "Expected array of size 2, but got size 1.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce("[2,[5]]", "OBJECT"), "Expected type ARRAY but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce("[2,[[2,[1,2]]]]", "OBJECT"), "Expected type STRING but found NUMBER.", "QUERY_LOGIC",
                         "[]"),
      // Identities: the value itself.
      atom_case(coerce(R"("x")", "STRING"), R"("x")"),
      atom_case(coerce("[2,[1,2]]", "ARRAY"), "[1,2]"),
      atom_case(coerce("[2,[1,2]]", "STREAM"), "[1,2]"),
      atom_case(coerce("[2,[1,2]]", "DATUM"), "[1,2]"),
      atom_case(coerce("3", "DATUM"), "3"),
      atom_case(coerce("3", "STREAM"), "3"),
      atom_case(coerce("null", "NULL"), "null"),
      atom_case(coerce(R"({"a":1})", "OBJECT"), R"({"a":1})"),
      // Pairs not converted.
      runtime_error_case(coerce("null", "NUMBER"), "Cannot coerce NULL to NUMBER.", "NON_EXISTENCE", "[0]"),
      runtime_error_case(coerce("null", "ARRAY"), "Cannot coerce NULL to ARRAY.", "NON_EXISTENCE", "[0]"),
      runtime_error_case(coerce("1", "ARRAY"), "Cannot coerce NUMBER to ARRAY.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("1", "OBJECT"), "Cannot coerce NUMBER to OBJECT.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("true", "NUMBER"), "Cannot coerce BOOL to NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce(R"("a")", "ARRAY"), "Cannot coerce STRING to ARRAY.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce(R"({"a":1})", "NUMBER"), "Cannot coerce OBJECT to NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("[2,[1]]", "NUMBER"), "Cannot coerce ARRAY to NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("[2,[1]]", "TABLE"), "Cannot coerce ARRAY to TABLE.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("1", "SELECTION<ARRAY>"), "Cannot coerce NUMBER to SELECTION<ARRAY>.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(coerce("1", "MAXVAL"), "Cannot coerce NUMBER to MAXVAL.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("[69,[[2,[1]],1]]", "STRING"), "Cannot coerce FUNCTION to STRING.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(coerce("[69,[[2,[1]],1]]", "ARRAY"), "Cannot coerce FUNCTION to ARRAY.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("1", "float"), "Unknown Type: FLOAT", "QUERY_LOGIC", "[]"),
      runtime_error_case(coerce("1", "grouped_stream"), "Unknown Type: GROUPED_STREAM", "QUERY_LOGIC", "[]"),
      runtime_error_case("[51,[1,2]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[1]"),
      compile_error_case("[51,[1]]", "Expected 2 arguments but found 1.", "[]"),
  });
}

// Arrays are built under the query's limit: a pair is an array too.
TEST(CoerceTermTest, ArraysUnderTheLimit) {
  // With a limit of 2, two keys fit exactly: the outer array has 2 elements and so has each pair.
  // A third key makes the outer array too long. With a limit of 1 and a single key the outer array
  // would fit, so there the error can come only from the pair, which has 2 elements.
  test_support::expect_answers({
      atom_case(coerce(R"({"a":1,"b":2})", "ARRAY"), R"([["a",1],["b",2]])", R"({"array_limit":2})"),
      runtime_error_case(coerce(R"({"a":1,"b":2,"c":3})", "ARRAY"), "Array over size limit `2`.", "RESOURCE_LIMIT",
                         "[]", R"({"array_limit":2})"),
      runtime_error_case(coerce(R"({"a":1})", "ARRAY"), "Array over size limit `1`.", "RESOURCE_LIMIT", "[]",
                         R"({"array_limit":1})"),
  });
}

// Before query-language version 1.16 a datum becomes its printed form, not its JSON.
TEST(CoerceTermTest, OlderVersionsPrintDatums) {
  // Only the object tells the versions apart: the printed form has line breaks, a tab after the
  // colon and a space after the comma, where JSON has none. The number and the empty array read
  // the same in both, so they guard against a change that should touch neither. The texts are kept
  // unquoted and turned into JSON strings when compared.
  const struct {
    std::string value;
    std::string v1_15;
    std::string latest;
  } cases[] = {
      {R"({"a":[2,[1,"x"]]})", "{\n\t\"a\":\t[1, \"x\"]\n}", R"({"a":[1,"x"]})"},
      {"1.5", "1.5", "1.5"},
      {"[2,[]]", "[]", "[]"},
  };
  for (const auto &c : cases) {
    // Each value runs on both sides of the boundary: v1_15 is the last version expected to print,
    // v1_16 the first expected to give JSON. The list of pairs lives as long as the loop, so the
    // references bound to its elements stay valid in the body.
    for (const auto &[version, text] :
         {std::pair{quql_version_t::v1_15, c.v1_15}, std::pair{quql_version_t::v1_16, c.latest}}) {
      // The version is fixed when the environment is made, so each run needs its own. This is also
      // why the query is compiled and run directly here instead of going through expect_answers.
      ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, version);
      const test_support::outcome_t out = test_support::compiled_query_t(coerce(c.value, "STRING")).run(&env);
      EXPECT_EQ(string_json(text), out.result) << c.value << ": " << out.message;
    }
  }
}

// These are the rows the fixture's table starts with, and the expected answer wherever a coercion
// reads the table whole. Later cases rely on the same rows by key, so a change to the fixture's
// rows has to be followed here and there.
const char *const all_rows = R"([{"id":1,"v":"r1"},{"id":2,"v":"r2"},{"id":3,"v":"r3"}])";

// A table coerced to TABLE or STREAM stays a table and is not read into an array, while ARRAY and
// DATUM give its rows. OBJECT is different from the refused types: the conversion starts, then
// fails on a row that is an object where a pair was expected, so its backtrace is [] and not [0].
TEST(CoerceTermTest, TablesRowsDatabasesAndFunctions) {
  test_support::rows_cluster_t cluster;
  const std::string table = R"([15,["rows"]])";
  const std::string row = "[16,[" + table + ",1]]";
  // The table holds keys 1 to 3, so reading key 9 gives null. It must then behave as a literal
  // null does: false as BOOL, and a NON_EXISTENCE error as NUMBER.
  const std::string missing_row = "[16,[" + table + ",9]]";
  const std::string db = R"([14,["test"]])";
  const std::vector<test_support::case_t> cases = {
      atom_case(coerce(table, "ARRAY"), all_rows),
      atom_case(coerce(table, "array"), all_rows),
      atom_case(coerce(table, "DATUM"), all_rows),
      atom_case(type_of(coerce(table, "TABLE")), R"("TABLE")"),
      atom_case(type_of(coerce(table, "STREAM")), R"("TABLE")"),
      atom_case(coerce(table, "BOOL"), "true"),
      runtime_error_case(coerce(table, "SELECTION<ARRAY>"), "Cannot coerce TABLE to SELECTION<ARRAY>.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(coerce(table, "STRING"), "Cannot coerce TABLE to STRING.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce(table, "DB"), "Cannot coerce TABLE to DB.", "QUERY_LOGIC", "[0]"),
      // Rows are no pairs.
      runtime_error_case(coerce(table, "OBJECT"), "Expected type ARRAY but found OBJECT.", "QUERY_LOGIC", "[]"),
      // A selected row is a datum; coerced to an object it stays the selection.
      atom_case(type_of(coerce(row, "OBJECT")), R"("SELECTION<OBJECT>")"),
      atom_case(type_of(coerce(row, "SELECTION<OBJECT>")), R"("SELECTION<OBJECT>")"),
      atom_case(coerce(row, "ARRAY"), R"([["id",1],["v","r1"]])"),
      atom_case(coerce(row, "STRING"), string_json(R"({"id":1,"v":"r1"})")),
      atom_case(coerce(missing_row, "BOOL"), "false"),
      runtime_error_case(coerce(missing_row, "NUMBER"), "Cannot coerce NULL to NUMBER.", "NON_EXISTENCE", "[0]"),
      atom_case(type_of(coerce(db, "DB")), R"("DB")"),
      atom_case(coerce(db, "BOOL"), "true"),
      runtime_error_case(coerce(db, "STRING"), "Cannot coerce DB to STRING.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce(db, "ARRAY"), "Cannot coerce DB to ARRAY.", "QUERY_LOGIC", "[0]"),
      atom_case(coerce("[69,[[2,[1]],1]]", "BOOL"), "true"),
      atom_case(type_of(coerce("[69,[[2,[1]],1]]", "FUNCTION")), R"("FUNCTION")"),
  };
  // The call to expect_answers needs no namespace because the element type of the vector belongs
  // to test_support, and the lookup follows the argument. The tests that pass a braced list must
  // write the namespace out, as such a list has no type to look up by. The lambda holds the cases
  // by reference.
  test_support::on_connection(&cluster,
                              [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// x => x % 2 and x => x.
const std::string parity = "[69,[[2,[1]],[28,[[10,[1]],2]]]]";
// The 2,[1] part declares parameter 1 and [10,[1]] reads it back. Grouping by the value itself
// gives each distinct value its own group, so [2,1] yields two groups of one element.
const std::string identity = "[69,[[2,[1]],[10,[1]]]]";
// Both arguments are spliced in as finished terms. The result is still grouped, so the tests wrap
// it further: in 150 to get an array of groups, in 43 to count each group first, or in type_of and
// coerce.
std::string group_of(const std::string &seq, const std::string &func) { return "[144,[" + seq + "," + func + "]]"; }

// The inputs are chosen so that key order differs from arrival order. Of 1 to 5, the first value
// has remainder 1, yet group 0 with [2,4] must come first; [2,1] grouped by itself must come out
// as 1, then 2. Inside a group the values keep their input order. An empty sequence has no groups
// and gives an empty array, not an error.
TEST(UngroupTermTest, GroupsInKeyOrder) {
  test_support::expect_answers({
      atom_case("[150,[" + group_of("[2,[1,2,3,4,5]]", parity) + "]]",
                R"([{"group":0,"reduction":[2,4]},{"group":1,"reduction":[1,3,5]}])"),
      atom_case("[150,[" + group_of("[2,[2,1]]", identity) + "]]",
                R"([{"group":1,"reduction":[1]},{"group":2,"reduction":[2]}])"),
      atom_case("[150,[" + group_of("[2,[]]", identity) + "]]", "[]"),
      // Grouped data: the counts of the groups.
      atom_case("[150,[[43,[" + group_of("[2,[1,2,3]]", parity) + "]]]]",
                R"([{"group":0,"reduction":1},{"group":1,"reduction":2}])"),
      // Grouped streams and grouped data are seen whole by TYPE_OF; COERCE_TO works in each group.
      atom_case(type_of(group_of("[2,[2,1]]", identity)), R"("GROUPED_STREAM")"),
      atom_case(type_of("[43,[" + group_of("[2,[2,1]]", identity) + "]]"), R"("GROUPED_DATA")"),
      atom_case(coerce(group_of("[2,[1,2,3]]", parity), "STRING"),
                R"({"$quql_type$":"GROUPED_DATA","data":[[0,"[2]"],[1,"[1,3]"]]})"),
  });
}

// The message carries the refused value in printed form, so an array spreads over several lines
// with tabs. Null gets the same wording but the type NON_EXISTENCE. Both blame argument 0, while a
// missing argument is already refused at compile time.
TEST(UngroupTermTest, RefusesWhatIsNotGrouped) {
  test_support::expect_answers({
      runtime_error_case("[150,[[2,[1,2]]]]", "Expected type GROUPED_DATA but found DATUM:\n[\n\t1,\n\t2\n]",
                         "QUERY_LOGIC", "[0]"),
      runtime_error_case("[150,[null]]", "Expected type GROUPED_DATA but found DATUM:\nnull", "NON_EXISTENCE", "[0]"),
      compile_error_case("[150,[]]", "Expected 1 argument but found 0.", "[]"),
  });
}

// Literals need no cluster, but the database, table, row and slice cases do, so the whole list
// runs over one connection. An error raised inside the argument is not turned into a type name: it
// passes through with its own message and the USER type, and the backtrace [0] points at the
// argument.
TEST(TypeOfTermTest, NamesEveryKindOfValue) {
  test_support::rows_cluster_t cluster;
  const std::string table = R"([15,["rows"]])";
  // Where contents are checked, the bounds matter. The range of 3 gives 0, 1 and 2; skipping 2 of
  // the three rows leaves id 3; the slice from 1 to 2 leaves out its upper end and gives id 1
  // alone. Coercing the range to STREAM keeps it a stream, while ARRAY reads it out.
  const std::vector<test_support::case_t> cases = {
      atom_case(type_of("1"), R"("NUMBER")"),
      atom_case(type_of("null"), R"("NULL")"),
      atom_case(type_of("false"), R"("BOOL")"),
      atom_case(type_of(R"("")"), R"("STRING")"),
      atom_case(type_of("[2,[]]"), R"("ARRAY")"),
      atom_case(type_of("{}"), R"("OBJECT")"),
      atom_case(type_of(binary_ab), R"("PTYPE<BINARY>")"),
      atom_case(type_of(R"({"$quql_type$":"TIME","epoch_time":0,"timezone":"+00:00"})"), R"("PTYPE<TIME>")"),
      atom_case(type_of("[69,[[2,[1]],1]]"), R"("FUNCTION")"),
      atom_case(type_of(R"([14,["test"]])"), R"("DB")"),
      atom_case(type_of(table), R"("TABLE")"),
      atom_case(type_of("[16,[" + table + ",1]]"), R"("SELECTION<OBJECT>")"),
      // The memory table's reads are arrays in memory.
      atom_case(type_of("[78,[" + table + ",1,2]]"), R"("SELECTION<ARRAY>")"),
      // The memory table's slices are arrays in memory too.
      atom_case(type_of("[30,[" + table + ",1]]"), R"("SELECTION<ARRAY>")"),
      atom_case(type_of("[182,[" + table + R"(,1,2],{"index":"id"}])"), R"("TABLE_SLICE")"),
      atom_case(type_of("[173,[3]]"), R"("STREAM")"),
      atom_case(type_of("[180,[]]"), R"("MINVAL")"),
      atom_case(type_of("[181,[]]"), R"("MAXVAL")"),
      atom_case(type_of(coerce("[173,[3]]", "ARRAY")), R"("ARRAY")"),
      atom_case(type_of(coerce("[173,[3]]", "STREAM")), R"("STREAM")"),
      atom_case(coerce(R"([173,[3]])", "ARRAY"), "[0,1,2]"),
      atom_case(coerce("[30,[" + table + ",2]]", "ARRAY"), R"([{"id":3,"v":"r3"}])"),
      atom_case(coerce("[182,[" + table + R"(,1,2],{"index":"id"}])", "ARRAY"), R"([{"id":1,"v":"r1"}])"),
      atom_case(type_of(coerce("[182,[" + table + R"(,1,2],{"index":"id"}])", "TABLE_SLICE")), R"("TABLE_SLICE")"),
      runtime_error_case(coerce("[182,[" + table + R"(,1,2],{"index":"id"}])", "TABLE"),
                         "Cannot coerce TABLE_SLICE to TABLE.", "QUERY_LOGIC", "[0]"),
      // A selection is a selection whatever it streams over, and coerced to one it is itself.
      atom_case(type_of(coerce("[30,[" + table + ",1]]", "SELECTION<STREAM>")), R"("SELECTION<ARRAY>")"),
      runtime_error_case(coerce("[30,[" + table + ",1]]", "SELECTION<ARRAY>"),
                         "Cannot coerce SELECTION<STREAM> to SELECTION<ARRAY>.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(coerce("[173,[3]]", "NUMBER"), "Cannot coerce STREAM to NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(type_of("[12,[\"no\"]]"), "no", "USER", "[0]"),
      compile_error_case("[52,[1,2]]", "Expected 1 argument but found 2.", "[]"),
  };
  test_support::on_connection(&cluster,
                              [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

}  // namespace type_test
}  // namespace

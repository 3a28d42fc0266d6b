// Tests of NTH, SLICE, LIMIT, IS_EMPTY and CONTAINS through the query path: arrays, strings by code point, binary
// data by byte, tables read as lazy selections with the refusals of indexes a stream cannot take, grouped streams,
// and the matching of each wanted value and predicate by an element of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/terms/cluster_test_util.hpp"

namespace {
namespace arr_access_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;
using test_support::string_json;

// Joins the arguments into the query text as they stand, so the caller writes the commas between
// them: term(45, "[2,[1,2]],0") gives [45,[[2,[1,2]],0]]. Empty args still leave an empty list,
// which the count errors rely on, and empty optargs drop the third element together with its
// comma.
std::string term(int type, const std::string &args, const std::string &optargs = "") {
  return "[" + std::to_string(type) + ",[" + args + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}
// Turns what a table yields into an array that can be compared with a literal. The error cases
// leave this wrapper out, since it would put the tested term one level deeper and shift every
// expected position.
std::string as_array(const std::string &value) { return "[51,[" + value + ",\"ARRAY\"]]"; }
// The answer is a type name as a JSON string. It tells a row that is still a selection of its
// table from a plain object, which would compare equal by value.
std::string type_of(const std::string &value) { return "[52,[" + value + "]]"; }

// The numbers that term() writes at the head of each query; they choose the term that runs, so a
// wrong one would test something else.
constexpr int nth = 45, slice = 30, limit = 71, is_empty = 86, contains = 93, offsets_of = 87;
// Each element equals its own position, so an expected slice reads directly as the list of
// positions kept.
const std::string five = "[2,[0,1,2,3,4]]";
// Named without a database, while the table below has the same name inside the database "other".
// The cases expect three rows here and none there.
const std::string table = R"([15,["rows"]])";
const std::string empty_table = R"([15,[[14,["other"]],"rows"]])";
// The rows as the cluster is expected to hold them, in reading order: positions 0, 1 and 2 are ids
// 1, 2 and 3. They serve as expected answers, and row2 also as an argument, so they must stay
// valid as query literals.
const char *const row1 = R"({"id":1,"v":"r1"})";
const char *const row2 = R"({"id":2,"v":"r2"})";
const char *const row3 = R"({"id":3,"v":"r3"})";
// x => x > n
std::string above(int n) { return "[69,[[2,[1]],[21,[[10,[1]]," + std::to_string(n) + "]]]]"; }

// Starts a cluster of its own for each call and runs all the given cases over one connection to
// it. The cluster is handed over by pointer and the cases are captured by reference, so both have
// to live until on_connection returns.
void expect_on_rows(const std::vector<test_support::case_t> &cases) {
  test_support::rows_cluster_t cluster;
  test_support::on_connection(&cluster,
                              [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// A negative index counts from the end: on two elements -2 is position 0, and -3 is out of bounds.
// On a table, -1 is the one negative index accepted. An index beyond 32 signed bits, such as
// 2147483648, fails while the argument is read, hence position [1], while an index out of bounds
// is reported at the term.
TEST(NthTermTest, ArraysTablesAndGroups) {
  // x => x modulo 2. Grouping 1 to 4 by it puts 2 and 4 under key 0, and 1 and 3 under key 1, so
  // index -1 picks 4 and 3.
  const std::string parity = "[69,[[2,[1]],[28,[[10,[1]],2]]]]";
  expect_on_rows({
      atom_case(term(nth, "[2,[1,2]],0"), "1"),
      atom_case(term(nth, "[2,[1,2]],-2"), "1"),
      atom_case(term(nth, "[2,[1,2]],-1"), "2"),
      runtime_error_case(term(nth, "[2,[]],-1"), "Index out of bounds: -1", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(nth, "[2,[1,2]],-3"), "Index out of bounds: -3", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(nth, "[2,[1,2]],2"), "Index out of bounds: 2", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(nth, "[2,[1]],2147483648"), "Integer too large: 2147483648", "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(nth, "[2,[1]],-2147483649"), "Integer too large: -2147483649", "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(nth, "[2,[1]],0.5"), "Number not an integer: 0.5", "QUERY_LOGIC", "[1]"),
      runtime_error_case(term(nth, R"("ab",0)"), "Cannot convert STRING to SEQUENCE", "QUERY_LOGIC", "[]"),
      // A table's rows are read in order; the row is a selection of its table.
      atom_case(term(nth, table + ",0"), row1),
      atom_case(term(nth, table + ",2"), row3),
      atom_case(term(nth, table + ",-1"), row3),
      atom_case(type_of(term(nth, table + ",1")), R"("SELECTION<OBJECT>")"),
      runtime_error_case(term(nth, table + ",3"), "Index out of bounds: 3", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(nth, empty_table + ",-1"), "Index out of bounds: -1", "NON_EXISTENCE", "[]"),
      runtime_error_case(term(nth, table + ",-2"), "Cannot use an index < -1 (-2) on a stream.", "QUERY_LOGIC", "[]"),
      // The element of each group of a grouped stream.
      atom_case(term(nth, "[144,[[2,[1,2,3,4]]," + parity + "]],-1"),
                R"({"$quql_type$":"GROUPED_DATA","data":[[0,4],[1,3]]})"),
      compile_error_case(term(nth, "[2,[1]]"), "Expected 2 arguments but found 1.", "[]"),
  });
}

// Bounds outside the array are cut to it instead of failing, unlike the index of NTH. With nothing
// said, the left bound is included and the right one is not, so 1,3 keeps positions 1 and 2.
TEST(SliceTermTest, ArraysStringsAndBinaryData) {
  // Includes the right index: 1,3 then keeps positions 1, 2 and 3. A right index before the start
  // still gives nothing: -10 on five elements yields [] even when closed.
  const std::string closed_right = R"({"right_bound":"closed"})";
  // Skips the left index: 1,3 then keeps position 2 alone. A left index before the start has no
  // element to skip, so -10,2 keeps positions 0 and 1 whether open or closed.
  const std::string open_left = R"({"left_bound":"open"})";
  // 4294967296 is 2^32, which cut to 32 bits would be 0 and return the whole array where [] is
  // expected. The accented and Cyrillic letters take two bytes each in UTF-8, so slicing by bytes
  // would give other strings. A null here is a QUERY_LOGIC error, not a missing value.
  test_support::expect_answers({
      atom_case(term(slice, five + ",1"), "[1,2,3,4]"),
      atom_case(term(slice, five + ",1,3"), "[1,2]"),
      atom_case(term(slice, five + ",1,3", closed_right), "[1,2,3]"),
      atom_case(term(slice, five + ",1,3", open_left), "[2]"),
      atom_case(term(slice, five + ",-2"), "[3,4]"),
      atom_case(term(slice, five + ",0,-1"), "[0,1,2,3]"),
      atom_case(term(slice, five + ",-10,2"), "[0,1]"),
      atom_case(term(slice, five + ",-10,2", open_left), "[0,1]"),
      atom_case(term(slice, five + ",0,-10", closed_right), "[]"),
      atom_case(term(slice, five + ",3,1"), "[]"),
      atom_case(term(slice, five + ",7,9"), "[]"),
      atom_case(term(slice, five + ",4294967296"), "[]"),
      atom_case(term(slice, five + ",2,4294967296"), "[2,3,4]"),
      // Strings by code point, binary data by byte.
      atom_case(term(slice, string_json("hélло") + ",1,3"), string_json("él")),
      atom_case(term(slice, string_json("hélло") + ",-2"), string_json("ло")),
      atom_case(term(slice, string_json("") + ",0"), string_json("")),
      atom_case(term(slice, R"([155,["abcd"]],1,3)"), R"({"$quql_type$":"BINARY","data":"YmM="})"),
      atom_case(term(slice, R"([155,["abcd"]],-1)"), R"({"$quql_type$":"BINARY","data":"ZA=="})"),
      runtime_error_case(term(slice, "5,0"), "Expected ARRAY, BINARY, or STRING, but found NUMBER.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(term(slice, "null,0"), "Expected ARRAY, BINARY, or STRING, but found NULL.", "QUERY_LOGIC",
                         "[0]"),
      runtime_error_case(term(slice, five + ",0", R"({"left_bound":"half"})"),
                         "Expected `open` or `closed` for optarg `left_bound` (got `\"half\"`).", "QUERY_LOGIC", "[]"),
      runtime_error_case(term(slice, five + ",\"0\""), "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[1]"),
      compile_error_case(term(slice, five), "Expected between 2 and 3 arguments but found 1.", "[]"),
  });
}

// Negative indexes are refused on a table except for a closed right bound of -1, which means up to
// the last row. An open -1 would have to leave that row out, and it is an error.
TEST(SliceTermTest, TablesAreStreams) {
  const std::string all = std::string("[") + row1 + "," + row2 + "," + row3 + "]";
  // Open on the left and closed on the right, 0,1 keeps position 1 only, which is row2. Slicing
  // from 1 and then taking element 0 gives row2 as well, because the second index counts within
  // the slice.
  expect_on_rows({
      atom_case(as_array(term(slice, table + ",2")), std::string("[") + row3 + "]"),
      atom_case(as_array(term(slice, table + ",0,1")), std::string("[") + row1 + "]"),
      atom_case(as_array(term(slice, table + ",0,1", R"({"left_bound":"open","right_bound":"closed"})")),
                std::string("[") + row2 + "]"),
      atom_case(as_array(term(slice, table + ",0,-1", R"({"right_bound":"closed"})")), all),
      atom_case(as_array(term(slice, table + ",4294967296")), "[]"),
      atom_case(as_array(term(slice, table + ",1,4294967296")), std::string("[") + row2 + "," + row3 + "]"),
      runtime_error_case(term(slice, table + ",0,-1"), "Cannot slice to an open right index of -1 on a stream.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case(term(slice, table + ",-1"), "Cannot use a negative left index on a stream.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(term(slice, table + ",0,-2"), "Cannot use a right index < -1 on a stream.", "QUERY_LOGIC",
                         "[]"),
      // The rows stay a selection of their table.
      atom_case(term(nth, term(slice, table + ",1") + ",0"), row2),
      atom_case(type_of(term(nth, term(slice, table + ",1") + ",0")), R"("SELECTION<OBJECT>")"),
      runtime_error_case(term(slice, R"([14,["test"]],0)"), "Cannot slice non-sequences.", "QUERY_LOGIC", "[0]"),
  });
}

// A limit above the length returns everything, and 0 returns nothing. A negative limit is reported
// at the term, but one too large for 32 bits at the argument, as with NTH.
TEST(LimitTermTest, ArraysAndTables) {
  expect_on_rows({
      atom_case(term(limit, five + ",2"), "[0,1]"),
      atom_case(term(limit, five + ",0"), "[]"),
      atom_case(term(limit, five + ",9"), "[0,1,2,3,4]"),
      runtime_error_case(term(limit, five + ",-1"), "LIMIT takes a non-negative argument (got -1)", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(term(limit, five + ",2147483648"), "Integer too large: 2147483648", "QUERY_LOGIC", "[1]"),
      atom_case(as_array(term(limit, table + ",2")), std::string("[") + row1 + "," + row2 + "]"),
      atom_case(as_array(term(limit, table + ",0")), "[]"),
      atom_case(type_of(term(nth, term(limit, table + ",2") + ",-1")), R"("SELECTION<OBJECT>")"),
      runtime_error_case(term(limit, "1,1"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
  });
}

// A null element counts as an element, so [null] is not empty.
TEST(IsEmptyTermTest, ReadsAtMostOneElement) {
  expect_on_rows({
      atom_case(term(is_empty, "[2,[]]"), "true"),
      atom_case(term(is_empty, "[2,[null]]"), "false"),
      atom_case(term(is_empty, table), "false"),
      atom_case(term(is_empty, empty_table), "true"),
      runtime_error_case(term(is_empty, "1"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
  });
}

// Equal wanted values each use up an element: 1,1 needs two ones, which [1,2] lacks. With nothing
// wanted the answer is true for [1,2] but false for an empty array.
TEST(ContainsTermTest, EachValueAndPredicateNeedsAnElementOfItsOwn) {
  // Predicates are matched greedily in reading order, without going back: 10 is spent on x > 0
  // although giving it to x > 5 would let 3 meet the other. In the case of three, 10 meets x > 5,
  // 3 meets x > 0 and 7 meets x > 6. The error position [1,1] is the function's body: argument 1
  // of the term, then argument 1 of the function.
  expect_on_rows({
      atom_case(term(contains, "[2,[1,1,2]],1,1"), "true"),
      atom_case(term(contains, "[2,[1,2]],1,1"), "false"),
      atom_case(term(contains, "[2,[1,2]],2,1"), "true"),
      atom_case(term(contains, "[2,[1,2]],3"), "false"),
      atom_case(term(contains, "[2,[1,2]]"), "true"),
      atom_case(term(contains, "[2,[]]"), "false"),
      atom_case(term(contains, R"([2,[{"a":1}]],{"a":1.0})"), "true"),
      // One element may meet a value and a predicate.
      atom_case(term(contains, "[2,[5]],5," + above(3)), "true"),
      // 10 meets the first predicate, and 3 not the second; the other way round both are met.
      atom_case(term(contains, "[2,[10,3]]," + above(0) + "," + above(5)), "false"),
      atom_case(term(contains, "[2,[10,3]]," + above(5) + "," + above(0)), "true"),
      // After the first predicate is met the last one takes its place: 10 meets A, then 3 is tried against C first.
      atom_case(term(contains, "[2,[10,3,7]]," + above(5) + "," + above(6) + "," + above(0)), "true"),
      atom_case(term(contains, table + R"(,{"id":2,"v":"r2"})"), "true"),
      atom_case(term(contains, empty_table + "," + above(0)), "false"),
      runtime_error_case(term(contains, "[2,[1]],[69,[[2,[1]],[12,[\"no\"]]]]"), "no", "USER", "[1,1]"),
      runtime_error_case(term(contains, "1,1"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case(term(contains, ""), "Expected 1 or more arguments but found 0.", "[]"),
  });
}

// A function as second argument is called on each element, and anything else is compared for
// equality. Positions count from 0, and finding no match gives an empty array, not an error.
TEST(OffsetsOfTermTest, PositionsOfEqualElementsOrOfThoseThePredicateAccepts) {
  // With x > 5 over 4, 7, 1, 9 the accepted elements are 7 and 9, at positions 1 and 3. The table
  // case goes through as_array like the other table results.
  expect_on_rows({
      atom_case(term(offsets_of, "[2,[1,2,1,3]],1"), "[0,2]"),
      atom_case(term(offsets_of, R"([2,[1.0,{"a":1},"1"]],{"a":1})"), "[1]"),
      atom_case(term(offsets_of, "[2,[1,2]],5"), "[]"),
      atom_case(term(offsets_of, "[2,[4,7,1,9]]," + above(5)), "[1,3]"),
      atom_case(as_array(term(offsets_of, table + "," + row2)), "[1]"),
      runtime_error_case(term(offsets_of, "[2,[1]],[69,[[2,[1]],[12,[\"no\"]]]]"), "no", "USER", "[1,1]"),
      runtime_error_case(term(offsets_of, "1,1"), "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case(term(offsets_of, "[2,[1]]"), "Expected 2 arguments but found 1.", "[]"),
  });
}

}  // namespace arr_access_test
}  // namespace

// A tour of the query language as a client uses it: short queries in the driver's wire form, answered through the
// real query path over the memory tables of the fake cluster, mixing the families of terms the way client code does
// (nested terms, functions over sequences, grouped results, writes followed by the reads that see them). Each case
// gives the exact answer or error, with the back-trace of the failing argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/query_answer_test_util.hpp"
#include "query/terms/cluster_test_util.hpp"

namespace {
namespace language_tour_test {

using namespace test_support;

// Builds each query as plain text and lists it beside the answer it must get. Small builders nest
// into one another: one wraps a type number and arguments into a term, and the others use the same
// shape for functions, arrays, field reads and ordered reads, so a whole query is one string. A
// second group of builders writes expected answers, such as table rows and grouped data. The
// single test joins these into one list and sends it over one connection to one cluster. That
// cluster's table is shared state: the later cases write to it and then read it back, so the order
// of the list matters.
std::string term(int type, const std::string &args, const std::string &optargs = "") {
  // The arguments are spliced in as they stand, already joined by commas, so a string needs its
  // own JSON quotes and nothing is escaped here. term(28, "7,-3") gives [28,[7,-3]], and empty
  // arguments still give a valid term, [12,[]]. The third element appears only when optional
  // arguments are passed, as in [94,[{}],{"x":1}].
  return "[" + std::to_string(type) + ",[" + args + "]" + (optargs.empty() ? "" : "," + optargs) + "]";
}
// function(x) and function(x, y); x and y are variables 1 and 2.
std::string fn1(const std::string &body) { return "[69,[[2,[1]]," + body + "]]"; }
// The parameter list is itself an array term holding the ids 1 and 2, and the arguments bind in
// that order: the body x - y called with 10 and 4 gives 6. Both helpers declare id 1, and no case
// here puts one function inside the body of another, where x would be declared twice.
std::string fn2(const std::string &body) { return "[69,[[2,[1,2]]," + body + "]]"; }
// Reads a parameter by its id, so the number must match the one declared in fn1 and fn2. The text
// has a meaning only inside such a body.
const std::string x = "[10,[1]]";
// Usable only in a body given to fn2, since fn1 declares no id 2.
const std::string y = "[10,[2]]";
// A bare [1,2] in a query would be read as a term of type 1, so array values must be wrapped:
// arr("1,2") gives [2,[1,2]]. Expected answers hold plain JSON arrays instead. arr("") is the
// empty array.
std::string arr(const std::string &elements) { return term(2, elements); }
// Adds the quotes around the name, unlike term, so callers pass id and not "id". The first
// argument can be the text of a variable or of a literal object.
std::string field(const std::string &of, const std::string &name) { return term(31, of + ",\"" + name + "\""); }

const std::string rows = R"js([15,["rows"]])js";
// Serves both as an expected answer and, for row(4), as the document to insert. The keys stand in
// sorted order, as answers print them.
std::string row(int id) { return strprintf(R"js({"id":%d,"v":"r%d"})js", id, id); }
// Fixes the order of rows read from the table, so that the exact expected text does not depend on
// how they arrive: keys asked for as 3,1 are expected as rows 1 and 3.
std::string by_id(const std::string &seq) { return term(41, seq + ",\"id\""); }

// Each pair is a [group,reduction] text, and the pairs are joined by commas in group order. This
// is the form of an answer left grouped; cases that wrap the query in term 150 expect a plain
// array of objects instead.
std::string grouped(const std::string &pairs) {
  return R"js({"$quql_type$":"GROUPED_DATA","data":[)js" + pairs + "]}";
}

// The table starts with rows 1 to 3, which the early reads count on: their ids sum to 6. The
// writes then insert row 4, give row 1 a field w, insert 5 and 6, and delete the ids above 4. The
// last table read therefore sees four rows, with w on the first only. A write placed earlier, or a
// table read moved past the writes, changes the expected answers.
TEST(LanguageTourTest, QueriesAcrossTheFamilies) {
  rows_cluster_t cluster;
  const std::string numbers = arr("1,2,3,4,5");
  // Groups numbers by remainder: 2 and 4 fall under 0, and 1, 3 and 5 under 1, which gives the
  // counts 2 and 3.
  const std::string parity = fn1(term(28, x + ",2"));
  // A back-trace lists argument positions from zero, going inwards from the outermost term, so a
  // failing division sent as the second argument of an addition is at [1]. For the empty
  // reduction, [1,1] leads to the function and then to its body. An optional argument is named by
  // its key, as in ["x"].
  const std::vector<case_t> cases = {
      // Literals, constants and control.
      atom_case(arr("1," + arr("2,3") + ",null"), "[1,[2,3],null]"),
      atom_case(R"js([3,[],{"b":[24,[1,2]],"a":"x"}])js", R"js({"a":"x","b":3})js"),
      atom_case(arr("[107,[]],[113,[]],[114,[]],[125,[]]"), "[1,7,1,12]"),
      atom_case(term(65, term(21, "3,2") + ",\"big\",\"small\""), "\"big\""),
      atom_case(term(64, fn2(term(25, x + "," + y)) + ",10,4"), "6"),
      atom_case(term(67, "true," + term(66, "false,null,5")), "5"),
      atom_case(term(24, term(154, arr("1,2,3"))), "6"),
      // Comparison and arithmetic.
      atom_case(arr(term(17, "1,1.0,1") + "," + term(19, "1,\"a\"") + "," + term(23, term(18, "1,2"))),
                "[true,true,false]"),
      atom_case(arr(term(28, "7,-3") + "," + term(185, "2.5") + "," + term(183, "-1.5") + "," + term(184, "1.2")),
                "[1,3,-2,2]"),
      atom_case(term(26, arr("1,2") + ",2"), "[1,2,1,2]"),
      runtime_error_case(term(24, "1," + term(27, "1,0")), "Cannot divide by zero.", "QUERY_LOGIC", "[1]"),
      // A datum operation's error carries the back-trace of the term that called it.
      runtime_error_case(term(24, "1,\"a\""), "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[]"),
      // Errors and defaults.
      atom_case(term(92, field(R"js({"a":1})js", "b") + ",\"fallback\""), "\"fallback\""),
      runtime_error_case(term(92, term(27, "1,0") + ",0"), "Cannot divide by zero.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(term(12, "\"boom\""), "boom", "USER", "[]"),
      runtime_error_case(term(12, ""), "Empty ERROR term outside a default block.", "QUERY_LOGIC", "[]"),
      // Objects, keys and JSON.
      atom_case(arr(term(94, R"js({"b":1,"a":2})js") + "," + term(186, R"js({"b":1,"a":2})js")), "[[\"a\",\"b\"],[2,1]]"),
      atom_case(term(143, "\"a\",1,\"b\"," + arr("2")), R"js({"a":1,"b":[2]})js"),
      runtime_error_case(term(143, "\"a\",1,\"a\",2"), "Duplicate key \"a\" in object.  (got 1 and 2 as values)",
                         "QUERY_LOGIC", "[]"),
      atom_case(term(172, term(98, "\"{\\\"a\\\": [1, 2]}\"")), "\"{\\\"a\\\":[1,2]}\""),
      atom_case(term(17, term(169, "\"x\"") + "," + term(169, "\"x\"")), "true"),
      // Table reads.
      atom_case(term(16, rows + ",2"), row(2)),
      atom_case(by_id(term(78, rows + ",3,1")), "[" + row(1) + "," + row(3) + "]"),
      atom_case(term(43, term(39, rows + "," + fn1(term(21, field(x, "id") + ",1")))), "2"),
      atom_case(term(41, term(33, rows + ",\"v\"") + "," + term(74, "\"v\"")), R"js([{"v":"r3"},{"v":"r2"},{"v":"r1"}])js"),
      atom_case(arr(term(145, rows + ",\"id\"") + "," + term(146, numbers) + "," + term(148, rows + ",\"id\"")),
                "[6,3," + row(3) + "]"),
      atom_case(by_id(term(182, rows + ",2,[181,[]]")), "[" + row(2) + "," + row(3) + "]"),
      // Functions over sequences.
      atom_case(term(38, numbers + "," + fn1(term(26, x + "," + x))), "[1,4,9,16,25]"),
      atom_case(term(40, arr("1,2") + "," + fn1(arr(x + "," + x))), "[1,1,2,2]"),
      atom_case(term(37, numbers + "," + fn2(term(24, x + "," + y))), "15"),
      atom_case(term(187, numbers + ",\"\"," + fn2(term(24, x + "," + term(51, y + ",\"string\"")))), "\"12345\""),
      // Raised against the combining function.
      runtime_error_case(term(37, arr("") + "," + fn2(x)), "Cannot reduce over an empty stream.", "NON_EXISTENCE",
                         "[1,1]"),
      // Grouped results.
      atom_case(term(144, numbers + "," + parity), grouped("[0,[2,4]],[1,[1,3,5]]")),
      atom_case(term(150, term(43, term(144, numbers + "," + parity))),
                R"js([{"group":0,"reduction":2},{"group":1,"reduction":3}])js"),
      atom_case(term(150, term(145, term(144, rows + ",\"v\"") + ",\"id\"")),
                R"js([{"group":"r1","reduction":1},{"group":"r2","reduction":2},{"group":"r3","reduction":3}])js"),
      // Ranges and combining.
      atom_case(term(51, term(173, "1,4") + ",\"array\""), "[1,2,3]"),
      atom_case(term(44, arr("1,2") + "," + arr("3")), "[1,2,3]"),
      atom_case(term(48, arr("1,2") + "," + arr("2,3") + "," + fn2(term(17, x + "," + y))),
                R"js([{"left":2,"right":2}])js"),
      atom_case(term(72, term(48, arr(R"js({"a":1},{"a":2})js") + "," + arr(R"js({"b":2})js") + "," +
                                      fn2(term(19, field(x, "a") + "," + field(y, "b"))))),
                R"js([{"a":1,"b":2}])js"),
      // Object-or-sequence terms.
      atom_case(term(35, R"js({"a":{"b":1,"c":2}},{"a":[137,[{"d":3}]]})js"), R"js({"a":{"d":3}})js"),
      atom_case(term(34, term(96, arr(R"js({"a":1,"b":2},{"b":3})js") + ",\"a\",\"b\"") + ",\"a\""),
                R"js([{"b":2}])js"),
      atom_case(arr(term(32, R"js({"a":1},"a","b")js") + "," + term(170, arr("10,20,30") + ",-1")), "[false,30]"),
      runtime_error_case(field(R"js({"a":1})js", "b"), "No attribute `b` in object:\n{\n\t\"a\": 1\n}",
                         "NON_EXISTENCE", "[]"),
      // Strings.
      atom_case(term(97, R"js("hello world","w(or)")js"),
                R"js({"end":9,"groups":[{"end":9,"start":7,"str":"or"}],"start":6,"str":"wor"})js"),
      atom_case(arr(term(149, R"js("a,b,,c",",")js") + "," + term(141, "\"abc\"") + "," + term(142, "\"ÀB\"")),
                R"js([["a","b","","c"],"ABC","Àb"])js"),
      // Array access, ordering and array updates.
      atom_case(arr(term(30, numbers + ",1,3") + "," + term(71, term(70, numbers + ",1") + ",2")), "[[2,3],[2,3]]"),
      atom_case(arr(term(86, arr("")) + "," + term(93, numbers + ",3") + "," + term(87, arr("1,2,1") + ",1")),
                "[true,true,[0,2]]"),
      runtime_error_case(term(45, arr("1") + ",5"), "Index out of bounds: 5", "NON_EXISTENCE", "[]"),
      atom_case(term(42, arr("3,1,3,2")), "[1,2,3]"),
      atom_case(arr(term(82, arr("1,3") + ",1,2") + "," + term(90, arr("1,2") + "," + arr("2,3")) + "," +
                    term(95, arr("1,2,1,3") + "," + arr("1"))),
                "[[1,2,3],[1,2,3],[2,3]]"),
      // Types.
      atom_case(arr(term(51, "\"12\",\"number\"") + "," + term(51, arr(arr("\"a\",1")) + ",\"object\"") + "," +
                    term(52, rows)),
                R"js([12,{"a":1},"TABLE"])js"),
      runtime_error_case(term(51, "\"x\",\"number\""), "Could not coerce `x` to NUMBER.", "QUERY_LOGIC", "[]"),
      // Time.
      atom_case(arr(term(100, term(101, "0")) + "," + term(128, term(99, "\"2013-07-04T12:30:15Z\""))),
                R"js(["1970-01-01T00:00:00+00:00",2013])js"),
      // Writes, then the reads that see them.
      atom_case(term(56, rows + "," + row(4)),
                R"js({"deleted":0,"errors":0,"inserted":1,"replaced":0,"skipped":0,"unchanged":0})js"),
      atom_case(term(53, term(16, rows + ",1") + R"js(,{"w":1})js"),
                R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js"),
      atom_case(term(68, arr("5,6") + "," + fn1(term(56, rows + R"js(,{"id":)js" + x + "}"))),
                R"js({"deleted":0,"errors":0,"inserted":2,"replaced":0,"skipped":0,"unchanged":0})js"),
      atom_case(term(54, term(39, rows + "," + fn1(term(21, field(x, "id") + ",4")))),
                R"js({"deleted":2,"errors":0,"inserted":0,"replaced":0,"skipped":0,"unchanged":0})js"),
      atom_case(term(38, by_id(rows) + "," + fn1(term(32, x + ",\"w\""))), "[true,false,false,false]"),
      // Refused when compiled.
      compile_error_case(term(38, arr("1")), "Expected 2 or more arguments but found 1.", "[]"),
      compile_error_case(term(94, "{}", R"js({"x":1})js"), "Unrecognized optional argument `x`.", "[\"x\"]"),
  };
  // All cases go through one query cache backed by this one cluster, which is what lets a read see
  // the writes listed before it.
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

}  // namespace language_tour_test
}  // namespace

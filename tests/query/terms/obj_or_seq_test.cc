// Tests of GET_FIELD, BRACKET, HAS_FIELDS, PLUCK, WITHOUT, MERGE and LITERAL through the query path: each on one
// object, the same applied to every element of a sequence (dropping the elements without the field, keeping those
// that have the paths), the refusal of nested sequences, pseudo-type objects and other values with their error
// types and positions, merging in order with functions and literals, the run per group, that a table stays a
// selection where it can, and that a sequence is transformed without being read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/batchspec.hpp"
#include "query/datum_stream.hpp"
#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/table.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "query/val.hpp"

namespace {
namespace obj_or_seq_test {

using namespace test_support;

std::string fn1(const std::string &body) { return "[69,[[2,[1]]," + body + "]]"; }
const std::string x = "[10,[1]]";
std::string arr(const std::string &elements) { return "[2,[" + elements + "]]"; }
std::string term(int type, const std::string &args) { return "[" + std::to_string(type) + ",[" + args + "]]"; }
std::string get_field(const std::string &args) { return term(31, args); }
std::string bracket(const std::string &args) { return term(170, args); }
std::string has_fields(const std::string &args) { return term(32, args); }
std::string pluck(const std::string &args) { return term(33, args); }
std::string without(const std::string &args) { return term(34, args); }
std::string merge(const std::string &args) { return term(35, args); }
std::string literal(const std::string &args) { return term(137, args); }

const std::string a_time = R"js({"$quql_type$":"TIME","epoch_time":10,"timezone":"+00:00"})js";
const std::string rows_table = R"js([15,[[14,["test"]],"rows"]])js";
const std::string nested = R"js({"a":1,"b":null,"c":{"d":1,"e":2}})js";
// Objects with and without "a", one holding null, one null element.
const std::string mixed = arr(R"js({"a":1},{"b":2},{"a":null},null,{"a":3})js");

TEST(GetFieldTermTest, OnObjectsAndSequences) {
  expect_answers({
      atom_case(get_field(nested + ",\"a\""), "1"),
      atom_case(get_field(nested + ",\"b\""), "null"),
      atom_case(get_field(nested + ",\"c\""), R"js({"d":1,"e":2})js"),
      runtime_error_case(get_field(R"js({"a":1},"z")js"), "No attribute `z` in object:\n{\n\t\"a\": 1\n}",
                         "NON_EXISTENCE", "[]"),
      // Elements without the field, and null elements, are left out; a field holding null stays.
      atom_case(get_field(mixed + ",\"a\""), "[1,null,3]"),
      atom_case(get_field(arr("") + ",\"a\""), "[]"),
      // The field name may use the variables of the function around the term.
      atom_case("[64,[" + fn1(get_field(mixed + "," + x)) + ",\"b\"]]", "[2]"),
      // And r.row of the function around it.
      atom_case(term(38, arr(R"js({"k":"a","s":[2,[{"a":1},{"b":2}]]})js") + "," +
                             fn1(get_field(bracket("[13],\"s\"") + "," + bracket("[13],\"k\"")))),
                "[[1]]"),
      atom_case(get_field(arr(R"js({"a":{"b":5}},{"a":{"c":6}})js") + ",\"a\"") + "", R"js([{"b":5},{"c":6}])js"),
  });
}

TEST(BracketTermTest, ByNameAndByPosition) {
  expect_answers({
      atom_case(bracket(nested + ",\"a\""), "1"),
      atom_case(bracket(mixed + ",\"a\""), "[1,null,3]"),
      runtime_error_case(bracket(R"js({"a":1},"z")js"), "No attribute `z` in object:\n{\n\t\"a\": 1\n}",
                         "NON_EXISTENCE", "[]"),
      atom_case(bracket(arr("10,20,30") + ",0"), "10"),
      atom_case(bracket(arr("10,20,30") + ",2"), "30"),
      atom_case(bracket(arr("10,20,30") + ",-1"), "30"),
      atom_case(bracket(arr("10,20,30") + ",-3"), "10"),
      runtime_error_case(bracket(arr("10,20,30") + ",3"), "Index out of bounds: 3", "NON_EXISTENCE", "[]"),
      runtime_error_case(bracket(arr("10,20,30") + ",-4"), "Index out of bounds: -4", "NON_EXISTENCE", "[]"),
      runtime_error_case(bracket(arr("") + ",-1"), "Index out of bounds: -1", "NON_EXISTENCE", "[]"),
      runtime_error_case(bracket(arr("1") + ",1.5"), "Number not an integer: 1.5", "QUERY_LOGIC", "[1]"),
      runtime_error_case(bracket(arr("1") + ",2147483648"), "Integer too large: 2147483648", "QUERY_LOGIC", "[1]"),
      runtime_error_case(bracket(arr("1") + ",-2147483649"), "Integer too large: -2147483649", "QUERY_LOGIC",
                         "[1]"),
      // A position of something that is no sequence.
      runtime_error_case(bracket(R"js({"a":1},0)js"), "Cannot convert OBJECT to SEQUENCE", "QUERY_LOGIC", "[]"),
      runtime_error_case(bracket(arr("1") + ",true"),
                         "Expected NUMBER or STRING as second argument to `bracket` but found BOOL.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(bracket(arr("1") + ",null"),
                         "Expected NUMBER or STRING as second argument to `bracket` but found NULL.", "NON_EXISTENCE",
                         "[]"),
      runtime_error_case(bracket(arr("1") + "," + arr("0")),
                         "Expected NUMBER or STRING as second argument to `bracket` but found ARRAY.", "QUERY_LOGIC",
                         "[]"),
      // A stream read to the element.
      atom_case(bracket(term(173, "5") + ",3"), "3"),
      atom_case(bracket(term(173, "5") + ",-1"), "4"),
      runtime_error_case(bracket(term(173, "5") + ",-2"), "Cannot use an index < -1 (-2) on a stream.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case(bracket(term(173, "5") + ",5"), "Index out of bounds: 5", "NON_EXISTENCE", "[]"),
      runtime_error_case(bracket(term(173, "0") + ",-1"), "Index out of bounds: -1", "NON_EXISTENCE", "[]"),
      // The element is looked for as a read of the whole stream, which an endless one refuses.
      runtime_error_case(bracket(term(173, "") + ",3"),
                         "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or "
                         "coerce it to an array.",
                         "QUERY_LOGIC", "[0]"),
  });
}

// The errors every object-or-sequence term shares, named after the term.
TEST(ObjOrSeqTermsTest, RefusedValues) {
  std::vector<answer_case_t> cases;
  const struct {
    const char *name;
    int type;
    const char *second;
  } terms[] = {{"get_field", 31, "\"a\""}, {"bracket", 170, "\"a\""}, {"has_fields", 32, "\"a\""},
               {"pluck", 33, "\"a\""},     {"without", 34, "\"a\""},   {"merge", 35, "{\"a\":1}"}};
  for (const auto &t : terms) {
    const std::string name = t.name;
    const std::string second = t.second;
    cases.push_back(runtime_error_case(term(t.type, arr(R"js({"a":1},[2,[{"a":2}]])js") + "," + second),
                                       "Cannot perform " + name + " on a sequence of sequences.", "QUERY_LOGIC",
                                       "[]"));
    cases.push_back(runtime_error_case(term(t.type, a_time + "," + second),
                                       "Cannot call `" + name + "` on objects of type `PTYPE<TIME>`.", "QUERY_LOGIC",
                                       "[0]"));
    cases.push_back(runtime_error_case(term(t.type, "5," + second),
                                       "Cannot perform " + name + " on a non-object non-sequence `5`.", "QUERY_LOGIC",
                                       "[0]"));
    cases.push_back(runtime_error_case(term(t.type, "null," + second),
                                       "Cannot perform " + name + " on a non-object non-sequence `null`.",
                                       "NON_EXISTENCE", "[0]"));
    // A string element is neither object nor sequence: not even the fields' terms skip it.
    cases.push_back(runtime_error_case(term(t.type, arr("\"s\"") + "," + second),
                                       "Cannot perform " + name + " on a non-object non-sequence `\"s\"`.",
                                       "QUERY_LOGIC", "[]"));
    cases.push_back(compile_error_case("[" + std::to_string(t.type) + ",[{\"a\":1}," + second + "],{\"default\":1}]",
                                       "Unrecognized optional argument `default`.", "[\"default\"]"));
  }
  cases.push_back(compile_error_case(get_field(R"js({"a":1})js"), "Expected 2 arguments but found 1.", "[]"));
  cases.push_back(compile_error_case(bracket(R"js({"a":1},"a","b")js"), "Expected 2 arguments but found 3.", "[]"));
  cases.push_back(compile_error_case(pluck(""), "Expected 1 or more arguments but found 0.", "[]"));
  cases.push_back(runtime_error_case(get_field(R"js({"a":1},1)js"), "Expected type STRING but found NUMBER.",
                                     "QUERY_LOGIC", "[1]"));
  expect_answers(cases);
}

TEST(PathTermsTest, HasFieldsPluckAndWithout) {
  expect_answers({
      atom_case(has_fields(nested + ",\"a\""), "true"),
      // A field holding null counts as missing.
      atom_case(has_fields(nested + ",\"b\""), "false"),
      atom_case(has_fields(nested + ",\"a\",\"z\""), "false"),
      atom_case(has_fields(nested + R"js(,{"c":"d"})js"), "true"),
      atom_case(has_fields(nested + R"js(,{"c":{"z":true}})js"), "false"),
      atom_case(has_fields(nested + "," + arr(R"js("a",{"c":[2,["d","e"]]})js")), "true"),
      atom_case(has_fields(nested), "true"),
      // On a sequence: the elements that have every path.
      atom_case(has_fields(arr(R"js({"a":1},{"b":2},{"a":null},{"a":3})js") + ",\"a\""), R"js([{"a":1},{"a":3}])js"),
      runtime_error_case(has_fields(nested + ",5"), "Invalid path argument `5`.", "QUERY_LOGIC", "[]"),

      atom_case(pluck(nested + R"js(,"a",{"c":"d"})js"), R"js({"a":1,"c":{"d":1}})js"),
      atom_case(pluck(nested + ",\"z\""), "{}"),
      atom_case(pluck(nested), "{}"),
      atom_case(pluck(arr(R"js({"a":1,"b":2},{"b":2},{"a":null})js") + ",\"a\""), R"js([{"a":1},{},{"a":null}])js"),
      // A null element fails a mapping; a filter takes its error as false.
      runtime_error_case(pluck(mixed + ",\"a\""), "Cannot perform pluck on a non-object non-sequence `null`.",
                         "NON_EXISTENCE", "[]"),
      runtime_error_case(without(mixed + ",\"a\""), "Cannot perform without on a non-object non-sequence `null`.",
                         "NON_EXISTENCE", "[]"),
      atom_case(has_fields(mixed + ",\"a\""), R"js([{"a":1},{"a":3}])js"),
      runtime_error_case(pluck(nested + ",true"), "Invalid path argument `true`.", "QUERY_LOGIC", "[]"),

      atom_case(without(nested + R"js(,"a",{"c":"d"})js"), R"js({"b":null,"c":{"e":2}})js"),
      atom_case(without(nested), nested),
      atom_case(without(arr(R"js({"a":1,"b":2},{"b":3})js") + ",\"b\""), R"js([{"a":1},{}])js"),
      runtime_error_case(without(nested + ",1"), "Invalid path argument `1`.", "QUERY_LOGIC", "[]"),
      // The paths are one array built under the size limit.
      runtime_error_case(pluck(nested + R"js(,"a","b","c")js"), "Array over size limit `2`.", "RESOURCE_LIMIT", "[]",
                         "{\"array_limit\":2}"),
  });
}

TEST(MergeTermTest, InOrderWithFunctionsAndLiterals) {
  const std::string obj = R"js({"a":1,"b":{"c":1}})js";
  expect_answers({
      atom_case(merge(obj + R"js(,{"b":{"d":2}})js"), R"js({"a":1,"b":{"c":1,"d":2}})js"),
      atom_case(merge(obj + R"js(,{"a":2},{"a":3,"e":4})js"), R"js({"a":3,"b":{"c":1},"e":4})js"),
      atom_case(merge(obj), obj),
      // A literal replaces the field instead of merging into it; an empty one removes it.
      atom_case(merge(obj + ",{\"b\":" + literal(R"js({"d":2})js") + "}"), R"js({"a":1,"b":{"d":2}})js"),
      atom_case(merge(obj + ",{\"b\":" + literal("") + "}"), R"js({"a":1})js"),
      atom_case(merge(obj + ",{\"b\":{\"c\":" + literal("") + "}}"), R"js({"a":1,"b":{}})js"),
      // A function gets the object merged so far.
      atom_case(merge(obj + R"js(,{"a":2},)js" + fn1("{\"f\":" + bracket(x + ",\"a\"") + "}")),
                R"js({"a":2,"b":{"c":1},"f":2})js"),
      // A function's object may carry literals too.
      atom_case(merge(obj + "," + fn1("{\"b\":" + literal("5") + "}")), R"js({"a":1,"b":5})js"),
      // A value that is no object replaces the whole.
      atom_case(merge(obj + ",5"), "5"),
      // On a sequence every element is merged, each with its own merged value given to the function.
      atom_case(merge(arr(R"js({"a":1},{"a":2})js") + "," + fn1("{\"f\":" + bracket(x + ",\"a\"") + "}")),
                R"js([{"a":1,"f":1},{"a":2,"f":2}])js"),
      runtime_error_case(merge(obj + "," + a_time), "Cannot merge objects of type `PTYPE<TIME>`.", "QUERY_LOGIC",
                         "[1]"),
      runtime_error_case(merge(obj + ",{}," + fn1(a_time)), "Cannot merge objects of type `PTYPE<TIME>`.",
                         "QUERY_LOGIC", "[2]"),
  });
}

TEST(LiteralTermTest, OnlyInsideMerge) {
  const std::string stray =
      "Stray literal keyword found: literal is only legal inside of the object passed to merge or update and cannot "
      "nest inside other literals.";
  expect_answers({
      runtime_error_case(literal("1"), stray, "QUERY_LOGIC", "[]"),
      runtime_error_case(arr(literal("1")), stray, "QUERY_LOGIC", "[0]"),
      runtime_error_case("{\"a\":" + literal("1") + "}", stray, "QUERY_LOGIC", "[\"a\"]"),
      // Nested in another literal.
      runtime_error_case(merge("{},{\"a\":" + literal(literal("1")) + "}"), stray, "QUERY_LOGIC", "[1,\"a\",0]"),
      // Inside an array of merge's object it is no longer where merge looks.
      runtime_error_case(merge("{},{\"a\":" + arr("0," + literal("1")) + "}"), stray, "QUERY_LOGIC", "[1,\"a\",1]"),
      // The function of merge may give one, but not from a nested function call.
      runtime_error_case(merge("{}," + fn1("[64,[" + fn1("{\"a\":" + literal("1") + "}") + ",1]]")), stray,
                         "QUERY_LOGIC", "[1,1,0,1,\"a\"]"),
      // A literal at the top of what merge merges is no field's: nothing carrying its type leaves the merge.
      runtime_error_case(merge(R"js({"a":1},)js" + literal(R"js({"b":2})js")), stray, "QUERY_LOGIC", "[]"),
      // Literals from JSON text are merged like the query's own, and refused nested as theirs are.
      atom_case(merge(R"js({"a":{"x":1}},{"a":[98,["{\"$quql_type$\":\"LITERAL\",\"value\":5}"]]})js"),
                R"js({"a":5})js"),
      runtime_error_case(
          merge(R"js({"a":1},{"a":[98,["{\"$quql_type$\":\"LITERAL\",\"value\":{\"$quql_type$\":\"LITERAL\"}}"]]})js"),
          stray, "QUERY_LOGIC", "[]"),
      compile_error_case(literal("1,2"), "Expected between 0 and 1 arguments but found 2.", "[]"),
  });
}

// Grouped data runs the term once per group; a grouped stream gets the transformation within each group.
TEST(ObjOrSeqTermsTest, PerGroup) {
  const std::string rows = arr(R"js({"g":1,"v":10},{"g":2,"v":20},{"g":1})js");
  const std::string by_g = term(144, rows + "," + fn1(bracket(x + ",\"g\"")));
  expect_answers({
      atom_case(get_field(by_g + ",\"v\""),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,[10]],[2,[20]]]})js"),
      atom_case(has_fields(by_g + ",\"v\""),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,[{"g":1,"v":10}]],[2,[{"g":2,"v":20}]]]})js"),
      atom_case(bracket(by_g + ",0"),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,{"g":1,"v":10}],[2,{"g":2,"v":20}]]})js"),
      // Grouped data: the first row of each group, merged.
      atom_case(merge(term(37, by_g + ",[69,[[2,[1,2]],[10,[1]]]]") + ",{\"m\":1}"),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,{"g":1,"m":1,"v":10}],[2,{"g":2,"m":1,"v":20}]]})js"),
  });
}

TEST(ObjOrSeqTermsTest, OverATable) {
  rows_cluster_t cluster;
  const std::vector<answer_case_t> cases = {
      atom_case(get_field(rows_table + ",\"v\""), R"js(["r1","r2","r3"])js"),
      atom_case(bracket(rows_table + ",\"id\""), "[1,2,3]"),
      atom_case(pluck(rows_table + ",\"v\""), R"js([{"v":"r1"},{"v":"r2"},{"v":"r3"}])js"),
      atom_case(without(rows_table + ",\"v\""), R"js([{"id":1},{"id":2},{"id":3}])js"),
      atom_case(merge(rows_table + ",{\"v\":0}"), R"js([{"id":1,"v":0},{"id":2,"v":0},{"id":3,"v":0}])js"),
      atom_case(has_fields(rows_table + ",\"id\""), R"js([{"id":1,"v":"r1"},{"id":2,"v":"r2"},{"id":3,"v":"r3"}])js"),
      atom_case(has_fields(rows_table + ",\"z\""), "[]"),
      atom_case(bracket(rows_table + ",1"), R"js({"id":2,"v":"r2"})js"),
      atom_case(bracket(rows_table + ",-1"), R"js({"id":3,"v":"r3"})js"),
      // A selected row is an object; a missing one is null, which a default can catch.
      atom_case(bracket(term(16, rows_table + ",2") + ",\"v\""), "\"r2\""),
      atom_case(pluck(term(16, rows_table + ",2") + ",\"id\""), R"js({"id":2})js"),
      runtime_error_case(get_field(term(16, rows_table + ",9") + ",\"v\""),
                         "Cannot perform get_field on a non-object non-sequence `null`.", "NON_EXISTENCE", "[0]"),
      atom_case(term(92, get_field(term(16, rows_table + ",9") + ",\"v\"") + ",\"none\""), "\"none\""),
      runtime_error_case(get_field(R"js([14,["test"]],"a")js"),
                         "Cannot perform get_field on a non-object non-sequence `db(\"test\")`.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(merge(rows_table + ",[14,[\"test\"]]"), "Expected type FUNCTION but found DATABASE:\ndb(\"test\")",
                         "QUERY_LOGIC", "[1]"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
}

// What can still be written through: a table whose rows are tested for fields stays a selection of it, and its
// element at a position a row of it; the mapping terms give plain sequences.
TEST(ObjOrSeqTermsTest, SelectionsOfATable) {
  rows_cluster_t cluster;
  on_connection(&cluster, [&](query_context_t *context, ql::query_cache_t *) {
    const auto expect_kind = [&](const std::string &query, ql::val_t::type_t::raw_type_t kind) {
      eval_root(context, query.c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
        EXPECT_EQ(kind, v->get_type().get_raw_type()) << query;
        if (v->get_type().converts_to(ql::val_t::type_t::SELECTION) ||
            kind == ql::val_t::type_t::SINGLE_SELECTION) {
          EXPECT_EQ("rows", v->get_underlying_table()->name) << query;
        }
      });
    };
    expect_kind(has_fields(rows_table + ",\"v\""), ql::val_t::type_t::SELECTION);
    expect_kind(has_fields(has_fields(rows_table + ",\"v\"") + ",\"id\""), ql::val_t::type_t::SELECTION);
    expect_kind(bracket(rows_table + ",0"), ql::val_t::type_t::SINGLE_SELECTION);
    expect_kind(bracket(has_fields(rows_table + ",\"v\"") + ",-1"), ql::val_t::type_t::SINGLE_SELECTION);
    for (const std::string &mapped : {pluck(rows_table + ",\"v\""), get_field(rows_table + ",\"v\""),
                                      merge(rows_table + ",{}"), without(rows_table + ",\"v\"")}) {
      eval_root(context, mapped.c_str(), [&](const ql::term_t &, std::unique_ptr<ql::val_t> v) {
        EXPECT_FALSE(v->get_type().converts_to(ql::val_t::type_t::SELECTION)) << mapped;
      });
    }
  });
}

// The rows that have the fields, and the row at a position, are written through: an update of them changes only
// them, and a literal in the update replaces a field whole.
TEST(ObjOrSeqTermsTest, WrittenThroughSelections) {
  rows_cluster_t cluster;
  cluster.rows->put(parse_json(R"js({"id": 4, "n": {"x": 1, "y": 2}})js"));
  const std::vector<answer_case_t> cases = {
      atom_case(term(53, has_fields(rows_table + ",\"v\"") + R"js(,{"w":1})js"),
                R"js({"deleted":0,"errors":0,"inserted":0,"replaced":3,"skipped":0,"unchanged":0})js"),
      atom_case(term(53, bracket(has_fields(rows_table + ",\"n\"") + ",0") + ",{\"n\":" + literal(R"js({"z":3})js") +
                             "}"),
                R"js({"deleted":0,"errors":0,"inserted":0,"replaced":1,"skipped":0,"unchanged":0})js"),
  };
  on_connection(&cluster, [&](query_context_t *, ql::query_cache_t *cache) { expect_answers(cache, cases); });
  EXPECT_EQ(R"js({"id":1,"v":"r1","w":1})js", to_json(cluster.rows->rows.at(ql::datum_t(1.0))));
  EXPECT_EQ(R"js({"id":3,"v":"r3","w":1})js", to_json(cluster.rows->rows.at(ql::datum_t(3.0))));
  EXPECT_EQ(R"js({"id":4,"n":{"z":3}})js", to_json(cluster.rows->rows.at(ql::datum_t(4.0))));
}

// An endless sequence gets its transformation without being read: its first elements come out one by one.
TEST(ObjOrSeqTermsTest, SequencesAreNotRead) {
  const std::string endless_objects = term(38, term(173, "") + "," + fn1("{\"a\":" + x + "}"));
  for (const std::string &query : {get_field(endless_objects + ",\"a\""), bracket(endless_objects + ",\"a\""),
                                   term(38, pluck(endless_objects + ",\"a\"") + "," + fn1(bracket(x + ",\"a\""))),
                                   term(38, has_fields(endless_objects + ",\"a\"") + "," + fn1(bracket(x + ",\"a\"")))}) {
    run_in_thread_pool([&] {
      const compiled_query_t compiled(query);
      ASSERT_TRUE(compiled.root.has()) << compiled.error.message;
      const std::unique_ptr<ql::env_t> env = minimal_env();
      ql::eval_scope_t scope(env.get(), ql::var_scope_t());
      const counted_t<ql::datum_stream_t> stream = compiled.root->eval(&scope)->as_seq(env.get());
      EXPECT_TRUE(stream->is_infinite()) << query;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::to_string(i), to_json(stream->next(env.get(), ql::batchspec_t::default_for(ql::batch_type_t::NORMAL).capped_at(2)))) << query;
      }
    }, 1);
  }
}

// Only field picks are simple selectors: what an index function made of them may be told so.
TEST(ObjOrSeqTermsTest, SimpleSelectors) {
  const struct {
    std::string term;
    bool simple;
  } cases[] = {{get_field("\"a\",\"b\""), true},
               {bracket(get_field("\"a\",\"b\"") + ",\"c\""), true},
               {bracket("\"a\",1"), false},
               {get_field("\"a\"," + term(24, "1,2")), false},
               {pluck("\"a\",\"b\""), false}};
  for (const auto &c : cases) {
    const compiled_query_t query(c.term);
    ASSERT_TRUE(query.root.has()) << c.term;
    EXPECT_EQ(c.simple, query.root->is_simple_selector()) << c.term;
  }
}

// A field name given where a term takes a function reads that field of each row.
TEST(ObjOrSeqTermsTest, FieldNamesAsFunctions) {
  const std::string rows = arr(R"js({"g":1,"v":10},{"g":2,"v":20},{"g":1,"v":5})js");
  expect_answers({
      atom_case(term(144, rows + ",\"g\""),
                R"js({"$quql_type$":"GROUPED_DATA","data":[[1,[{"g":1,"v":10},{"g":1,"v":5}]],[2,[{"g":2,"v":20}]]]})js"),
      atom_case(term(145, rows + ",\"v\""), "35"),
      atom_case(get_field(term(41, rows + ",\"v\"") + ",\"v\""), "[5,10,20]"),
  });
}

}  // namespace obj_or_seq_test
}  // namespace

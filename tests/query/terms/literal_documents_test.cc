// Tests of literal documents through the query path: objects whose values are all literals (and the MAKE_ARRAYs
// of literals among them) answer, fail and profile as the terms they were sent as, at any depth, also when they are
// written to a table; a pseudo-type is made or refused where its object is evaluated, an array past the query's
// limit fails at its own place, and a document that also holds computed values is built from them as before. A
// literal document is evaluated as one term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/large_query_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/terms/cluster_test_util.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace literal_documents_test {

using test_support::answer_case_t;
using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;
using test_support::start_query;

const std::string limit_3 = R"js({"array_limit":3})js";

// A query refused when it is compiled by an error of the value layer, which has no place in the query.
answer_case_t value_refused(const std::string &term, const std::string &message) {
  return {start_query(term),
          {"COMPILE_ERROR", "[" + test_support::to_json(ql::datum_t(message)) + "]", "QUERY_LOGIC", "[]"}};
}

// `depth` objects, each the value of the key "a" of the one around it, around the innermost value.
std::string nested(size_t depth, const std::string &innermost) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"js({"a":)js";
  text += innermost;
  return text + std::string(depth, '}');
}

// The back-trace of the innermost value of `nested`.
std::string nested_backtrace(size_t depth) {
  std::string text = "[";
  for (size_t i = 0; i < depth; ++i) text += i == 0 ? "\"a\"" : ",\"a\"";
  return text + "]";
}

const std::vector<answer_case_t> &document_cases() {
  static const std::vector<answer_case_t> cases = {
      // Every type of value, in key order whatever the order sent.
      atom_case(R"js({"s":"str","n":null,"t":true,"f":false,"i":37,"neg":-5,"d":1.5,"e":"","o":{},"a":[2,[]]})js",
                R"js({"a":[],"d":1.5,"e":"","f":false,"i":37,"n":null,"neg":-5,"o":{},"s":"str","t":true})js"),
      atom_case(R"js({"b":1,"a":2,"B":3,"_":4,"\u00e9":5,"":6,"a\u0000":7,"ab":8})js",
                R"js({"":6,"B":3,"_":4,"a":2,"a\u0000":7,"ab":8,"b":1,"é":5})js"),
      atom_case("{}", "{}"),
      // Numbers as the reader makes them: -0 sent as an integer is 0, integers past 2^53 are rounded.
      atom_case(
          R"js({"z":-0,"nz":-0.0,"u":18446744073709551615,"i":-9223372036854775808,"e":1e300,"t":5e-324,"f":0.1,"p":9007199254740993})js",
          R"js({"e":1e300,"f":0.1,"i":-9223372036854776000.0,"nz":-0.0,"p":9007199254740992,"t":5e-324,"u":18446744073709553000.0,"z":0})js"),
      atom_case(R"js({"u":"caf\u00e9","pair":"\ud83d\ude00","nul":"a\u0000b","q":"\"\\\/"})js",
                R"js({"nul":"a\u0000b","pair":"😀","q":"\"\\/","u":"café"})js"),
      // Objects and MAKE_ARRAYs inside each other, and DATUM terms among the values.
      atom_case(R"js({"a":{"b":{"c":[2,[1,"x",{"d":null},[2,[[2,[]]]]]]}},"e":[2,[{"f":[2,[true]]}]]})js",
                R"js({"a":{"b":{"c":[1,"x",{"d":null},[[]]]}},"e":[{"f":[true]}]})js"),
      atom_case(R"js([2,[{"b":1,"a":2},{"c":{"d":[2,[3]]}},4]])js", R"js([{"a":2,"b":1},{"c":{"d":[3]}},4])js"),
      atom_case(R"js({"a":[1,[1,2]],"b":[1,{"c":[1,2]}],"c":[3,{"d":1}]})js",
                R"js({"a":[1,2],"b":{"c":[1,2]},"c":{"d":1}})js"),
      atom_case(nested(300, "1"), nested(300, "1")),
      // Pseudo-types are made when their object is evaluated: a time normalized, binary data decoded.
      atom_case(R"js({"t":{"$quql_type$":"TIME","epoch_time":1.0004,"timezone":"+00:00"}})js",
                R"js({"t":{"$quql_type$":"TIME","epoch_time":1,"timezone":"+00:00"}})js"),
      atom_case(R"js({"b":{"$quql_type$":"BINARY","data":"YWI="},"c":[2,[{"$quql_type$":"BINARY","data":""}]]})js",
                R"js({"b":{"$quql_type$":"BINARY","data":"YWI="},"c":[{"$quql_type$":"BINARY","data":""}]})js"),
      atom_case(R"js([52,[{"$quql_type$":"GEOMETRY","type":"Point","coordinates":[2,[1,2]]}]])js",
                R"js("PTYPE<GEOMETRY>")js"),
      atom_case(R"js({"$quql_type$":"TIME","epoch_time":[24,[1,1]],"timezone":"+00:00"})js",
                R"js({"$quql_type$":"TIME","epoch_time":2,"timezone":"+00:00"})js"),
      // ... or refused there, at the object's place, and only when it is evaluated.
      runtime_error_case(R"js({"a":{"b":{"$quql_type$":"FOO"}},"c":1})js", "Unknown $quql_type$ `PTYPE<FOO>`.",
                         "QUERY_LOGIC", R"js(["a","b"])js"),
      runtime_error_case(R"js({"a":[2,[{"$quql_type$":"LITERAL","value":1}]]})js",
                         "Stray literal keyword found: literal is only legal inside of the object passed to merge or "
                         "update and cannot nest inside other literals.",
                         "QUERY_LOGIC", R"js(["a",0])js"),
      runtime_error_case(
          R"js({"$quql_type$":5})js",
          "Error: Field `$quql_type$` must be a string (got `5` of type NUMBER):\n{\n\t\"$quql_type$\": 5\n}",
          "QUERY_LOGIC", "[]"),
      runtime_error_case(R"js({"x":{"$quql_type$":"TIME","epoch_time":1}})js",
                         "Invalid time object constructed (no field `timezone`):\n{\n\t\"$quql_type$\": \"TIME\",\n\t"
                         "\"epoch_time\": 1\n}",
                         "QUERY_LOGIC", R"js(["x"])js"),
      runtime_error_case(R"js({"x":{"y":{"$quql_type$":"BINARY"}}})js",
                         "Invalid binary pseudotype: lacking `data` key.", "QUERY_LOGIC", R"js(["x","y"])js"),
      runtime_error_case(nested(300, R"js({"$quql_type$":"FOO"})js"), "Unknown $quql_type$ `PTYPE<FOO>`.",
                         "QUERY_LOGIC", nested_backtrace(300)),
      atom_case(R"js([65,[false,{"a":{"$quql_type$":"FOO"}},1]])js", "1"),
      // A key sent twice is refused when the query is compiled, at its object; a number too large for a double by
      // the value layer, at no place. The first refusal in the order sent is the one answered.
      compile_error_case(R"js({"a":1,"b":{"x":1,"x":2}})js", "Duplicate object key: x.", R"js(["b"])js"),
      compile_error_case(R"js([2,[1,{"b":{"y":[2,[1]],"x":1,"y":2}}]])js", "Duplicate object key: y.",
                         R"js([1,"b"])js"),
      value_refused(R"js({"a":{"b":-2e308}})js", "Non-finite number: -inf"),
      value_refused(R"js({"a":1,"a":2e308})js", "Non-finite number: inf"),
      compile_error_case(R"js({"a":{"x":1,"x":1},"b":2e308})js", "Duplicate object key: x.", R"js(["a"])js"),
      compile_error_case(R"js({"b":{"x":1,"x":1},"a":2e308})js", "Duplicate object key: x.", R"js(["b"])js"),
      value_refused(R"js({"b":2e308,"a":{"x":1,"x":1}})js", "Non-finite number: inf"),
      compile_error_case(R"js({"b":{"c":{"y":"z","y":1}},"a":{"d":-2e308}})js", "Duplicate object key: y.",
                         R"js(["b","c"])js"),
      value_refused(R"js([2,[{"a":1},[2,[2e308]]]])js", "Non-finite number: inf"),
      compile_error_case(R"js([2,[{"a":1}],{"x":{"y":1}}])js", "Unrecognized optional argument `x`.", R"js(["x"])js"),
      // The array limit holds for the MAKE_ARRAYs inside a document: the first one past it in key order fails.
      runtime_error_case(R"js({"b":[2,[1,2,3,4]],"a":{"c":[2,[5,6,7,8]]}})js", "Array over size limit `3`.",
                         "RESOURCE_LIMIT", R"js(["a","c"])js", limit_3),
      runtime_error_case(R"js([2,[{"a":[2,[1,2,3,4]]}]])js", "Array over size limit `3`.", "RESOURCE_LIMIT",
                         R"js([0,"a"])js", limit_3),
      runtime_error_case(R"js([2,[{"a":1},2,3,4]])js", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit_3),
      atom_case(R"js({"a":[2,[1,2,3]],"b":[1,[1,2,3,4]],"c":{"$quql_type$":"BINARY","data":"YWI="}})js",
                R"js({"a":[1,2,3],"b":[1,2,3,4],"c":{"$quql_type$":"BINARY","data":"YWI="}})js", limit_3),
      // Computed values beside literal ones, in the same object or below it.
      atom_case(R"js({"a":[24,[1,2]],"b":{"c":1}})js", R"js({"a":3,"b":{"c":1}})js"),
      runtime_error_case(R"js({"a":{"b":1},"c":{"d":[12,["boom"]],"e":{"f":2}}})js", "boom", "USER",
                         R"js(["c","d"])js"),
      runtime_error_case(nested(300, R"js([12,["deep"]])js"), "deep", "USER", nested_backtrace(300)),
      atom_case(R"js([38,[[2,[1,2]],[69,[[2,[1]],{"x":[10,[1]],"y":{"z":[2,[1,{"w":[10,[1]]}]]}}]]]])js",
                R"js([{"x":1,"y":{"z":[1,{"w":1}]}},{"x":2,"y":{"z":[1,{"w":2}]}}])js"),
      atom_case(R"js([35,[{"a":{"b":1,"c":2}},{"a":[137,[{"z":{"y":1}}]],"d":{"e":1}}]])js",
                R"js({"a":{"z":{"y":1}},"d":{"e":1}})js"),
      // Errors raised on a document's value point at the document.
      runtime_error_case(R"js([94,[{"$quql_type$":"TIME","epoch_time":10,"timezone":"+00:00"}]])js",
                         "Cannot call `keys` on objects of type `PTYPE<TIME>`.", "QUERY_LOGIC", "[0]"),
      runtime_error_case(R"js([2,[1,[94,[[2,[{"a":1}]]]]]])js", "Cannot call `keys` on objects of type `ARRAY`.",
                         "QUERY_LOGIC", "[1,0]"),
      runtime_error_case(R"js([24,[1,{"a":{"b":[2,[1]]}}]])js", "Expected type NUMBER but found OBJECT.", "QUERY_LOGIC",
                         "[]"),
  };
  return cases;
}

TEST(LiteralDocumentsTest, AnswerAsTheTermsSent) { test_support::expect_answers(document_cases()); }

// The same documents read as a large text, whose long arrays of bare literals are held as datums.
TEST(LiteralDocumentsTest, AnswerAsTheTermsSentInALargeText) {
  std::string long_array = "0";
  for (size_t i = 1; i < ql::literal_args_min_size + 5; ++i) {
    long_array += ',';
    long_array += std::to_string(i);
  }
  test_support::on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    for (const auto &[query, expected] : document_cases()) {
      test_support::expect_answer(expected, test_support::answer_large_query(cache, query), query);
    }
    const struct {
      std::string term;
      std::string optargs;
      test_support::answer_t expected;
    } held[] = {
        {R"js({"a":[2,[)js" + long_array + R"js(]],"b":{"c":[1,[)js" + long_array + "]]}}",
         "",
         {"SUCCESS_ATOM", R"js([{"a":[)js" + long_array + R"js(],"b":{"c":[)js" + long_array + "]}}]", "", ""}},
        {R"js({"b":[2,[1]],"a":{"c":[2,[)js" + long_array + "]]}}",
         R"js({"array_limit":100})js",
         {"RUNTIME_ERROR", R"js(["Array over size limit `100`."])js", "RESOURCE_LIMIT", R"js(["a","c"])js"}},
    };
    for (const auto &[term, optargs, expected] : held) {
      const std::string query = start_query(term, optargs);
      test_support::expect_answer(expected, test_support::answer_query(cache, query), query);
      test_support::expect_answer(expected, test_support::answer_large_query(cache, query), query);
    }
  });
}

TEST(LiteralDocumentsTest, RefusedTextsAreRefusedWhenStored) {
  test_support::expect_answers({
      {start_query("{\"a\":{\"b\":\"x\xff\"}}"),
       {"CLIENT_ERROR",
        R"js(["String `x` (truncated) is not a UTF-8 string; Invalid initial byte seen at position 1."])js",
        "QUERY_LOGIC", "[]"}},
      {start_query("{\"a\":{\"b\xc3\":1}}"),
       {"CLIENT_ERROR",
        R"js(["String `b` (truncated) is not a UTF-8 string; Expected continuation byte, saw end of string at position 1."])js",
        "QUERY_LOGIC", "[]"}},
      {start_query(R"js({"a":{"b":"\udc00"}})js"),
       {"CLIENT_ERROR",
        R"js(["String `\\xED\\xB0` (truncated) is not a UTF-8 string; Surrogate character encoded (U+D800 to U+DFFF) at position 2."])js",
        "QUERY_LOGIC", "[]"}},
  });
}

// What a document written to a table holds, and the errors of documents that cannot be written, at their places.
TEST(LiteralDocumentsTest, InsertsWriteTheDocumentsSent) {
  test_support::rows_cluster_t cluster;
  auto insert = [](const std::string &docs, const std::string &optargs = "") {
    return start_query(R"js([56,[[15,["rows"]],)js" + docs + "]]", optargs);
  };
  const std::string inserted_one = test_support::to_json(
      test_support::parse_json(R"js({"inserted":1,"deleted":0,"skipped":0,"replaced":0,"unchanged":0,"errors":0})js"));
  const std::vector<answer_case_t> cases = {
      {insert(
           R"js({"id":10,"doc":{"n":[2,[1,{"m":null}]],"t":{"$quql_type$":"TIME","epoch_time":0,"timezone":"+00:00"}},"s":"x"})js"),
       {"SUCCESS_ATOM", "[" + inserted_one + "]", "", ""}},
      {insert(R"js([2,[{"id":11,"v":{"w":[2,[true,false]]}}]])js"), {"SUCCESS_ATOM", "[" + inserted_one + "]", "", ""}},
      {insert(R"js([2,[{"id":12,"a":{"$quql_type$":"FOO"}}]])js"),
       {"RUNTIME_ERROR", R"js(["Unknown $quql_type$ `PTYPE<FOO>`."])js", "QUERY_LOGIC", R"js([1,0,"a"])js"}},
      {insert(R"js({"id":13,"a":{"b":[2,[1,2,3,4]]}})js", limit_3),
       {"RUNTIME_ERROR", R"js(["Array over size limit `3`."])js", "RESOURCE_LIMIT", R"js([1,"a","b"])js"}},
      {insert(R"js({"id":14,"a":{"b":1,"b":2}})js"),
       {"COMPILE_ERROR", R"js(["Duplicate object key: b."])js", "QUERY_LOGIC", R"js([1,"a"])js"}},
      {insert(R"js({"id":15,"a":{"b":[12,["no"]]}})js"),
       {"RUNTIME_ERROR", R"js(["no"])js", "USER", R"js([1,"a","b"])js"}},
  };
  test_support::on_connection(
      &cluster, [&](query_context_t *, ql::query_cache_t *cache) { test_support::expect_answers(cache, cases); });
  EXPECT_EQ(
      R"js({"doc":{"n":[1,{"m":null}],"t":{"$quql_type$":"TIME","epoch_time":0,"timezone":"+00:00"}},"id":10,"s":"x"})js",
      test_support::to_json(cluster.rows->rows.at(ql::datum_t(10.0))));
  EXPECT_EQ(R"js({"id":11,"v":{"w":[true,false]}})js", test_support::to_json(cluster.rows->rows.at(ql::datum_t(11.0))));
  for (const double id : {12.0, 13.0, 14.0, 15.0}) {
    EXPECT_EQ(0u, cluster.rows->rows.count(ql::datum_t(id))) << id;
  }
}

TEST(LiteralDocumentsTest, ProfileAsTheTermsSent) {
  const struct {
    std::string term;
    const char *profile;
  } cases[] = {
      {R"js({"b":{"c":1},"a":[2,[1,{"d":2}]]})js", "Evaluating make_obj.{Evaluating elements in make_obj.x2}"},
      {R"js([2,[{"a":1},[2,[]],3]])js", "Evaluating make_array.{Evaluating elements in make_array.x3}"},
      {R"js({"a":{"$quql_type$":"TIME","epoch_time":1,"timezone":"+00:00"}})js",
       "Evaluating make_obj.{Evaluating elements in make_obj.x1}"},
      {"{}", "Evaluating make_obj."},
      {nested(100, "1"), "Evaluating make_obj.{Evaluating elements in make_obj.x1}"},
      {R"js({"a":[24,[1,2]],"b":{"c":1}})js", "Evaluating make_obj.{Evaluating elements in make_obj.x2}"},
  };
  run_in_thread_pool(
      [&] {
        for (const auto &c : cases) {
          EXPECT_EQ(c.profile, test_support::profile_tree(test_support::profile_of(c.term))) << c.term;
        }
      },
      1);
}

// Counts the terms evaluated.
struct eval_counter_t : public ql::eval_observer_t {
  void on_eval() override { ++evaluated; }
  size_t evaluated = 0;
};

TEST(LiteralDocumentsTest, ALiteralDocumentIsEvaluatedAsOneTerm) {
  const struct {
    std::string term;
    size_t evaluated;
  } cases[] = {
      {R"js({"a":1,"b":"s","c":{"d":[2,[1,null,{"e":false}]]}})js", 1},
      {R"js([2,[{"a":1},{"b":[2,[2]]},3]])js", 1},
      {nested(50, "1"), 1},
      // A computed value is evaluated in its object, beside the literal values around it.
      {R"js({"a":[24,[1,2]],"b":{"c":1},"d":2})js", 6},
      {R"js({"a":{"b":{"c":[12,["x"]]}},"d":{"e":1}})js", 5},
  };
  run_in_thread_pool(
      [&] {
        for (const auto &c : cases) {
          SCOPED_TRACE(c.term);
          eval_counter_t counter;
          const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
          env->install_eval_callback(&counter);
          test_support::compiled_query_t(c.term).run(env.get());
          EXPECT_EQ(c.evaluated, counter.evaluated);
        }
      },
      1);
}

}  // namespace literal_documents_test
}  // namespace

// The JavaScript printer: the forms of every kind of term at a width where they fit, the layouts of long arrays,
// nested objects and functions at the widths of printed functions (80) and of the jobs table (89), integers beyond
// 32 bits, the depth limit, the sanity errors of malformed terms, and deeply nested values.

#include "query/pprint/js_pprint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "query/datum_test_util.hpp"
#include "query/minidriver.hpp"
#include "query/pprint/printer_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/sanity_check_util.hpp"
#include "runtime/thread_pool.hpp"

namespace pprint {
namespace {
namespace js_pprint_test {

using test_support::layout_case_t;
using test_support::repeat;

// A client term is an array of the term's number, its arguments and, where present, an object of
// named arguments: [24, [1, 2]] prints as r.add(1, 2). Anything else in the place of a term is a
// plain value or an object of terms.
std::string js(const std::string &term_json, size_t width) {
  return test_support::print_term(pretty_print_as_js, term_json, width);
}

// Whether r.expr appears depends on the place. A value that is the whole query or starts a chain
// there is wrapped, as in r.expr([1, 2]).count(), but inside another call it stands bare, as in
// r.add([1, 2].count(), 1). In the same way an object of terms is r.object(...) at the top and
// braces further in. A first argument that is a table or another call moves in front of the dot:
// r.table("t").get(1).
TEST(JsPrettyPrinterTest, Forms) {
  // Names of named arguments change to camel case, so right_bound prints as rightBound, while the
  // same word as an object's key is kept. Named arguments of a client term stay in written order,
  // but the keys of a literal value are sorted. Numbers with a whole value print as integers, -0.0
  // as 0, and others with six decimals, so 0.0000001 shows as 0.000000. In variable names a
  // fraction is cut off and a minus sign becomes a leading underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "r.expr(1)"},
      {"[24, [1, 2]]", "r.add(1, 2)"},
      {"[2, [1, 2]]", "r.expr([1, 2])"},
      {"[24, [[2, [1, 2]], 3]]", "r.add([1, 2], 3)"},
      {R"({"a": 1, "b": 2})", R"(r.object("a", 1, "b", 2))"},
      {R"([24, [{"a": 1, "b": [2, [2]]}, 3]])", R"(r.add({"a": 1, "b": [2]}, 3))"},
      {R"([16, [[15, ["t"]], 1]])", R"(r.table("t").get(1))"},
      {R"([15, [[14, ["d"]], "t"]])", R"(r.db("d").table("t"))"},
      {R"([16, [[15, [[14, ["d"]], "t"]], 1]])", R"(r.db("d").table("t").get(1))"},
      {R"([170, [[13], "a"]])", R"(r.row("a"))"},
      {R"([170, [[10, [1]], "a"], {"default_value": 1}])", R"(var1("a", {"defaultValue": 1}))"},
      {R"([31, [[13], "a"]])", R"(r.row.getField("a"))"},
      {R"([31, [[10, [1]], "a"]])", R"(var1.getField("a"))"},
      {"[13]", "r.row"},
      {"[43, [[1, [1, 2]]]]", "r.expr([1, 2]).count()"},
      {"[43, [[2, [1, 2]]]]", "r.expr([1, 2]).count()"},
      {"[24, [[43, [[1, [1, 2]]]], 1]]", "r.add([1, 2].count(), 1)"},
      {"[62]", "r.tableList()"},
      {"[59]", "r.dbList()"},
      {"[107]", "r.monday"},
      {"[24, [[125], [114], [113]]]", "r.add(r.december, r.january, r.sunday)"},
      {"[107, [1]]", "r.monday(1)"},
      {"[180]", "r.minval"},
      {R"([11, ["1 + 1"]])", R"(r.js("1 + 1"))"},
      {R"([98, ["[1]"]])", R"(r.json("[1]"))"},
      {"[172, [[10, [1]]]]", "var1.toJsonString()"},
      {"[10, [-2]]", "_var2"},
      {R"([24, [2, -0.5, 0.0000001, -0.0, "a\"b"]])", R"(r.add(2, -0.500000, 0.000000, 0, "a"b"))"},
      {R"([182, [[15, ["t"]], 1, 2], {"right_bound": "closed"}])",
       R"(r.table("t").between(1, 2, {"rightBound": "closed"}))"},
      {R"([24, [{"right_bound": 1}, 1]])", R"(r.add({"right_bound": 1}, 1))"},
      {R"([24, [1], {"b": 2, "a": 1}])", R"(r.add(1, {"b": 2, "a": 1}))"},
      {R"([23, [], {"a": 1}])", R"(r.not({"a": 1}))"},
      {R"([24, [[1, {"b": [1, 2], "a": {"c": null}}], true, false]])",
       R"(r.add({"a": {"c": null}, "b": [1, 2]}, true, false))"},
      {R"([24, [[1, {"$quql_type$": "BINARY", "data": "AQI="}], 1]])", "r.add(Buffer(AQI=, 'base64'), 1)"},
      // Integers beyond 32 bits, exactly.
      {"[24, [4294967296, -4294967297, 9007199254740994, 1e20]]",
       "r.add(4294967296, -4294967297, 9007199254740994, 100000000000000000000)"},
      {"[10, [4294967296]]", "var4294967296"},
      {"[10, [-9007199254740994]]", "_var9007199254740994"},
      {"[10, [2.5]]", "var2"},
      {"[10, [1e20]]", "var100000000000000000000"},
      // Depth: level 16 is cut, a sibling after the cut is printed at its own level.
      {repeat("[23, [", 16) + "true" + repeat("]]", 16), repeat("r.not(", 15) + "..." + repeat(")", 15)},
      {"[24, [" + repeat("[23, [", 15) + "true" + repeat("]]", 15) + ", 1]]",
       "r.add(" + repeat("r.not(", 14) + "..." + repeat(")", 14) + ", 1)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, js(c.first, 1000)) << c.first;
  }
}

// The body stands on its own line even where the whole function would fit in 80 columns, because
// its line breaks are hard ones. It is indented by four from the column where the function begins.
TEST(JsPrettyPrinterTest, Functions) {
  // The list of parameters may arrive as an array term, [2, [1]], or as a literal array, [1, [1,
  // 2]], and both print alike. In the calls of term 64 the function is the first argument but
  // prints last. With one value the value becomes the receiver. "r.expr(1).do(" takes 13 columns,
  // so the body is indented by 17 and the closing brace by 13. With two values "r.do(1, 2, " takes
  // 11, which gives 15 and 11.
  const std::pair<std::string, std::string> cases[] = {
      {"[69, [[2, [1]], [21, [[10, [1]], 5]]]]", "function (var1) {\n    return r.gt(var1, 5);\n}"},
      {"[69, [[1, [1, 2]], 1]]", "function (var1, var2) {\n    return r.expr(1);\n}"},
      {"[69, [[10, [3]], 1]]", "function var3 {\n    return r.expr(1);\n}"},
      {"[69, [[2, []], [2, [1]]]]", "function () {\n    return r.expr([1]);\n}"},
      // The value comes first, and the function nests at the column where it begins.
      {"[64, [[69, [[2, [1]], [10, [1]]]], 1]]",
       "r.expr(1).do(function (var1) {\n                 return var1;\n             })"},
      {"[64, [[69, [[2, [1, 2]], [24, [[10, [1]], [10, [2]]]]]], 1, 2]]",
       "r.do(1, 2, function (var1, var2) {\n               return r.add(var1, var2);\n           })"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, js(c.first, 80)) << c.first;
  }
}

// The jobs table shows running queries to every reader of it: a password written in one is not shown.
TEST(JsPrettyPrinterTest, PasswordsAreHiddenInTheTextsOfTheJobsTable) {
  const std::string users = R"([15, [[14, ["quillmoor"]], "users"]])";
  // Hiding goes by the key alone and replaces the whole value, so a nested object with a password
  // and a count of iterations becomes one "<hidden>". It applies to objects of terms, literal
  // values, named arguments and the arguments of r.object. In the last of these only the key
  // positions count: "password" as the value of "id" is kept. The match is exact, so "Password"
  // and "pass" print their values.
  const std::pair<std::string, std::string> cases[] = {
      {"[56, [" + users + R"(, {"id": "bob", "password": "s3cret"}]])",
       R"(r.db("quillmoor").table("users").insert({"id": "bob", "password": "<hidden>"}))"},
      {"[53, [" + users + R"(, {"password": {"password": "s3cret", "iterations": 4096}}]])",
       R"(r.db("quillmoor").table("users").update({"password": "<hidden>"}))"},
      {R"({"password": "s3cret", "id": "bob"})", R"(r.object("password", "<hidden>", "id", "bob"))"},
      {R"([143, ["password", "s3cret", "id", "password"]])", R"(r.object("password", "<hidden>", "id", "password"))"},
      {R"([24, [[1, {"password": "s3cret", "a": 1}], 1]])", R"(r.add({"a": 1, "password": "<hidden>"}, 1))"},
      {R"([24, [1], {"password": "s3cret"}])", R"(r.add(1, {"password": "<hidden>"}))"},
      // Other keys and values keep their texts.
      {R"([24, ["password", {"Password": 1, "pass": 2}]])", R"(r.add("password", {"Password": 1, "pass": 2}))"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.second, test_support::print_term(pretty_print_as_js_hiding_passwords, c.first, 89)) << c.first;
    // The plain printer must leave these terms alone: hiding belongs to the other printer, not to
    // the terms or the layout.
    EXPECT_EQ(std::string::npos, js(c.first, 89).find("<hidden>")) << c.first;
  }
}

// The first three terms need 85, 84 and 83 columns on one line, so they break at 80 and stay whole
// at 89. A broken list puts each of its items on its own line, while an inner object that still
// fits stays flat. In the chain no line at 89 is wider than 70 columns, but its text counted
// without the hard breaks is 85 long, and that is what makes it break at 80.
TEST(JsPrettyPrinterTest, LayoutsAtTheServersWidths) {
  const layout_case_t cases[] = {
      {"a long array of 64-bit integers",
       "[1, [4294967296, 4294967297, 4294967298, 4294967299, 4294967300, 4294967301, 123]]",
       "r.expr([4294967296,\n"
       "        4294967297,\n"
       "        4294967298,\n"
       "        4294967299,\n"
       "        4294967300,\n"
       "        4294967301,\n"
       "        123])",
       "r.expr([4294967296, 4294967297, 4294967298, 4294967299, 4294967300, 4294967301, 123])"},
      {"nested objects in a value",
       R"([1, {"d": 9007199254740994, "a": {"c": "abcdefghijklmnopqrstuvwx", "b": [1, 2]}}])",
       "r.expr({\"a\": {\"b\": [1, 2], \"c\": \"abcdefghijklmnopqrstuvwx\"},\n"
       "       \"d\": 9007199254740994})",
       R"(r.expr({"a": {"b": [1, 2], "c": "abcdefghijklmnopqrstuvwx"}, "d": 9007199254740994}))"},
      {"nested objects built by the query",
       R"({"name": {"first": "Ada King", "last": "Lovelace"}, "born": 18150000000000})",
       "r.object(\"name\",\n"
       "         {\"first\": \"Ada King\", \"last\": \"Lovelace\"},\n"
       "         \"born\",\n"
       "         18150000000000)",
       R"(r.object("name", {"first": "Ada King", "last": "Lovelace"}, "born", 18150000000000))"},
      {"a method chain with a function",
       R"([39, [[15, ["tablename"]], [69, [[2, [1]], [21, [[31, [[10, [1]], "age"]], 30]]]]]])",
       "r.table(\"tablename\")\n"
       " .filter(function (var1) {\n"
       "             return r.gt(var1.getField(\"age\"), 30);\n"
       "         })",
       "r.table(\"tablename\").filter(function (var1) {\n"
       "                                return r.gt(var1.getField(\"age\"), 30);\n"
       "                            })"},
  };
  for (const layout_case_t &c : cases) {
    EXPECT_EQ(c.at_80, js(c.term, 80)) << c.name;
    EXPECT_EQ(c.at_89, js(c.term, 89)) << c.name;
  }
}

// The smallest and largest values are passed as data here and still print by name. The named
// arguments are given with "z" first and come out with "a" first, unlike those of a client term,
// which keep their order.
TEST(JsPrettyPrinterTest, ServerBuiltTerms) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  ql::built_term_t add(&r, Term::ADD, ql::datum_t::minval(), ql::datum_t::maxval(), r.optarg("z", r.expr(1)),
                       r.optarg("a", r.expr(2)));
  EXPECT_EQ(R"(r.add(r.minval, r.maxval, {"a": 2, "z": 1}))", pretty_print(80, pretty_print_as_js(add.root_term())));
}

// The second column is the text of the check that fails, so rewording a checked expression in the
// printer means changing it here too. Each row breaks one expectation: the number of arguments,
// named arguments where none may be, or the kind of an argument.
TEST(JsPrettyPrinterTest, MalformedTermsFailWithSanityErrors) {
  const std::pair<const char *, const char *> cases[] = {
      {"[10, [1, 2]]", "t.num_args() == 1"},
      {"[10, [[24, [1, 2]]]]", "arg0.type() == Term::DATUM"},
      {R"([2, [1], {"a": 1}])", "t.num_optargs() == 0"},
      {"[64]", "t.num_args() >= 1"},
      {R"([64, [1, 2, 3], {"a": 1}])", "t.num_optargs() == 0"},
      {"[170, [[10, [1]]]]", "var.num_args() == 2"},
      {R"([64, [[69, [[2, [1]], 1]], 1], {"a": 1}])", "var.num_optargs() == 0"},
      {"[69, [[2, [1]]]]", "t.num_args() == 2"},
      {"[69, [[2, [[10, [1]]]], 1]]", "item.type() == Term::DATUM"},
      {R"([69, [[2, ["a"]], 1]])", "d.get_type() == ql::datum_t::type_t::R_NUM"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    test_support::expect_sanity_failure([&] { js(c.first, 80); }, c.second);
  }
  // These fail as ordinary query errors, because the text is found only when the datum is read as
  // a number. The same "a" inside an array term, in the last row above, is caught by a sanity
  // check instead.
  for (const char *term : {R"([10, ["a"]])", R"([69, [[1, ["a"]], 1]])"}) {
    test_support::expect_query_error([&] { js(term, 80); }, ql::base_exc_t::QUERY_LOGIC,
                                     "Expected type NUMBER but found STRING.");
  }
}

TEST(JsPrettyPrinterTest, DeepValuesStayOffTheCoroutineStack) {
  run_in_thread_pool(
      [] {
        const size_t depth = 100000;
        // The nesting lies inside one literal value, not in terms, so the cut at level 16 does not
        // apply and the text must be complete.
        ql::datum_t value = ql::datum_t::empty_array();
        for (size_t i = 0; i < depth; ++i) {
          value = ql::make_array_datum({value});
        }
        ql::term_builder_t r(ql::backtrace_id_t::empty());
        std::string text = pretty_print(89, pretty_print_as_js(r.expr(value).root_term()));
        std::string expected = "r.expr(";
        // One bracket more than the number of rounds, for the empty array the loop starts from. No
        // line is broken in spite of the width of 89, since arrays of a single item have no
        // separator to break at.
        expected.append(depth + 1, '[');
        expected.append(depth + 1, ']');
        expected += ")";
        EXPECT_EQ(expected, text);
      },
      1);
}

}  // namespace js_pprint_test
}  // namespace
}  // namespace pprint

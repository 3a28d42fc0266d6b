// The s-expression printer: the list, cond, fn and indexing forms, the datum forms with integers beyond 32 bits,
// the layouts of long arrays, nested objects and calls with options at widths 80 and 89, the depth limit (which
// else-branches and indexing chains do not use up), the sanity errors of malformed terms, and deep values.

#include "query/pprint/sexp_pprint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "query/minidriver.hpp"
#include "query/pprint/printer_test_util.hpp"
#include "query/ql2.pb.h"
#include "query/sanity_check_util.hpp"
#include "runtime/thread_pool.hpp"

namespace pprint {
namespace {
namespace sexp_pprint_test {

using test_support::layout_case_t;
using test_support::repeat;

// Each test compares the printer's whole text, line breaks included, or expects a given check to
// fail. The three tables hold terms in the driver's JSON form and pass them through this helper,
// which gives print_term the s-expression printer and a width. The other two tests build terms
// with term_builder_t and call pretty_print on the root term themselves.
std::string sexp(const std::string &term_json, size_t width) {
  return test_support::print_term(pretty_print_as_sexp, term_json, width);
}

TEST(SexpPrettyPrinterTest, Forms) {
  // A parameter list given as an array, whether a term or a datum, prints in parentheses, while
  // [10, [3]] in its place prints as plain var3. Inside an indexing chain the innermost term comes
  // first and each step follows it, so the field read that is (get-field var1 "a") alone becomes
  // (get "a") there. Numbers very near an integer print as that integer, but 2.5 gets six
  // decimals. Of 21 nested nots, 20 print and the last is replaced whole by dots.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "1"},
      {"null", "nil"},
      {"[24, [1, 2]]", "(add 1 2)"},
      {"[62]", "(table-list)"},
      {"[13]", "(implicit-var)"},
      {"[180]", "(minval)"},
      {"[2, [1, 2]]", "(make-array 1 2)"},
      {R"({"a": 1, "b_c": 2})", "(make-obj :a 1 :b-c 2)"},
      {R"([11, ["1 + 1"]])", R"((javascript "1 + 1"))"},
      {R"([182, [[15, ["t"]], 1, 2], {"right_bound": "closed"}])",
       R"((between (table "t") 1 2 :right-bound "closed"))"},
      {R"([23, [], {"a": 1}])", "(not :a 1)"},
      {"[65, [[10, [1]], 1, [65, [[10, [2]], 2, 3]]]]", "(cond (var1 1) (var2 2) (true 3))"},
      {"[65, [true, 1, 2]]", "(cond (true 1) (true 2))"},
      {R"([170, [[10, [1]], "a"]])", R"((.. var1 "a"))"},
      {R"([170, [[31, [[10, [1]], "a"]], "b"]])", R"((.. var1 (get "a") "b"))"},
      {R"([170, [[16, [[15, [[14, ["d"]], "t"]], 1]], "a"]])", R"((.. (db "d") (table "t") (get 1) "a"))"},
      {R"([31, [[10, [1]], "a"]])", R"((get-field var1 "a"))"},
      {"[69, [[2, [1]], [24, [[10, [1]], 1]]]]", "(fn (var1) (add var1 1))"},
      {"[69, [[1, [1, 2]], 1]]", "(fn (var1 var2) 1)"},
      {"[69, [[10, [3]], 1]]", "(fn var3 1)"},
      {"[69, [[2, [1]], 1, 2]]", "(fn (var1) 1 2)"},
      {"[10, [-2]]", "_var2"},
      {"[24, [2.00000000001, 2.5, -2.00000000001, 2.99999999999, -0.0]]", "(add 2 2.500000 -2 3.000000 0)"},
      {R"([24, [null, true, false, "a\"b"]])", R"((add nil true false "a"b"))"},
      {R"([24, [[1, [1, [2, 3]]], [1, {"b": "x", "a": 1}]]])", R"((add [1 [2 3]] {:a 1 :b "x"}))"},
      {R"([24, [[1, {"$quql_type$": "BINARY", "data": "AQI="}]]])", R"((add {"$quql_type$":"BINARY","data":"AQI="}))"},
      // Integers beyond 32 bits, exactly.
      {"[24, [4294967296, -4294967297, 9007199254740994, 1e20]]",
       "(add 4294967296 -4294967297 9007199254740994 100000000000000000000)"},
      {"[10, [4294967296]]", "var4294967296"},
      // Depth: level 21 is cut; branches in else position and indexing chains cost no level.
      {repeat("[23, [", 21) + "true" + repeat("]]", 21), repeat("(not ", 20) + "..." + repeat(")", 20)},
      {repeat("[65, [false, 1, ", 30) + "2" + repeat("]]", 30), "(cond " + repeat("(false 1) ", 30) + "(true 2))"},
      {"[170, [" + repeat("[31, [", 30) + "[10, [1]]" + repeat(R"(, "a"]])", 30) + R"(, "b"]])",
       "(.. var1" + repeat(R"( (get "a"))", 30) + R"( "b"))"},
  };
  for (const auto &c : cases) {
    // The longest expected text is a little over 300 characters, so at width 1000 no case needs a
    // line break.
    EXPECT_EQ(c.second, sexp(c.first, 1000)) << c.first;
  }
}

TEST(SexpPrettyPrinterTest, ServerBuiltTerms) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  // Option z is passed before a but must print after it, so options come out in key order. The
  // datum minval prints bare, unlike the term [180], which prints as (minval).
  ql::built_term_t add(&r, Term::ADD, ql::datum_t::minval(), ql::datum_t::maxval(), r.optarg("z", r.expr(1)),
                       r.optarg("a", r.expr(2)));
  EXPECT_EQ("(add minval maxval :a 2 :z 1)", pretty_print(80, pretty_print_as_sexp(add.root_term())));
}

TEST(SexpPrettyPrinterTest, LayoutsAt80And89) {
  // Each one-line form is 85 to 89 characters wide, so it fits at 89 and breaks at 80. The first
  // is 8 numbers of 10 digits, 7 spaces and 2 brackets: 89. A break outside forces none inside, so
  // the object under :a stays on one line. A broken object keeps each key beside its value, but a
  // broken call puts an option's name and value on separate lines.
  const layout_case_t cases[] = {
      {"a long array of 64-bit integers, ending exactly at 89",
       "[1, [4294967296, 4294967297, 4294967298, 4294967299, 4294967300, 4294967301, 4294967302, 4294967303]]",
       "[4294967296\n4294967297\n4294967298\n4294967299\n4294967300\n4294967301\n4294967302\n4294967303]",
       "[4294967296 4294967297 4294967298 4294967299 4294967300 4294967301 4294967302 4294967303]"},
      {"a long array inside a call",
       "[24, [[1, [4294967296, 4294967297, 4294967298, 4294967299, 4294967300, 4294967301, 4294967302]], 1]]",
       "(add [4294967296\n"
       "     4294967297\n"
       "     4294967298\n"
       "     4294967299\n"
       "     4294967300\n"
       "     4294967301\n"
       "     4294967302]\n"
       "     1)",
       "(add [4294967296 4294967297 4294967298 4294967299 4294967300 4294967301 4294967302] 1)"},
      {"nested objects",
       R"([1, {"d": 9007199254740994, "a": {"c": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr", "b": [1, 2]}}])",
       "{:a {:b [1 2] :c \"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr\"}\n:d 9007199254740994}",
       R"({:a {:b [1 2] :c "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr"} :d 9007199254740994})"},
      {"a call with a function and an option",
       R"([39, [[15, ["tablename"]], [69, [[2, [1]], [21, [[31, [[10, [1]], "age"]], 30]]]]], {"default": true}])",
       "(filter (table \"tablename\")\n"
       "        (fn (var1) (gt (get-field var1 \"age\") 30))\n"
       "        :default\n"
       "        true)",
       R"((filter (table "tablename") (fn (var1) (gt (get-field var1 "age") 30)) :default true))"},
  };
  for (const layout_case_t &c : cases) {
    EXPECT_EQ(c.at_80, sexp(c.term, 80)) << c.name;
    EXPECT_EQ(c.at_89, sexp(c.term, 89)) << c.name;
  }
}

TEST(SexpPrettyPrinterTest, MalformedTermsFailWithSanityErrors) {
  // The second string is the condition expected to fail. [65, [1, 2]] fails the outer count of 3;
  // [65, [1, 2, [65, [3, 4]]]] passes that count and fails on the nested branch, which has only 2
  // arguments.
  const std::pair<const char *, const char *> cases[] = {
      {"[10, [1, 2]]", "t.num_args() == 1"},
      {"[10, [[24, [1, 2]]]]", "arg0.type() == Term::DATUM"},
      {R"([10, ["a"]])", "d.get_type() == ql::datum_t::type_t::R_NUM"},
      {"[65, [1, 2]]", "t.num_args() == 3"},
      {"[65, [1, 2, [65, [3, 4]]]]", "branch.num_args() >= 3"},
      {"[69, [[2, [1]]]]", "t.num_args() >= 2"},
      {"[69, [[2, [[10, [1]]]], 1]]", "item.type() == Term::DATUM"},
      {R"([69, [[2, ["a"]], 1]])", "d.get_type() == ql::datum_t::type_t::R_NUM"},
      {R"([69, [[1, ["a"]], 1]])", "d.get_type() == ql::datum_t::type_t::R_NUM"},
      {"[170, [1]]", "t.num_args() == 2"},
      {R"([170, [[16, [[15, ["t"]], 1]], "a"]])", "arg0.num_args() == 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    test_support::expect_sanity_failure([&] { sexp(c.first, 80); }, c.second);
  }
}

TEST(SexpPrettyPrinterTest, DeepValuesStayOffTheCoroutineStack) {
  run_in_thread_pool(
      [] {
        const size_t depth = 100000;
        // The empty array is the innermost level and each pass wraps it once more, so 100000
        // passes give 100001 pairs of brackets.
        ql::datum_t value = ql::datum_t::empty_array();
        for (size_t i = 0; i < depth; ++i) {
          value = ql::make_array_datum({value});
        }
        ql::term_builder_t r(ql::backtrace_id_t::empty());
        std::string text = pretty_print(80, pretty_print_as_sexp(r.expr(value).root_term()));
        // The limit that cuts nested terms does not apply within one datum, so no dots are
        // expected. No line break is either, though the text is 200002 characters at width 80: no
        // array here has two elements to break between.
        std::string expected(depth + 1, '[');
        expected.append(depth + 1, ']');
        EXPECT_EQ(expected, text);
      },
      1);
}

}  // namespace sexp_pprint_test
}  // namespace
}  // namespace pprint

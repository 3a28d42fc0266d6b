// Tests of the literal and constructor terms through the query path: binary data from strings, the weekday and
// month constants, and the array limit, which holds for arrays built while evaluating and not for literals. A long
// array of bare literals, held as one datum (read from a short text or straight from a large one), answers as the
// same array built element by element. An array's profile is one sample per element, its first element included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/large_query_test_util.hpp"
#include "query/query_answer_test_util.hpp"
#include "query/term_walker.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace datum_terms_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;
using test_support::to_json;

TEST(LiteralTermsTest, BinaryFromStrings) {
  const std::string ab = R"({"$quql_type$":"BINARY","data":"YWI="})";
  test_support::expect_answers({
      atom_case("[155,[\"ab\"]]", ab),
      atom_case("[155,[[155,[\"ab\"]]]]", ab),
      atom_case("[155,[\"\"]]", R"({"$quql_type$":"BINARY","data":""})"),
      atom_case("[155,[\"caf\\u00e9\"]]", R"({"$quql_type$":"BINARY","data":"Y2Fmw6k="})"),
      runtime_error_case("[155,[5]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[]"),
      runtime_error_case("[2,[[155,[null]]]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      runtime_error_case("[155,[[12,[\"inner\"]]]]", "inner", "USER", "[0]"),
      compile_error_case("[155,[]]", "Expected 1 argument but found 0.", "[]"),
  });
}

TEST(LiteralTermsTest, WeekdaysAndMonths) {
  std::vector<test_support::answer_case_t> cases;
  for (int day = 1; day <= 7; ++day) {
    cases.push_back(atom_case("[" + std::to_string(106 + day) + ",[]]", std::to_string(day)));
  }
  for (int month = 1; month <= 12; ++month) {
    cases.push_back(atom_case("[" + std::to_string(113 + month) + ",[]]", std::to_string(month)));
  }
  cases.push_back(compile_error_case("[107,[1]]", "Expected 0 arguments but found 1.", "[]"));
  cases.push_back(compile_error_case("[125,[],{\"a\":1}]", "Unrecognized optional argument `a`.", "[\"a\"]"));
  test_support::expect_answers(cases);
}

TEST(LiteralTermsTest, TheArrayLimitHoldsForBuiltArraysOnly) {
  const std::string limit_3 = "{\"array_limit\":3}";
  test_support::expect_answers({
      atom_case("[2,[1,2,3]]", "[1,2,3]", limit_3),
      runtime_error_case("[2,[1,2,3,4]]", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]", limit_3),
      runtime_error_case("{\"a\":[2,[1,2,3,4]]}", "Array over size limit `3`.", "RESOURCE_LIMIT", "[\"a\"]", limit_3),
      atom_case("[2,[]]", "[]", limit_3),
      // Literal arrays, also inside literal objects, are the client's own.
      atom_case("[1,[1,2,3,4]]", "[1,2,3,4]", limit_3),
      atom_case("{\"a\":[1,[1,2,3,4]]}", "{\"a\":[1,2,3,4]}", limit_3),
      atom_case("[1,{\"a\":[1,2,3,4]}]", "{\"a\":[1,2,3,4]}", limit_3),
  });
}

// The elements, separated by commas; with `explicit_last`, the last one as a DATUM term, which makes the array one
// built element by element.
std::string elements(const std::vector<std::string> &values, bool explicit_last) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    const bool wrap = explicit_last && i + 1 == values.size();
    text += (i == 0 ? "" : ",") + (wrap ? "[1," + values[i] + "]" : values[i]);
  }
  return text;
}

TEST(LiteralTermsTest, LongArraysOfBareLiteralsAnswerAsBuiltOnes) {
  const size_t n = ql::literal_args_min_size + 10;
  std::vector<std::string> numbers, strings, mixed, vars, bad_utf8;
  for (size_t i = 0; i < n; ++i) {
    numbers.push_back(std::to_string(i));
    strings.push_back("\"f" + std::to_string(i) + "\"");
    const char *const kinds[] = {"null", "true", "-1.5", "\"s\"", "false", "18446744073709551615"};
    mixed.push_back(kinds[i % 6]);
    vars.push_back(std::to_string(i + 1));
    bad_utf8.push_back(i == 20 ? "\"a\xff\"" : "\"ok\"");
  }
  // Each query with $N, $S, $M, $V and $B replaced by those arrays' elements, the last one as a DATUM term in the
  // form built element by element; with $n, $s, $m, $v and $b always bare.
  const std::pair<std::string, std::string> queries[] = {
      {"[2,[$N]]", ""},
      {"[2,[$S]]", ""},
      {"[2,[$M]]", ""},
      {"[2,[$N]]", "{\"array_limit\":100}"},
      {"[2,[$N]]", "{\"array_limit\":" + std::to_string(n) + "}"},
      {"[2,[[2,[$M]],[12,[\"after\"]]]]", ""},
      {"[2,[[2,[[2,[$N]],[2,[$S]]]],[2,[[12,[\"deep\"]]]]]]", ""},
      {"{\"a\":[2,[$N]]}", "{\"array_limit\":5}"},
      {"[45,[[2,[$N]],100000]]", ""},
      {"[43,[[2,[$N]]]]", ""},
      {"[17,[[2,[$N]],[2,[$N]]]]", ""},
      {"[33,[{\"f1\":1,\"g\":2,\"f200\":3},[2,[$S]]]]", ""},
      {"[44,[[2,[{\"f1\":2},{\"f1\":1}]],[2,[{\"f1\":3}]]],{\"interleave\":[2,[$S]]}]", ""},
      {"[64,[[69,[[2,[$V]],[10,[3]]]],$N]]", ""},
      {"[69,[[2,[$V]],1]]", ""},
      {"[2,[$B]]", ""},
      {"[2,[$N],{}]", ""},
      {"[2,[$N],{\"x\":[12,[\"opt\"]]}]", ""},
      // A DATUM's array, written bare in both forms ($n, $m).
      {"[1,[$n]]", ""},
      {"[1,[$m]]", "{\"array_limit\":100}"},
      {"[1,[$n],{}]", ""},
      {"[2,[[1,[$m]],[1,[[$n]]]]]", ""},
      {"[69,[[1,[$v]],[10,[7]]]]", ""},
      {"[64,[[69,[[1,[$v]],[10,[7]]]],$n]]", ""},
      {"[1,[$b]]", ""},
      {"[45,[[1,[$n]],3]]", "{\"array_limit\":[1,[$n]]}"},
  };
  auto expand = [&](std::string text, bool explicit_last) {
    const std::pair<const char *, const std::vector<std::string> *> marks[] = {
        {"N", &numbers}, {"S", &strings}, {"M", &mixed}, {"V", &vars}, {"B", &bad_utf8}};
    for (const auto &[mark, values] : marks) {
      const std::string upper = std::string("$") + mark;
      const std::string lower = "$" + std::string(1, static_cast<char>(mark[0] - 'A' + 'a'));
      for (size_t at = text.find(upper); at != std::string::npos; at = text.find(upper)) {
        text.replace(at, 2, elements(*values, explicit_last));
      }
      for (size_t at = text.find(lower); at != std::string::npos; at = text.find(lower)) {
        text.replace(at, 2, elements(*values, false));
      }
    }
    return text;
  };
  test_support::on_connection(nullptr, [&](query_context_t *, ql::query_cache_t *cache) {
    for (const auto &[term, optargs] : queries) {
      SCOPED_TRACE(term);
      const std::string bare = test_support::start_query(expand(term, false), expand(optargs, false));
      const test_support::answer_t built = test_support::answer_query(
          cache, test_support::start_query(expand(term, true), expand(optargs, true)));
      const test_support::answer_t answers[] = {test_support::answer_query(cache, bare),
                                                test_support::answer_large_query(cache, bare)};
      for (const test_support::answer_t &answer : answers) {
        test_support::expect_answer(built, answer, bare);
      }
    }
  });
}

// The profile of an array built from values is the one task of the term, whose only entry is the sampler of its
// elements: every element is one sample, the first one too (it is evaluated before the others, to look for grouped
// data), whether the array is built element by element or held as one datum.
TEST(LiteralTermsTest, AnArraysProfileIsOneSamplePerElement) {
  std::vector<std::string> numbers;
  for (size_t i = 0; i < ql::literal_args_min_size + 10; ++i) {
    numbers.push_back(std::to_string(i));
  }
  const struct {
    const char *name;
    std::string term;
    size_t elements;
  } cases[] = {
      {"three datums", "[2,[1,2,3]]", 3},
      {"one datum", "[2,[7]]", 1},
      {"a computed first element", "[2,[[24,[1,2]],3]]", 2},
      {"bare literals held as one datum", "[2,[" + elements(numbers, false) + "]]", numbers.size()},
      {"the same built element by element", "[2,[" + elements(numbers, true) + "]]", numbers.size()},
  };
  run_in_thread_pool(
      [&] {
        for (const auto &c : cases) {
          SCOPED_TRACE(c.name);
          const ql::datum_t tasks = test_support::profile_of(c.term);
          ASSERT_EQ(1u, tasks.arr_size()) << to_json(tasks);
          EXPECT_EQ(R"js("Evaluating make_array.")js", to_json(tasks.get(0).get_field("description")));
          const ql::datum_t entries = tasks.get(0).get_field("sub_tasks");
          ASSERT_EQ(1u, entries.arr_size()) << to_json(entries);
          EXPECT_EQ(R"js("Evaluating elements in make_array.")js", to_json(entries.get(0).get_field("description")));
          EXPECT_EQ(std::to_string(c.elements), to_json(entries.get(0).get_field("n_samples")));
        }
      },
      1);
}

}  // namespace datum_terms_test
}  // namespace

// Tests of UUID, RANDOM and SAMPLE through the query path: name-based identifiers against values computed apart
// from this code, which of the terms count as deterministic, the ranges of random numbers (bounds either way
// round, far-apart bounds that would overflow), and samples of every size with their errors.
#include <gtest/gtest.h>
#include <math.h>

#include <set>
#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/query_answer_test_util.hpp"

namespace {
namespace random_test {

using test_support::atom_case;
using test_support::compile_error_case;
using test_support::runtime_error_case;

// The datum the query answers, or the error's message.
std::string value_of(const std::string &term) {
  // Folds both outcomes into one string: a failing query yields its message, so a caller comparing
  // against an expected result fails and shows why the query went wrong.
  const test_support::outcome_t out = test_support::run_query(term);
  return out.result.empty() ? out.message : out.result;
}

// Parses the answer text rather than a datum. An error message is not a number, so strtod stops
// before its end and the check on end reports the message together with the query.
double number_of(const std::string &term) {
  const std::string text = value_of(term);
  char *end = nullptr;
  const double x = strtod(text.c_str(), &end);
  EXPECT_EQ('\0', *end) << term << ": " << text;
  return x;
}

// The third group of each expected identifier begins with 5, the version digit. The escaped name
// must be decoded from JSON before it is hashed, and a name spliced in through term 154 has to
// give the same identifier as the name written directly.
TEST(UuidTermTest, NameBasedIdentifiersAreVersionFiveOfTheFixedNamespace) {
  // Made with Python: uuid.uuid5(uuid.UUID("91461c99-f89d-49d2-af96-d8e2e14e9b58"), name) for each name.
  test_support::expect_answers({
      atom_case("[169,[\"\"]]", "\"f2d40f5f-d4d6-5636-be6a-6156c1474aca\""),
      atom_case("[169,[\"a\"]]", "\"d0333a3b-39b1-5201-b37a-7bfbf6542b5f\""),
      atom_case("[169,[\"hello\"]]", "\"5bd38358-4de1-5f15-a528-ee46f08dd20b\""),
      atom_case("[169,[\"caf\\u00e9\"]]", "\"8402dd4c-6c6d-50a6-93a6-ee2cb9afec01\""),
      atom_case("[169,[[154,[[2,[\"a\"]]]]]]", "\"d0333a3b-39b1-5201-b37a-7bfbf6542b5f\""),
      runtime_error_case("[169,[5]]", "Expected type STRING but found NUMBER.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[169,[null]]", "Expected type STRING but found NULL.", "NON_EXISTENCE", "[0]"),
      compile_error_case("[169,[\"a\",\"b\"]]", "Expected between 0 and 1 arguments but found 2.", "[]"),
  });
}

TEST(UuidTermTest, RandomIdentifiersDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string id = value_of("[169,[]]");
    // The text is still JSON, so 38 is the 36 characters of an identifier plus two quotes. This
    // also stops the test before indexing into a short error message.
    ASSERT_EQ(38u, id.size()) << id;
    // Index 0 is the opening quote, 1 to 8 the first group, 9 a dash, 10 to 13 the second group
    // and 14 a dash, so 15 is the version digit, 4 for random identifiers.
    EXPECT_EQ('4', id[15]) << id;
    seen.insert(id);
  }
  EXPECT_EQ(20u, seen.size());
}

// Asks the compiled term without evaluating it, so the answer has to hold for whatever the
// arguments turn out to be. A name that is itself a random identifier makes the outer term
// non-deterministic too.
TEST(RandomTermsTest, OnlyTheNameBasedUuidIsDeterministic) {
  const struct {
    const char *term;
    ql::deterministic_t deterministic;
  } cases[] = {
      {"[169,[\"a\"]]", ql::deterministic_t::always},
      {"[169,[]]", ql::deterministic_t::no},
      // r.args may turn out empty, and so no name.
      {"[169,[[154,[[2,[\"a\"]]]]]]", ql::deterministic_t::no},
      {"[169,[[169,[]]]]", ql::deterministic_t::no},
      {"[151,[1,2]]", ql::deterministic_t::no},
      {"[81,[[2,[1]],1]]", ql::deterministic_t::no},
  };
  for (const auto &c : cases) {
    const test_support::compiled_query_t query(c.term);
    // Stops before root is dereferenced when a query did not compile.
    ASSERT_TRUE(query.root.has()) << c.term;
    EXPECT_EQ(c.deterministic, query.root->is_deterministic()) << c.term;
  }
}

TEST(RandomTermsTest, NumbersStayInTheirRange) {
  const struct {
    const char *term;
    double low;
    // For integral cases this is the largest value that can come up, one below the excluded upper
    // bound: 9 for a bound of 10, 2 for the range -3 to 3. For the others it is the larger bound
    // itself.
    double high;
    bool integral;
    bool low_excluded;
  } cases[] = {
      {"[151,[]]", 0, 1, false, false},
      {"[151,[10]]", 0, 9, true, false},
      {"[151,[-3,3]]", -3, 2, true, false},
      {"[151,[10],{\"float\":true}]", 0, 10, false, false},
      // The bounds the other way round: the first is still the included one.
      {"[151,[10,0],{\"float\":true}]", 0, 10, false, true},
      {"[151,[-1e308,1e308],{\"float\":true}]", -1e308, 1e308, false, false},
      {"[151,[1e308,-1e308],{\"float\":true}]", -1e308, 1e308, false, true},
      {"[151,[-9007199254740992,9007199254740992]]", -9007199254740992.0, 9007199254740991.0, true, false},
  };
  for (const auto &c : cases) {
    for (int i = 0; i < 50; ++i) {
      const double x = number_of(c.term);
      // The distance between -1e308 and 1e308 is 2e308, more than a double can hold, so scaling a
      // random fraction by that difference would give infinity here.
      EXPECT_TRUE(isfinite(x)) << c.term;
      EXPECT_LE(c.low, x) << c.term;
      EXPECT_GE(c.high, x) << c.term;
      if (c.low_excluded) {
        EXPECT_LT(c.low, x) << c.term;
      }
      if (c.integral) {
        EXPECT_EQ(floor(x), x) << c.term;
      } else {
        EXPECT_NE(c.high, x) << c.term;
      }
    }
  }
  // Every value of a small range comes up.
  std::set<std::string> seen;
  // Comparing whole sets catches a missing value as well as a stray 4 or an error message. With
  // even draws, 200 tries miss one of three values with a chance of about 1e-35.
  for (int i = 0; i < 200; ++i) seen.insert(value_of("[151,[1,4]]"));
  EXPECT_EQ((std::set<std::string>{"1", "2", "3"}), seen);
}

// A single bound is the upper one, with 0 below it, which is why a lone 0 is reported as an empty
// range. 1e16 is a whole number yet refused, while the range test accepts bounds of
// 9007199254740992 either side of zero. Faults of the bounds' values are placed at the term,
// faults of type at the argument.
TEST(RandomTermsTest, IntegerBoundErrors) {
  test_support::expect_answers({
      runtime_error_case("[151,[5,5]]", "Lower bound (5) is not less than upper bound (5).", "QUERY_LOGIC", "[]"),
      runtime_error_case("[151,[0]]", "Lower bound (0) is not less than upper bound (0).", "QUERY_LOGIC", "[]"),
      runtime_error_case("[151,[1.5]]", "Upper bound (1.5) could not be safely converted to an integer.", "QUERY_LOGIC",
                         "[]"),
      runtime_error_case("[151,[0.5,2]]", "Lower bound (0.5) could not be safely converted to an integer.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case("[151,[1e16]]", "Upper bound (10000000000000000) could not be safely converted to an integer.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case("[151,[],{\"float\":false}]", "Generating a random integer requires one or two bounds.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case("[151,[\"a\"]]", "Expected type NUMBER but found STRING.", "QUERY_LOGIC", "[0]"),
      runtime_error_case("[151,[1,null]]", "Expected type NUMBER but found NULL.", "NON_EXISTENCE", "[1]"),
      compile_error_case("[151,[1,2,3]]", "Expected between 0 and 2 arguments but found 3.", "[]"),
      compile_error_case("[151,[1],{\"floating\":true}]", "Unrecognized optional argument `floating`.",
                         "[\"floating\"]"),
  });
}

TEST(SampleTermTest, SamplesOfEverySize) {
  const std::string five = "[2,[1,2,3,4,5]]";
  EXPECT_EQ("[]", value_of("[81,[" + five + ",0]]"));
  EXPECT_EQ("[]", value_of("[81,[[2,[]],3]]"));
  // More than there are: every element, in some order.
  std::set<std::string> orders;
  for (int i = 0; i < 50; ++i) {
    const std::string all = value_of("[81,[" + five + ",9]]");
    // Five digits, four commas and two brackets make 11 characters. With every digit found below,
    // none can be repeated, so the answer is a permutation of the input.
    ASSERT_EQ(11u, all.size()) << all;
    for (char digit : std::string("12345")) EXPECT_NE(std::string::npos, all.find(digit)) << all;
    orders.insert(all);
  }
  // Fifty samples all in the same order would mean that the elements are not shuffled.
  EXPECT_LT(1u, orders.size());
  // Two of five: distinct elements of the input, and over many draws every element turns up.
  std::set<char> drawn;
  for (int i = 0; i < 100; ++i) {
    const std::string two = value_of("[81,[" + five + ",2]]");
    // An answer such as [1,2] has 5 characters with its digits at 1 and 3, the positions read
    // next.
    ASSERT_EQ(5u, two.size()) << two;
    EXPECT_NE(two[1], two[3]) << two;
    drawn.insert(two[1]);
    drawn.insert(two[3]);
  }
  // With even draws a given element is left out of one sample with chance 3/5, so out of all 100
  // with about 1e-22.
  EXPECT_EQ((std::set<char>{'1', '2', '3', '4', '5'}), drawn);
}

// The array limit applies to the number asked for, not to what the input can supply: 4 from a
// one-element array is refused under a limit of 3, while 3 passes and returns the one element.
TEST(SampleTermTest, Errors) {
  test_support::expect_answers({
      runtime_error_case("[81,[[2,[1]],-1]]", "Number of items to sample must be non-negative, got `-1`.",
                         "QUERY_LOGIC", "[]"),
      runtime_error_case("[81,[[2,[1]],4]]", "Array over size limit `3`.", "RESOURCE_LIMIT", "[]",
                         "{\"array_limit\":3}"),
      atom_case("[81,[[2,[1]],3]]", "[1]", "{\"array_limit\":3}"),
      runtime_error_case("[81,[[2,[1]],1.5]]", "Number not an integer: 1.5", "QUERY_LOGIC", "[1]"),
      runtime_error_case("[81,[5,1]]", "Cannot convert NUMBER to SEQUENCE", "QUERY_LOGIC", "[]"),
      compile_error_case("[81,[[2,[1]]]]", "Expected 2 arguments but found 1.", "[]"),
  });
}

}  // namespace random_test
}  // namespace

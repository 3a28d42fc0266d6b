// Queries compiled by the term-type switch and evaluated end to end from a client's stored query: the literal,
// variable, function, call, branch, error and r.args terms, with the back-traces of their failures.

#include "query/term_registry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "datum/profile.hpp"
#include "query/eval_test_util.hpp"
#include "query/optargs.hpp"
#include "query/ql2.pb.h"
#include "query/query_answer_test_util.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"

namespace {
namespace term_registry_test {

using ql::base_exc_t;
using test_support::outcome_t;

struct query_case_t {
  const char *term;
  const char *result;  // the answer, or for an error its message
  base_exc_t::type_t type = base_exc_t::QUERY_LOGIC;
  const char *backtrace = nullptr;  // set for an error
};

void expect_outcomes(const std::vector<query_case_t> &cases) {
  for (const query_case_t &c : cases) {
    const outcome_t out = test_support::run_query(c.term);
    if (c.backtrace == nullptr) {
      EXPECT_EQ(c.result, out.result) << c.term << ": " << out.message;
    } else {
      EXPECT_EQ("", out.result) << c.term;
      EXPECT_EQ(c.result, out.message) << c.term;
      EXPECT_EQ(c.type, out.type) << c.term;
      EXPECT_EQ(c.backtrace, out.backtrace) << c.term;
    }
  }
}

TEST(TermRegistry, LiteralsAndConstructors) {
  expect_outcomes({
      {"5", "5"},
      {"[1,[1,[1,2]]]", "[1,[1,2]]"},
      {"[2,[]]", "[]"},
      {"[2,[1,[2,[\"a\",null]],true]]", "[1,[\"a\",null],true]"},
      {"{}", "{}"},
      // Fields come out by name, whatever order they were sent in.
      {"{\"b\":[2,[1]],\"a\":{\"c\":2}}", "{\"a\":{\"c\":2},\"b\":[1]}"},
      {"[3,[1]]", "MAKE_OBJ term must not have any args.", base_exc_t::QUERY_LOGIC, "[]"},
      {"{\"a\":1,\"a\":2}", "Duplicate object key: a.", base_exc_t::QUERY_LOGIC, "[]"},
      {"[2,[1,{\"x\":[12,[\"boom\"]]}]]", "boom", base_exc_t::USER, "[1,\"x\"]"},
  });
}

// The array size limit (the default 100000 of an environment) holds for arrays built while evaluating, not for the
// literals of the query.
TEST(TermRegistry, ArrayLimitsOfBuiltArraysOnly) {
  run_in_thread_pool(
      [] {
        std::string big = "[";
        for (int i = 0; i <= 100000; ++i) {
          big += i == 0 ? "1" : ",1";
        }
        big += "]";
        EXPECT_EQ(big, test_support::run_query("[1," + big + "]").result);
        const outcome_t built = test_support::run_query("[2,[[154,[[1," + big + "]]]]]");
        EXPECT_EQ("Array over size limit `100000`.", built.message);
        EXPECT_EQ(base_exc_t::RESOURCE_LIMIT, built.type);
        EXPECT_EQ("[]", built.backtrace);
      },
      1);
}

TEST(TermRegistry, VariablesFunctionsAndCalls) {
  expect_outcomes({
      {"[64,[[69,[[2,[1,2]],[2,[[10,[2]],[10,[1]]]]]],\"a\",\"b\"]]", "[\"b\",\"a\"]"},
      {"[64,[[69,[[2,[]],7]]]]", "7"},
      // A value where a function is wanted stands for a constant function.
      {"[64,[5,1]]", "5"},
      {"[64,[5,1],{\"_SHORTCUT_\":0}]", "Expected type FUNCTION but found DATUM:\n5", base_exc_t::QUERY_LOGIC, "[0]"},
      {"[64,[5,1],{\"_SHORTCUT_\":7}]", "Unrecognized value `7` for _SHORTCUT_ argument.", base_exc_t::INTERNAL,
       "[]"},
      // The paging shortcut makes nothing of null: a type error, not a call of no function.
      {"[64,[null,1],{\"_SHORTCUT_\":4}]", "Expected type FUNCTION but found DATUM:\nnull",
       base_exc_t::NON_EXISTENCE, "[0]"},
      // The implicit variable.
      {"[64,[[69,[[2,[0]],[2,[[13],[13]]]]],3]]", "[3,3]"},
      {"[64,[[69,[[2,[1]],[10,[1]]]],1,2]]",
       "Expected function with 2 arguments but found function with 1 argument.", base_exc_t::QUERY_LOGIC, "[0,1]"},
      {"[10,[[2,[]]]]", "A variable term has a non-datum argument.", base_exc_t::QUERY_LOGIC, "[]"},
      {"[10,[1,2]]", "A variable term has the wrong number of arguments.", base_exc_t::QUERY_LOGIC, "[]"},
      {"[10,[\"a\"]]", "A variable term has a non-numeric name datum.", base_exc_t::QUERY_LOGIC, "[]"},
      {"[69,[[2,[1]],[10,[1.5]]]]", "Number not an integer: 1.5", base_exc_t::QUERY_LOGIC, "[1]"},
      {"[13,[1]]", "Expected no arguments or optional arguments on implicit variable term.", base_exc_t::QUERY_LOGIC,
       "[]"},
      // A failure inside the called function points into the function's body.
      {"[2,[0,[64,[[69,[[2,[1]],[2,[[10,[1]],[12,[\"inside\"]]]]]],1]]]]", "inside", base_exc_t::USER,
       "[1,0,1,1]"},
  });
}

TEST(TermRegistry, BranchesAndErrors) {
  expect_outcomes({
      {"[65,[false,1,null,2,3]]", "3"},
      {"[65,[true,1,[12,[\"not evaluated\"]]]]", "1"},
      {"[65,[0,\"zero is true\",1]]", "\"zero is true\""},
      {"[65,[[12,[\"in the test\"]],1,2]]", "in the test", base_exc_t::USER, "[0]"},
      {"[65,[false,1,[12,[\"in the else\"]]]]", "in the else", base_exc_t::USER, "[2]"},
      {"[12,[]]", "Empty ERROR term outside a default block.", base_exc_t::USER_NO_MESSAGE, "[]"},
      {"[12,[\"mine\"]]", "mine", base_exc_t::USER, "[]"},
      {"[12,[5]]", "Expected type STRING but found NUMBER.", base_exc_t::QUERY_LOGIC, "[0]"},
      {"[12,[null]]", "Expected type STRING but found NULL.", base_exc_t::NON_EXISTENCE, "[0]"},
  });
}

// Determinism and captured variables reach from the leaves to the terms around them.
TEST(TermRegistry, DeterminismAndSelectors) {
  for (const char *term : {"5", "[2,[1,2]]", "{\"a\":1}", "[69,[[2,[1]],[10,[1]]]]", "[65,[true,1,2]]"}) {
    const test_support::compiled_query_t query(term);
    ASSERT_TRUE(query.root.has()) << term;
    EXPECT_EQ(ql::deterministic_t::always, query.root->is_deterministic()) << term;
  }
  const struct {
    const char *term;
    bool simple;
  } selectors[] = {{"\"a\"", true}, {"5", false}, {"[2,[\"a\",\"b\"]]", true}, {"[2,[\"a\",1]]", false},
                   {"{\"a\":1}", false}, {"[65,[true,\"a\",\"b\"]]", false}};
  for (const auto &c : selectors) {
    EXPECT_EQ(c.simple, test_support::compiled_query_t(c.term).root->is_simple_selector()) << c.term;
  }
}

// Trees nested far deeper than one stack holds compile, evaluate and are released on fresh coroutines.
TEST(TermRegistry, DeepQueries) {
  run_in_thread_pool([] {
    const int depth = 100000;
    std::string arrays;
    for (int i = 0; i < depth; ++i) {
      arrays += "[2,[";
    }
    arrays += "1";
    for (int i = 0; i < depth; ++i) {
      arrays += "]]";
    }
    const outcome_t out = test_support::run_query(arrays);
    std::string nested(depth, '[');
    nested += '1';
    nested.append(depth, ']');
    EXPECT_EQ(nested, out.result) << out.message;

    std::string calls;
    for (int i = 0; i < depth; ++i) {
      calls += "[64,[[69,[[2,[]],";
    }
    calls += "[12,[\"deep\"]]";
    for (int i = 0; i < depth; ++i) {
      calls += "]]]]";
    }
    const outcome_t failed = test_support::run_query(calls);
    EXPECT_EQ("deep", failed.message);
    std::string path = "[";
    for (int i = 0; i < depth; ++i) {
      path += i == 0 ? "0,1" : ",0,1";
    }
    EXPECT_EQ(path + "]", failed.backtrace);
  }, 1);
}

// A term read from a serialized function is not walked as a client's query is, so a number that is no term type
// reaches the switch: the query fails, the server goes on.
TEST(TermRegistry, NumbersThatAreNoTermTypeFailTheQuery) {
  // Walked form: each term ends with its back-trace id.
  for (const char *text : {"[99999,[],0]", "[0,[],0]", "[2,[[-3,[],1]],0]"}) {
    auto parsed = test_support::parse_in_buffer(text);
    ql::compile_scope_t scope;
    try {
      ql::compile_term_tree(&scope, ql::raw_term_t(&parsed.second));
      ADD_FAILURE() << text;
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type()) << text;
      EXPECT_EQ(0u, std::string(e.what()).find("Unrecognized TermType: ")) << text << ": " << e.what();
    }
  }
}

// Every term type of the protocol has its case in the switch: compiling a term of it gives a term, the term's own
// compile error, or the error of a class still to come, never the error of a number that is no term type.
TEST(TermRegistry, EveryTermTypeHasItsCase) {
  int types = 0;
  for (int type = 0; type <= Term::TermType_MAX; ++type) {
    if (!Term::TermType_IsValid(type)) {
      continue;
    }
    ++types;
    const std::string text = "[" + std::to_string(type) + ",[]]";
    auto parsed = test_support::parse_in_buffer("[" + std::to_string(type) + ",[],0]");
    ql::compile_scope_t scope;
    try {
      ql::compile_term_tree(&scope, ql::raw_term_t(&parsed.second));
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(std::string::npos, std::string(e.what()).find("Unrecognized TermType")) << text;
    }
  }
  EXPECT_EQ(178, types);
}

// A query's own optional arguments: the accepted names, the internal ones among them, and no others.
TEST(TermRegistry, GlobalOptionalArgumentNames) {
  test_support::expect_answers({
      test_support::atom_case("5", "5", "{\"_NO_RECURSE_\":true,\"_SHORTCUT_\":1,\"_EVAL_FLAGS_\":0}"),
      // A term's optional argument falls back to the query's.
      test_support::runtime_error_case("[151,[]]", "Generating a random integer requires one or two bounds.",
                                       "QUERY_LOGIC", "[]", "{\"float\":false}"),
      test_support::compile_error_case("5", "Unrecognized global optional argument `floats`.", "[]",
                                       "{\"floats\":true}"),
      test_support::compile_error_case("5", "Duplicate global optional argument: `float`.", "[]",
                                       "{\"float\":true,\"float\":false}"),
  });
}

// Every evaluated term leaves one task named after it, nested as the evaluation nests; terms not evaluated leave
// none.
TEST(TermRegistry, ProfilesNameEveryEvaluatedTerm) {
  run_in_thread_pool(
      [] {
        profile::trace_t trace;
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
                      ql::portable_env_t(global_optargs_t(), ql::user_context_without_rights()), &trace);
        const test_support::compiled_query_t query(
            "[24,[1,[26,[2,[107,[]]]],[92,[null,[66,[false,5,[12,[\"not evaluated\"]]]]]]]]");
        const test_support::outcome_t out = query.run(&env);
        EXPECT_EQ("8", out.result) << out.message;
        EXPECT_EQ("Evaluating ADD.{Evaluating datum.,Evaluating MUL.{Evaluating datum.,Evaluating monday.},"
                  "Evaluating error.{Evaluating datum.,Evaluating or.{Evaluating datum.,Evaluating datum.}}}",
                  test_support::profile_tree(trace.as_datum()));
      },
      1);
}

}  // namespace term_registry_test
}  // namespace

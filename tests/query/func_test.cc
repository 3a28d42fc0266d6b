// Functions written in the query: calls and their parameter counts, the variables they capture, determinism,
// printing, and the filter protocol with its object patterns and defaults.

#include "query/func.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/func_builders.hpp"
#include "query/js_func.hpp"
#include "support/captured_log.hpp"

namespace {
namespace func_test {

using ql::base_exc_t;
using test_support::parse_json;
using test_support::to_json;

// The function a query's FUNC term evaluates to, with the query kept alive.
struct func_of_t {
  explicit func_of_t(const std::string &func_term) : query(func_term), env(test_support::minimal_env()) {
    EXPECT_TRUE(query.root.has()) << func_term << ": " << query.error.message;
    ql::eval_scope_t scope(env.get(), ql::var_scope_t());
    func = query.root->eval(&scope)->as_func();
  }

  // The datum of a call, or the error's message.
  std::string call(const std::vector<std::string> &args) const {
    std::vector<ql::datum_t> datums;
    for (const std::string &arg : args) {
      datums.push_back(parse_json(arg));
    }
    try {
      return to_json(func->call(env.get(), datums, ql::NO_FLAGS)->as_datum());
    } catch (const ql::exc_t &e) {
      return e.what();
    }
  }

  test_support::compiled_query_t query;
  std::unique_ptr<ql::env_t> env;
  counted_t<const ql::func_t> func;
};

TEST(Func, ParameterCounts) {
  const struct {
    const char *func;
    std::vector<std::string> args;
    const char *result;
  } cases[] = {
      {"[69,[[2,[1,2]],[2,[[10,[1]],[10,[2]]]]]]", {"1", "\"b\""}, "[1,\"b\"]"},
      {"[69,[[2,[1,2]],[10,[2]]]]", {"1"},
       "Expected function with 1 argument but found function with 2 arguments."},
      {"[69,[[2,[1]],[10,[1]]]]", {"1", "2", "3"},
       "Expected function with 3 arguments but found function with 1 argument."},
      {"[69,[[2,[1]],[10,[1]]]]", {}, "Expected function with 0 arguments but found function with 1 argument."},
      // No parameters: any arguments, ignored.
      {"[69,[[2,[]],5]]", {"1", "2", "3"}, "5"},
      {"[69,[[1,[]],5]]", {}, "5"},
      // The implicit variable of a one-parameter function is its argument.
      {"[69,[[2,[7]],[2,[[13],[10,[7]]]]]]", {"4"}, "[4,4]"},
      // Numbers of parameters are cut toward zero.
      {"[69,[[2,[1.9]],[10,[1]]]]", {"\"x\""}, "\"x\""},
  };
  for (const auto &c : cases) {
    func_of_t f(c.func);
    EXPECT_EQ(c.result, f.call(c.args)) << c.func;
  }
  EXPECT_EQ(2u, *func_of_t("[69,[[2,[1,2]],1]]").func->arity());
  EXPECT_EQ(0u, *func_of_t("[69,[[2,[]],1]]").func->arity());
}

// Malformed FUNC terms are refused when the query is compiled, at the FUNC term.
TEST(Func, CompileErrors) {
  const struct {
    const char *term;
    const char *message;
    const char *backtrace;
  } cases[] = {
      {"[69,[5,1]]", "CLIENT ERROR: FUNC variables must be a literal *array* of numbers.", "[]"},
      {"[69,[[1,[1,\"a\"]],1]]", "CLIENT ERROR: FUNC variables must be a literal array of *numbers*.", "[]"},
      {"[69,[[2,[1,\"a\"]],1]]", "CLIENT ERROR: FUNC variables must be a literal array of *numbers*.", "[]"},
      {"[69,[[2,[[10,[1]]]],1]]", "CLIENT ERROR: FUNC variables must be a *literal* array of numbers.", "[]"},
      {"[69,[[10,[1]],1]]", "CLIENT ERROR: FUNC variables must be a *literal array of numbers*.", "[]"},
      {"[69,[[2,[]],1,2]]", "FUNC takes exactly two arguments (got 3)", "[]"},
      {"[69,[[2,[]]]]", "FUNC takes exactly two arguments (got 1)", "[]"},
      {"[69,[[2,[]],1],{\"a\":1}]", "FUNC takes no optional arguments.", "[]"},
      {"[2,[0,[69,[5,1]]]]", "CLIENT ERROR: FUNC variables must be a literal *array* of numbers.", "[1]"},
      // The body sees the parameters and those of the functions around it, and nothing else.
      {"[69,[[2,[1]],[10,[2]]]]", "Variable name not found.", "[1]"},
      {"[69,[[2,[1]],[69,[[2,[2]],[2,[[10,[1]],[10,[3]]]]]]]]", "Variable name not found.", "[1,1,1]"},
      {"[10,[1]]", "Variable name not found.", "[]"},
      {"[13]", "r.row is not defined in this context.", "[]"},
      {"[69,[[2,[1,2]],[13]]]", "r.row is not defined in this context.", "[1]"},
      {"[69,[[2,[-1]],[13]]]", "r.row is not defined in this context.", "[1]"},
      {"[69,[[2,[1]],[69,[[2,[2]],[13]]]]]", "Cannot use r.row in nested queries.  Use functions instead.",
       "[1,1]"},
  };
  for (const auto &c : cases) {
    const test_support::outcome_t out = test_support::compiled_query_t(c.term).error;
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, out.type) << c.term;
    EXPECT_EQ(c.message, out.message) << c.term;
    EXPECT_EQ(c.backtrace, out.backtrace) << c.term;
  }
}

// A function made inside another keeps only the outer variables its body uses, taken when it is made.
TEST(Func, CapturedVariables) {
  // function(1, 2) { return function(3) { return [var1, var3]; }; } called with 10 and 20.
  func_of_t outer("[69,[[2,[1,2]],[69,[[2,[3]],[2,[[10,[1]],[10,[3]]]]]]]]");
  const counted_t<const ql::func_t> inner =
      outer.func->call(outer.env.get(), parse_json("10"), parse_json("20"))->as_func();
  const auto *quql = dynamic_cast<const ql::quql_func_t *>(inner.get());
  ASSERT_NE(nullptr, quql);
  EXPECT_EQ("[(no implicit), 1: 10]", quql->get_captured_scope().print());
  EXPECT_EQ("[10,30]", to_json(inner->call(outer.env.get(), parse_json("30"))->as_datum()));
  EXPECT_EQ("non-printable function (captured scope not empty)", inner->print_as_js());

  // The implicit variable of the outer function, used inside a function of two parameters.
  func_of_t implicit("[69,[[2,[1]],[69,[[2,[2,3]],[13]]]]]");
  const counted_t<const ql::func_t> uses_row = implicit.func->call(implicit.env.get(), parse_json("\"row\""))->as_func();
  EXPECT_EQ("[implicit: \"row\"]", dynamic_cast<const ql::quql_func_t &>(*uses_row).get_captured_scope().print());
  EXPECT_EQ("\"row\"", to_json(uses_row->call(implicit.env.get(), parse_json("1"), parse_json("2"))->as_datum()));
  // Nothing captured but the implicit variable: still printable.
  EXPECT_EQ(0u, dynamic_cast<const ql::quql_func_t &>(*uses_row).get_captured_scope().size());
}

TEST(Func, Printing) {
  func_of_t f("[69,[[2,[1,2]],[2,[[10,[1]],[10,[2]]]]]]");
  EXPECT_EQ("function(var1, var2) { return r.expr([var1, var2]); }", f.func->print_as_js());
  EXPECT_EQ("function (captures = [(no implicit)]) (args = [var1, var2]) r.expr([var1, var2])", f.func->print_source());
  EXPECT_EQ("function() { return r.expr(5); }", func_of_t("[69,[[2,[]],5]]").func->print_as_js());
  // The server's own functions name their parameters by the magnitude of the negative number.
  EXPECT_EQ("function(_var24) { return _var24; }", func_of_t("[69,[[2,[-24]],[10,[-24]]]]").func->print_as_js());
}

TEST(Func, Determinism) {
  const counted_t<const ql::func_t> quql = func_of_t("[69,[[2,[1]],[10,[1]]]]").func;
  EXPECT_EQ(ql::deterministic_t::always, quql->is_deterministic());
  quql->require_deterministic("unused");
  const ql::js_func_t js("1", 5000, ql::backtrace_id_t(4));
  EXPECT_EQ(ql::deterministic_t::no, js.is_deterministic());
  try {
    js.require_deterministic("Index functions must be deterministic.");
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_STREQ("Could not prove function deterministic.  Index functions must be deterministic.", e.what());
    EXPECT_EQ(4u, e.backtrace().get());
  }
}

// The outcome of a row through a filter: "pass", "skip", or the error's type and message.
std::string filter_outcome(const ql::func_t &filter, ql::env_t *env, const std::string &row,
                           const counted_t<const ql::func_t> &default_func) {
  try {
    return filter.call_as_filter(env, parse_json(row), default_func) ? "pass" : "skip";
  } catch (const ql::base_exc_t &e) {
    return std::to_string(static_cast<int>(e.get_type())) + " " + e.what();
  }
}

TEST(Func, Filters) {
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  const ql::backtrace_id_t bt(2);
  // A literal object as the filter (the datum a driver sends) and as the body of a function: both are patterns.
  const counted_t<const ql::func_t> pattern = ql::make_constant_func(parse_json("{\"a\":{\"b\":1}}"), bt);
  func_of_t written("[69,[[2,[1]],{\"a\":{\"b\":1}}]]");
  // A function whose value is an object it did not write literally: its truth counts, not its fields.
  func_of_t identity("[69,[[2,[1]],[10,[1]]]]");
  const counted_t<const ql::func_t> yes = ql::make_constant_func(ql::datum_t::boolean(true), bt);
  func_of_t empty_error("[69,[[2,[]],[12,[]]]]");
  func_of_t user_error("[69,[[2,[]],[12,[\"from the default\"]]]]");

  const std::string missing = "8 No attribute `a` in object.";
  const struct {
    const ql::func_t *filter;
    const char *row;
    const ql::func_t *default_func;
    std::string outcome;
  } cases[] = {
      {pattern.get(), "{\"a\":{\"b\":1,\"c\":2}}", nullptr, "pass"},
      {written.func.get(), "{\"a\":{\"b\":1,\"c\":2}}", nullptr, "pass"},
      {pattern.get(), "{\"a\":{\"b\":2}}", nullptr, "skip"},
      {pattern.get(), "{\"a\":5}", nullptr, "skip"},
      // A missing field: skipped without a default, else as the default says.
      {pattern.get(), "{\"x\":1}", nullptr, "skip"},
      {written.func.get(), "{\"x\":1}", yes.get(), "pass"},
      {pattern.get(), "{\"x\":1}", empty_error.func.get(), missing},
      {pattern.get(), "{\"a\":{\"c\":1}}", empty_error.func.get(), "8 No attribute `b` in object."},
      {pattern.get(), "{\"x\":1}", user_error.func.get(), "6 from the default"},
      // Only missing values fall back.
      {pattern.get(), "5", yes.get(), "0 Expected type OBJECT but found NUMBER."},
      {identity.func.get(), "{\"x\":1}", nullptr, "pass"},
      {identity.func.get(), "false", nullptr, "skip"},
      {identity.func.get(), "null", nullptr, "skip"},
      {identity.func.get(), "0", nullptr, "pass"},
      {user_error.func.get(), "1", yes.get(), "6 from the default"},
  };
  for (const auto &c : cases) {
    const counted_t<const ql::func_t> default_func(c.default_func);
    EXPECT_EQ(c.outcome, filter_outcome(*c.filter, env.get(), c.row, default_func)) << c.row;
  }

  // Errors of the pattern are raised at the filter's position.
  try {
    pattern->filter_test(env.get(), parse_json("{}"));
    ADD_FAILURE() << "no error";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(2u, e.backtrace().get());
  }
}

TEST(Func, ObjectPatterns) {
  const ql::js_func_t parent("1", 1, ql::backtrace_id_t(3));
  const struct {
    const char *pattern;
    const char *row;
    bool matches;
  } cases[] = {
      {"{}", "{\"a\":1}", true},
      {"{\"a\":[1]}", "{\"a\":[1],\"b\":2}", true},
      {"{\"a\":[1]}", "{\"a\":[1,2]}", false},
      {"{\"a\":{\"b\":{\"c\":null}}}", "{\"a\":{\"b\":{\"c\":null,\"d\":1}}}", true},
      // A LITERAL must equal the row as a whole.
      {"{\"$quql_type$\":\"LITERAL\",\"value\":{\"b\":1}}", "{\"b\":1}", true},
      {"{\"$quql_type$\":\"LITERAL\",\"value\":{\"b\":1}}", "{\"b\":1,\"c\":2}", false},
      {"{\"a\":{\"$quql_type$\":\"LITERAL\",\"value\":{\"b\":1}}}", "{\"a\":{\"b\":1,\"c\":2}}", false},
  };
  for (const auto &c : cases) {
    const ql::datum_t pattern = parse_json(c.pattern);
    EXPECT_EQ(c.matches, ql::match_object_pattern(pattern, parse_json(c.row), &parent)) << c.pattern;
  }
}

}  // namespace func_test
}  // namespace

// Operator terms: the count and names of their arguments checked when the query is compiled, or, with r.args, when
// it is evaluated; arguments evaluated only when the operation asks; bounds read from optional arguments.

#include "query/op.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datum/datum_builder.hpp"
#include "query/eval_test_util.hpp"
#include "query/func_test_util.hpp"
#include "query/optargs.hpp"
#include "support/captured_log.hpp"

namespace {
namespace op_test {

using ql::argspec_t;
using ql::base_exc_t;
using test_support::outcome_t;

TEST(Op, ArgspecCountsAndTexts) {
  const struct {
    argspec_t spec;
    const char *text;
    size_t below;  // the largest count refused below the spec, or SIZE_MAX when none is
    size_t above;  // the smallest count refused above it, or SIZE_MAX when none is
  } cases[] = {
      {argspec_t(1), "1 argument", 0, 2},
      {argspec_t(0), "0 arguments", SIZE_MAX, 1},
      {argspec_t(2), "2 arguments", 1, 3},
      {argspec_t(1, -1), "1 or more arguments", 0, SIZE_MAX},
      {argspec_t(0, -1), "0 or more arguments", SIZE_MAX, SIZE_MAX},
      {argspec_t(1, 3), "between 1 and 3 arguments", 0, 4},
      {argspec_t(0, 1, ql::LITERAL_OK), "between 0 and 1 arguments", SIZE_MAX, 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.text, c.spec.print());
    if (c.below != SIZE_MAX) {
      EXPECT_FALSE(c.spec.contains(c.below)) << c.text;
      EXPECT_TRUE(c.spec.contains(c.below + 1)) << c.text;
    } else {
      EXPECT_TRUE(c.spec.contains(0)) << c.text;
    }
    if (c.above != SIZE_MAX) {
      EXPECT_FALSE(c.spec.contains(c.above)) << c.text;
      EXPECT_TRUE(c.spec.contains(c.above - 1)) << c.text;
    } else {
      EXPECT_TRUE(c.spec.contains(1000000)) << c.text;
    }
  }
}

// The spec of optional arguments is the program's own: a name twice, or one the server does not know (beside names it
// has already accepted too), fails the query that uses the term as a broken invariant.
TEST(Op, OptargspecGuardsTheTermTable) {
  const ql::optargspec_t spec({"index", "multi"});
  EXPECT_TRUE(spec.contains("index"));
  EXPECT_FALSE(spec.contains("left_bound"));
  const ql::optargspec_t wider = spec.with({"left_bound", "right_bound"});
  for (const char *name : {"index", "multi", "left_bound", "right_bound"}) {
    EXPECT_TRUE(wider.contains(name)) << name;
  }
  EXPECT_FALSE(spec.contains("right_bound"));

  const struct {
    std::function<void()> make;
    const char *text;
  } broken[] = {
      {[] { ql::optargspec_t({"index", "index"}); }, "]  Duplicate optarg in optargspec_t: index at `"},
      {[] { ql::optargspec_t({"indexes"}); }, "]  Optarg `indexes` not listed in `acceptable_keys` at `"},
      {[] { ql::optargspec_t({"index", "indexes"}); }, "]  Optarg `indexes` not listed in `acceptable_keys` at `"},
      {[&] { spec.with({"multi"}); }, ""},
  };
  for (const auto &c : broken) {
    test_support::captured_log_t log;
    try {
      c.make();
      EXPECT_STREQ("", c.text) << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(base_exc_t::INTERNAL, e.get_type());
      EXPECT_EQ(0u, std::string(e.what()).find("SANITY CHECK FAILED: [")) << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.text)) << e.what();
    }
  }
}

// Counts and names refused when the query is compiled: the count at the operator term, a name at its own optional
// argument.
TEST(Op, CompileErrorsOfArgumentsAndOptionalArguments) {
  const struct {
    const char *term;
    const char *message;
    const char *backtrace;
  } cases[] = {
      {"[12,[\"a\",\"b\"]]", "Expected between 0 and 1 arguments but found 2.", "[]"},
      {"[65,[true,1]]", "Expected 3 or more arguments but found 2.", "[]"},
      {"[65,[]]", "Expected 3 or more arguments but found 0.", "[]"},
      {"[154,[]]", "Expected 1 argument but found 0.", "[]"},
      {"[154,[[2,[]],[2,[]]]]", "Expected 1 argument but found 2.", "[]"},
      {"[64,[]]", "Expected 1 or more arguments but found 0.", "[]"},
      // Nested: the path leads to the failing term.
      {"[2,[1,[2,[[65,[true]]]]]]", "Expected 3 or more arguments but found 1.", "[1,0]"},
      // A name the term does not take, even one the server accepts elsewhere (as a global option too).
      {"[64,[[69,[[2,[]],1]]],{\"foo\":1}]", "Unrecognized optional argument `foo`.", "[\"foo\"]"},
      {"[64,[[69,[[2,[]],1]]],{\"index\":1}]", "Unrecognized optional argument `index`.", "[\"index\"]"},
      {"[2,[1],{\"db\":1}]", "Unrecognized optional argument `db`.", "[\"db\"]"},
      {"[2,[[2,[1],{\"left_bound\":1}]]]", "Unrecognized optional argument `left_bound`.", "[0,\"left_bound\"]"},
      // The same name twice.
      {"[64,[[69,[[2,[]],1]]],{\"_SHORTCUT_\":1,\"_SHORTCUT_\":2}]", "Duplicate optional argument: _SHORTCUT_",
       "[\"_SHORTCUT_\"]"},
      // A bad argument is refused before a bad name after it.
      {"[12,[1,2],{\"foo\":1}]", "Expected between 0 and 1 arguments but found 2.", "[]"},
  };
  for (const auto &c : cases) {
    const outcome_t out = test_support::compiled_query_t(c.term).error;
    EXPECT_EQ(base_exc_t::QUERY_LOGIC, out.type) << c.term;
    EXPECT_EQ(c.message, out.message) << c.term;
    EXPECT_EQ(c.backtrace, out.backtrace) << c.term;
  }
}

// r.args: the array's elements become arguments, the count checked at evaluation; each element stands at the
// position of the operator term.
TEST(Op, ArgsSplicedAtEvaluation) {
  const struct {
    const char *term;
    const char *result;  // or the error's message
    const char *backtrace;
  } cases[] = {
      {"[2,[[154,[[2,[1,2,3]]]]]]", "[1,2,3]", nullptr},
      {"[2,[0,[154,[[2,[1,2]]]],3,[154,[[2,[]]]]]]", "[0,1,2,3]", nullptr},
      {"[65,[[154,[[2,[false,1,2]]]]]]", "2", nullptr},
      // Three arguments were needed: the count is the spliced one.
      {"[65,[[154,[[2,[]]]]]]", "Expected 3 or more arguments but found 0.", "[]"},
      {"[2,[1,[65,[[154,[[2,[true]]]],1]]]]", "Expected 3 or more arguments but found 2.", "[1]"},
      {"[12,[[154,[[2,[\"a\",\"b\"]]]]]]", "Expected between 0 and 1 arguments but found 2.", "[]"},
      {"[65,[[154,[[2,[true,1,2,3]]]]]]", "Cannot call `branch` term with an even number of arguments.", "[]"},
      // Not an array: the ARGS term's own error.
      {"[2,[[154,[\"a\"]]]]", "Expected type ARRAY but found STRING.", "[0]"},
      // An error about an element points at the operator term, not into the array.
      {"[2,[1,[12,[[154,[[2,[5]]]]]]]]", "Expected type STRING but found NUMBER.", "[1]"},
  };
  for (const auto &c : cases) {
    const outcome_t out = test_support::run_query(c.term);
    if (c.backtrace == nullptr) {
      EXPECT_EQ(c.result, out.result) << c.term << ": " << out.message;
    } else {
      EXPECT_EQ("", out.result) << c.term;
      EXPECT_EQ(c.result, out.message) << c.term;
      EXPECT_EQ(c.backtrace, out.backtrace) << c.term;
    }
  }
}

TEST(Op, ExpandedArgumentsAreFauxTerms) {
  const ql::faux_term_t faux(ql::backtrace_id_t(3), test_support::parse_json("[1]"), ql::deterministic_t::one_server);
  EXPECT_STREQ("<EXPANDED FROM r.args>", faux.name());
  EXPECT_EQ(ql::deterministic_t::one_server, faux.is_deterministic());
  const std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  ql::eval_scope_t scope(env.get(), ql::var_scope_t());
  for (int i = 0; i < 2; ++i) {
    const std::unique_ptr<ql::val_t> value = faux.eval(&scope);
    EXPECT_EQ("[1]", test_support::to_json(value->as_datum()));
    EXPECT_EQ(3u, value->backtrace().get());
  }
}

// Arguments are evaluated when the operation asks for them, and only then.
TEST(Op, ArgumentsEvaluatedOnDemand) {
  const struct {
    const char *term;
    const char *result;
  } cases[] = {
      {"[65,[true,1,[12,[\"not me\"]]]]", "1"},
      {"[65,[false,[12,[\"not me\"]],null,[12,[\"nor me\"]],3]]", "3"},
      {"[65,[null,[12,[\"not me\"]],0,\"zero is true\",[12,[\"nor me\"]]]]", "\"zero is true\""},
  };
  for (const auto &c : cases) {
    const outcome_t out = test_support::run_query(c.term);
    EXPECT_EQ(c.result, out.result) << c.term << ": " << out.message;
  }
}

// An operator term of its own for the tests: its arguments and bounds written out as an array.
class probe_term_t : public ql::bounded_op_term_t {
 public:
  probe_term_t(ql::compile_scope_t *scope, const ql::raw_term_t &term)
      : bounded_op_term_t(scope, term, argspec_t(0, 2), ql::optargspec_t({"index"})) {}

  const char *name() const override { return "probe"; }

  // Evaluates argument 0 twice when `twice`.
  bool twice = false;

 private:
  std::unique_ptr<ql::val_t> eval_impl(ql::eval_scope_t *scope, ql::eval_args_t *args,
                                       ql::eval_flags_t) const override {
    ql::array_builder_t out(ql::configured_limits_t::unlimited);
    for (size_t i = 0; i < args->num_args(); ++i) {
      out.add(args->arg(scope, i)->as_datum());
    }
    if (twice) {
      args->arg(scope, 0);
    }
    out.add(ql::datum_t::boolean(left_bound_is_open(scope, args)));
    out.add(ql::datum_t::boolean(right_bound_is_open(scope, args)));
    const std::unique_ptr<ql::val_t> index = args->optarg(scope, "index");
    out.add(index == nullptr ? ql::datum_t("no index") : index->as_datum());
    return datum_val(std::move(out).to_datum());
  }
};

struct probe_run_t {
  explicit probe_run_t(const std::string &term, const std::vector<std::pair<std::string, std::string>> &globals = {})
      : env(test_support::minimal_env()), query(term) {
    for (const auto &global : globals) {
      env->global_optargs.add(global.first, [&]() { return test_support::returning(test_support::parse_json(global.second)); });
    }
  }

  outcome_t run(bool twice = false) {
    try {
      ql::compile_scope_t scope;
      counted_t<probe_term_t> probe = make_counted<probe_term_t>(&scope, query.root());
      probe->twice = twice;
      ql::eval_scope_t eval_scope(env.get(), ql::var_scope_t());
      outcome_t out;
      out.result = test_support::to_json(probe->eval(&eval_scope)->as_datum());
      return out;
    } catch (const ql::exc_t &e) {
      outcome_t out;
      out.type = e.get_type();
      out.message = e.what();
      out.backtrace = test_support::to_json(query.frames.backtrace_datum(e.backtrace(), e.dummy_frames()));
      return out;
    }
  }

  std::unique_ptr<ql::env_t> env;
  test_support::walked_term_t query;
};

TEST(Op, BoundsAndOptionalArgumentsOwnOrGlobal) {
  const struct {
    const char *term;
    std::vector<std::pair<std::string, std::string>> globals;
    const char *result;  // or the error's message
  } cases[] = {
      // By default the left end is closed and the right end open.
      {"[2,[1,2]]", {}, "[1,2,false,true,\"no index\"]"},
      {"[2,[],{\"left_bound\":\"open\",\"right_bound\":\"closed\",\"index\":\"i\"}]", {}, "[true,false,\"i\"]"},
      // A global option serves where the term has none of its own, and never over the term's own.
      {"[2,[]]", {{"left_bound", "\"open\""}, {"index", "\"g\""}}, "[true,true,\"g\"]"},
      {"[2,[],{\"left_bound\":\"closed\"}]", {{"left_bound", "\"open\""}}, "[false,true,\"no index\"]"},
      {"[2,[],{\"left_bound\":\"Open\"}]", {}, "Expected `open` or `closed` for optarg `left_bound` (got `\"Open\"`)."},
      {"[2,[]]", {{"right_bound", "\"half\""}}, "Expected `open` or `closed` for optarg `right_bound` (got `\"half\"`)."},
      {"[2,[],{\"right_bound\":1}]", {}, "Expected type STRING but found NUMBER."},
  };
  for (const auto &c : cases) {
    const outcome_t out = probe_run_t(c.term, c.globals).run();
    if (out.result.empty()) {
      EXPECT_EQ(c.result, out.message) << c.term;
      EXPECT_EQ(base_exc_t::QUERY_LOGIC, out.type) << c.term;
    } else {
      EXPECT_EQ(c.result, out.result) << c.term;
    }
  }
}

// An argument taken twice is the operation's fault, not the client's.
TEST(Op, AnArgumentIsHandedOutOnce) {
  test_support::captured_log_t log;
  const outcome_t out = probe_run_t("[2,[1]]").run(true);
  EXPECT_EQ(base_exc_t::INTERNAL, out.type);
  EXPECT_EQ(0u, out.message.find("SANITY CHECK FAILED: [!taken_[i]]")) << out.message;
}

}  // namespace op_test
}  // namespace

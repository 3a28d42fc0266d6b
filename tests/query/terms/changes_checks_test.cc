// Tests of the checks a changefeed makes of what it is asked to follow: which transformations it accepts, that a
// function that is not deterministic is refused at the function (a filter's default after its predicate), that the
// refusals of whole kinds point at the term that checks, and the limit of a limited feed against the array size
// limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/eval_test_util.hpp"
#include "query/func.hpp"
#include "query/terms/seq.hpp"

namespace {
namespace changes_checks_test {

using ql::changefeed::keyspec_t;

// A deterministic function (argument 0), one that is not (argument 1, its body at [1,1]) and a deterministic one
// whose body is [2,1], compiled in one query so that the checks' back-traces can be read in it.
struct funcs_t {
  funcs_t() : query("[2,[[69,[[2,[1]],[10,[1]]]],[69,[[2,[1]],[151,[]]]],[69,[[2,[1]],true]]]]") {
    ql::eval_scope_t scope(env.get(), ql::var_scope_t());
    for (const auto &arg : query.root->argument_terms()) {
      funcs.push_back(arg->eval(&scope)->as_func());
    }
  }

  ql::wire_func_t det() const { return ql::wire_func_t(funcs[0]); }
  ql::wire_func_t random() const { return ql::wire_func_t(funcs[1]); }
  ql::wire_func_t det2() const { return ql::wire_func_t(funcs[2]); }

  // The check's error as "message|type|back-trace", or "" when what the feed follows is accepted.
  std::string check(const keyspec_t::spec_t &spec) const {
    try {
      std::visit(ql::rcheck_spec_visitor_t(env.get(), query.root->backtrace()), spec);
      return "";
    } catch (const ql::exc_t &e) {
      const test_support::outcome_t out = query.failure(e);
      return out.message + "|" + std::to_string(static_cast<int>(out.type)) + "|" + out.backtrace;
    }
  }

  std::unique_ptr<ql::env_t> env = test_support::minimal_env();
  test_support::compiled_query_t query;
  std::vector<counted_t<const ql::func_t>> funcs;
};

keyspec_t::range_t range_of(std::vector<ql::transform_spec_t> transforms) {
  return keyspec_t::range_t{std::move(transforms), std::nullopt, sorting_t::UNORDERED, ql::datumspec_t()};
}

const std::string nondeterministic = "Cannot call `changes` after a non-deterministic function.|0|";

TEST(ChangesChecksTest, TransformationsOfARange) {
  const funcs_t f;
  ASSERT_EQ(3u, f.funcs.size());
  const struct {
    std::vector<ql::transform_spec_t> transforms;
    std::string outcome;
  } cases[] = {
      {{}, ""},
      {{ql::map_wire_func_t(f.det()), ql::filter_wire_func_t(f.det(), f.det2())}, ""},
      {{ql::filter_wire_func_t(f.det(), std::nullopt), ql::map_wire_func_t(f.det2())}, ""},
      {{ql::concatmap_wire_func_t(f.det(), 1)}, ""},
      // A function that is not deterministic is named by its own position.
      {{ql::map_wire_func_t(f.random())}, nondeterministic + "[1,1]"},
      {{ql::filter_wire_func_t(f.random(), std::nullopt)}, nondeterministic + "[1,1]"},
      {{ql::filter_wire_func_t(f.det(), f.random())}, nondeterministic + "[1,1]"},
      {{ql::concatmap_wire_func_t(f.random(), 1)}, nondeterministic + "[1,1]"},
      {{ql::map_wire_func_t(f.det()), ql::map_wire_func_t(f.random())}, nondeterministic + "[1,1]"},
      // The transformations are checked in order; the first refused is the error.
      {{ql::map_wire_func_t(f.random()), ql::zip_wire_func_t()}, nondeterministic + "[1,1]"},
      {{ql::zip_wire_func_t(), ql::map_wire_func_t(f.random())}, "Cannot call `changes` after `zip`.|0|[]"},
      // Whole kinds are refused at the checking term, whatever their functions.
      {{ql::group_wire_func_t({f.funcs[0]}, false, false)}, "Cannot call `changes` after `group`.|0|[]"},
      {{ql::concatmap_wire_func_t(f.det())}, "Cannot call `changes` after `concat_map`.|0|[]"},
      {{ql::concatmap_wire_func_t(f.det(), 0)}, "Cannot call `changes` after `concat_map`.|0|[]"},
      {{ql::concatmap_wire_func_t(f.random(), 0)}, "Cannot call `changes` after `concat_map`.|0|[]"},
      {{ql::distinct_wire_func_t(true)}, "Cannot call `changes` after `distinct`.|0|[]"},
      {{ql::map_wire_func_t(f.det()), ql::distinct_wire_func_t(false)},
       "Cannot call `changes` after `distinct`.|0|[]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.outcome, f.check(range_of(c.transforms))) << c.outcome;
    EXPECT_EQ(c.outcome, f.check(keyspec_t::limit_t{range_of(c.transforms), 1})) << c.outcome;
  }
}

TEST(ChangesChecksTest, LimitAgainstTheArraySizeLimit) {
  const funcs_t f;
  const uint32_t array_limit = ql::configured_limits_t::default_array_size_limit;
  ASSERT_EQ(array_limit, f.env->limits.array_size_limit());
  const std::string over = "Array size limit `100000` exceeded.  (`.limit(X).changes()` is illegal if X is larger "
                           "than the array size limit.)|2|[]";
  EXPECT_EQ("", f.check(keyspec_t::limit_t{range_of({}), 0}));
  EXPECT_EQ("", f.check(keyspec_t::limit_t{range_of({}), array_limit}));
  EXPECT_EQ(over, f.check(keyspec_t::limit_t{range_of({}), array_limit + 1}));
  EXPECT_EQ(over, f.check(keyspec_t::limit_t{range_of({ql::map_wire_func_t(f.det())}), UINT32_MAX}));
  // The transformations are checked before the limit.
  EXPECT_EQ(nondeterministic + "[1,1]",
            f.check(keyspec_t::limit_t{range_of({ql::map_wire_func_t(f.random())}), array_limit + 1}));
  // A point or nothing at all has nothing to check.
  EXPECT_EQ("", f.check(keyspec_t::empty_t{}));
  EXPECT_EQ("", f.check(keyspec_t::point_t{ql::datum_t(1.0)}));
}

}  // namespace changes_checks_test
}  // namespace

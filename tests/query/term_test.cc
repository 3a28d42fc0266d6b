// The base classes of compiled terms, and the stack guard that compiling and evaluating deep term trees run under.

#include "query/term.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "query/ql2.pb.h"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "query/datum_test_util.hpp"
#include "query/term_test_util.hpp"
#include "query/val.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "datum/profile.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/interruptor.hpp"

namespace {
namespace term_test {

// A term with nothing of its own but its source, counting its destruction.
class plain_term_t : public ql::term_t {
 public:
  plain_term_t(ql::raw_term_t src, int *destroyed) : term_t(std::move(src)), destroyed_(destroyed) {}
  ~plain_term_t() override { ++*destroyed_; }

  ql::deterministic_t is_deterministic() const override { return ql::deterministic_t::always; }
  const char *name() const override { return "plain"; }
  std::unique_ptr<ql::val_t> eval_impl(ql::eval_scope_t *, ql::eval_flags_t) const override {
    throw std::logic_error("not evaluated here");
  }
  void collect_captured_vars(ql::var_captures_t *) const override {}

 private:
  int *destroyed_;
};

TEST(Term, KeepsItsSourceAndPosition) {
  test_support::walked_term_t query("[2,[1,[17,[1,2]]]]");
  int destroyed = 0;
  {
    const ql::raw_term_t src = query.root().arg(1);
    counted_t<const ql::term_t> term(new plain_term_t(src, &destroyed));
    counted_t<const ql::term_t> copy = term;
    EXPECT_EQ(2u, term->backtrace().get());
    EXPECT_EQ(Term::EQ, term->get_src().type());
    EXPECT_FALSE(term->is_simple_selector());
    EXPECT_EQ(2, term->counted_use_count());
    copy.reset();
    EXPECT_EQ(0, destroyed);

    // A value made by the term carries its position.
    const std::unique_ptr<ql::val_t> value = term->datum_val(test_support::parse_json("[1,\"a\"]"));
    EXPECT_EQ(ql::val_t::type_t::DATUM, value->get_type().get_raw_type());
    EXPECT_EQ("[1,\"a\"]", test_support::to_json(value->as_datum()));
    EXPECT_EQ(2u, value->backtrace().get());

    // Only operator terms hand out their compiled arguments; the error points at the term.
    try {
      term->argument_terms();
      ADD_FAILURE() << "no error";
    } catch (const ql::exc_t &e) {
      EXPECT_EQ(ql::base_exc_t::INTERNAL, e.get_type());
      EXPECT_STREQ(
          "This is in term_t to allow stealing args from anoptarg in union_term_t. Only call this on an op_term_t.",
          e.what());
      EXPECT_EQ(2u, e.backtrace().get());
    }
  }
  EXPECT_EQ(1, destroyed);
}

// A recursion `depth` levels deep whose every level takes some stack and goes through the guard.
size_t guarded_depth(size_t depth, size_t margin) {
  if (depth == 0) {
    return 0;
  }
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return ql::run_with_stack_margin(margin, [&] { return guarded_depth(depth - 1, margin) + 1; }) + frame[0] * 0;
}

TEST(Term, DeepRecursionContinuesOnFreshCoroutines) {
  for (size_t margin : {ql::compile_stack_margin, ql::eval_stack_margin}) {
    run_in_thread_pool(
        [&] {
          const int64_t before = coro_t::active_count();
          EXPECT_EQ(100000u, guarded_depth(100000, margin));
          EXPECT_EQ(before, coro_t::active_count());
          // An error at the bottom reaches the top through every coroutine on the way.
          std::function<void(size_t)> fail_at_bottom = [&](size_t depth) {
            if (depth == 0) {
              throw ql::exc_t(ql::base_exc_t::USER, "bottom", ql::backtrace_id_t(9));
            }
            ql::run_with_stack_margin(margin, [&] { fail_at_bottom(depth - 1); });
          };
          test_support::expect_query_error([&] { fail_at_bottom(50000); }, ql::base_exc_t::USER, "bottom");
        },
        1);
  }
  // Outside a coroutine the work runs directly.
  EXPECT_EQ(10u, guarded_depth(10, ql::eval_stack_margin));
}

// A term whose evaluation gives its datum, or raises what it is told to, or evaluates its child: a chain of them
// is as deep as a query nested that many levels.
class test_term_t : public ql::term_t {
 public:
  enum class behaviour_t { value, datum_error, query_error, child };

  test_term_t(ql::raw_term_t src, behaviour_t behaviour, counted_t<const test_term_t> child = {})
      : term_t(std::move(src)), behaviour_(behaviour), child_(std::move(child)) {}

  ql::deterministic_t is_deterministic() const override { return ql::deterministic_t::always; }
  const char *name() const override { return behaviour_ == behaviour_t::child ? "chain" : "leaf"; }
  void collect_captured_vars(ql::var_captures_t *) const override {}

 protected:
  std::unique_ptr<ql::val_t> eval_impl(ql::eval_scope_t *scope, ql::eval_flags_t flags) const override {
    switch (behaviour_) {
      case behaviour_t::value:
        return datum_val(ql::datum_t(static_cast<double>(flags)));
      case behaviour_t::datum_error:
        throw ql::datum_exc_t(ql::base_exc_t::NON_EXISTENCE, "No attribute `a` in object.");
      case behaviour_t::query_error:
        throw ql::exc_t(ql::base_exc_t::USER, "user", ql::backtrace_id_t(77));
      case behaviour_t::child:
        return child_->eval(scope, flags);
    }
    return nullptr;
  }

 private:
  behaviour_t behaviour_;
  counted_t<const test_term_t> child_;
};

class counting_observer_t : public ql::eval_observer_t {
 public:
  void on_eval() override { ++count; }
  int count = 0;
};

// The chain of `depth` terms over a leaf, all compiled from the same raw term.
counted_t<const test_term_t> chain(const ql::raw_term_t &src, size_t depth, test_term_t::behaviour_t leaf) {
  counted_t<const test_term_t> term = make_counted<test_term_t>(src, leaf);
  for (size_t i = 0; i < depth; ++i) {
    term = make_counted<test_term_t>(src, test_term_t::behaviour_t::child, term);
  }
  return term;
}

TEST(TermEval, ValuesErrorsCallbacksAndInterruption) {
  test_support::walked_term_t query("[2,[[2,[]]]]");
  const ql::raw_term_t src = query.root().arg(0);
  run_in_thread_pool(
      [&] {
        cond_t interruptor;
        ql::env_t env(&interruptor, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
        counting_observer_t observer;
        env.install_eval_callback(&observer);
        ql::eval_scope_t scope(&env, ql::var_scope_t());

        // The flags reach the term's own evaluation.
        EXPECT_EQ("1", test_support::to_json(
                           chain(src, 2, test_term_t::behaviour_t::value)->eval(&scope, ql::LITERAL_OK)->as_datum()));
        EXPECT_EQ(3, observer.count);

        // A datum error takes the position of the term that raised it; other errors pass unchanged.
        try {
          chain(src, 1, test_term_t::behaviour_t::datum_error)->eval(&scope);
          ADD_FAILURE() << "no error";
        } catch (const ql::exc_t &e) {
          EXPECT_EQ(ql::base_exc_t::NON_EXISTENCE, e.get_type());
          EXPECT_STREQ("No attribute `a` in object.", e.what());
          EXPECT_EQ(1u, e.backtrace().get());
        }
        try {
          chain(src, 1, test_term_t::behaviour_t::query_error)->eval(&scope);
          ADD_FAILURE() << "no error";
        } catch (const ql::exc_t &e) {
          EXPECT_EQ(77u, e.backtrace().get());
        }

        // An interrupted query stops at the next evaluation, after telling the callback.
        interruptor.pulse();
        observer.count = 0;
        EXPECT_THROW(chain(src, 3, test_term_t::behaviour_t::value)->eval(&scope), interrupted_exc_t);
        EXPECT_EQ(1, observer.count);
      },
      1);
}

TEST(TermEval, ProfiledEvaluationsNestTheirTasks) {
  test_support::walked_term_t query("[2,[]]");
  run_in_thread_pool(
      [&] {
        profile::trace_t trace;
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, nullptr,
                      ql::portable_env_t(global_optargs_t(), ql::user_context_without_rights()), &trace);
        ql::eval_scope_t scope(&env, ql::var_scope_t());
        chain(query.root(), 1, test_term_t::behaviour_t::value)->eval(&scope);
        const ql::datum_t tasks = trace.as_datum();
        ASSERT_EQ(1u, tasks.arr_size());
        EXPECT_EQ("\"Evaluating chain.\"", test_support::to_json(tasks.get(0).get_field("description")));
        const ql::datum_t inner = tasks.get(0).get_field("sub_tasks");
        ASSERT_EQ(1u, inner.arr_size());
        EXPECT_EQ("\"Evaluating leaf.\"", test_support::to_json(inner.get(0).get_field("description")));
      },
      1);
}

TEST(TermEval, DeepEvaluationsContinueOnFreshCoroutines) {
  test_support::walked_term_t query("[2,[]]");
  run_in_thread_pool(
      [&] {
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
        ql::eval_scope_t scope(&env, ql::var_scope_t());
        const counted_t<const test_term_t> deep = chain(query.root(), 100000, test_term_t::behaviour_t::value);
        EXPECT_EQ("0", test_support::to_json(deep->eval(&scope)->as_datum()));
        test_support::expect_query_error(
            [&] { chain(query.root(), 100000, test_term_t::behaviour_t::datum_error)->eval(&scope); },
            ql::base_exc_t::NON_EXISTENCE, "No attribute `a` in object.");
      },
      1);
}

}  // namespace term_test
}  // namespace

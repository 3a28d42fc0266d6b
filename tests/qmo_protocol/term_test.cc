// The base classes of compiled terms, and the stack guard that compiling and evaluating deep term trees run under.

#include "qmo_protocol/term.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "arch/runtime/coroutines.hpp"
#include "arch/runtime/thread_pool.hpp"
#include "qmo_protocol/datum_test_util.hpp"
#include "qmo_protocol/term_test_util.hpp"
#include "qmo_protocol/val.hpp"

namespace {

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

}  // namespace

// The control terms: calling a function on values (also group by group), choosing between branches, and the
// short-circuiting AND and OR.

#include <inttypes.h>

#include <utility>
#include <vector>

#include "query/eval_scope.hpp"
#include "query/func.hpp"
#include "query/grouped.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Evaluates function calls, conditionals and boolean junctions, fetching each argument from the
// argument list only when it is needed. A call reads its options, turns argument 0 into a
// function, and runs it once, or once per group when argument 1 is grouped data. A branch walks
// its test and value pairs, while AND and OR share one loop and differ only in the truth value
// that ends it. The terms keep no state between evaluations.
class funcall_term_t : public op_term_t {
 public:
  funcall_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1, -1), optargspec_t({"_SHORTCUT_", "_EVAL_FLAGS_"})) {}

  const char *name() const override { return "funcall"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const int64_t shortcut = int_optarg(scope, args, "_SHORTCUT_", 1);
    const eval_flags_t flags = static_cast<eval_flags_t>(int_optarg(scope, args, "_EVAL_FLAGS_", NO_FLAGS));
    // The range is checked before the number is cast to the shortcut enum below: 0 and 4 pass, -1
    // and 5 are INTERNAL errors. An absent option counts as 1.
    rcheck_target(this, shortcut >= 0 && shortcut <= 4, base_exc_t::INTERNAL,
                  "Unrecognized value `%" PRIi64 "` for _SHORTCUT_ argument.", shortcut);

    const std::unique_ptr<val_t> func_val = args->arg(scope, 0, flags);
    counted_t<const func_t> func = func_val->as_func(static_cast<function_shortcut_t>(shortcut));
    if (!func.has()) {
      // The paging shortcut makes no function of null; then the value is what it is, not a function.
      func = func_val->as_func(function_shortcut_t::NO_SHORTCUT);
    }
    if (args->num_args() == 1) {
      return func->call(scope->env, flags);
    }

    const std::unique_ptr<val_t> first = args->arg(scope, 1, flags);
    // Slot 0 is held for the first value, which may differ from group to group. The values after
    // it are evaluated once and shared by all calls.
    std::vector<datum_t> values(1);
    for (size_t i = 2; i < args->num_args(); ++i) {
      values.push_back(args->arg(scope, i, flags)->as_datum());
    }
    const counted_t<grouped_data_t> groups = first->maybe_as_grouped_data();
    if (!groups.has()) {
      values[0] = first->as_datum();
      return func->call(scope->env, values, flags);
    }
    // With groups {a: 3, b: 5}, a further value 10 and a function adding its two arguments, the
    // calls get (3, 10) and (5, 10), and the answer is {a: 13, b: 15}. Grouped data without groups
    // gives an empty result and no call.
    counted_t<grouped_data_t> out = make_counted<grouped_data_t>();
    for (const auto &group : groups->m) {
      values[0] = group.second;
      out->m[group.first] = func->call(scope->env, values, flags)->as_datum();
    }
    return std::make_unique<val_t>(out, backtrace());
  }

  static int64_t int_optarg(eval_scope_t *scope, eval_args_t *args, const char *name, int64_t default_value) {
    const std::unique_ptr<val_t> value = args->optarg(scope, name);
    return value == nullptr ? default_value : value->as_int();
  }
};

class branch_term_t : public op_term_t {
 public:
  branch_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(3, -1), optargspec_t({})) {}

  const char *name() const override { return "branch"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const size_t n = args->num_args();
    // The argument specification sets only a minimum, so parity is checked here. With 4 arguments
    // the loop would otherwise end by returning the value at 3 even though its test at 2 had
    // failed.
    rcheck_target(this, n % 2 == 1, base_exc_t::QUERY_LOGIC,
                  "Cannot call `branch` term with an even number of arguments.");
    // Tests sit at even positions, each followed by its value. With n = 5 the tests are 0 and 2,
    // their values 1 and 3, and 4 is the else; `i + 1 < n` keeps 4 from being read as a test.
    for (size_t i = 0; i + 1 < n; i += 2) {
      if (args->arg(scope, i, NO_FLAGS)->as_bool()) {
        return args->arg(scope, i + 1, NO_FLAGS);
      }
    }
    return args->arg(scope, n - 1, NO_FLAGS);
  }
};

// AND stops at the first value that is false or null, OR at the first that is neither; either answers the value
// it stopped at, else the last one, else its identity (true for AND, false for OR) when it has no arguments.
class junction_term_t : public op_term_t {
 protected:
  junction_term_t(compile_scope_t *scope, const raw_term_t &term, bool stop_when)
      : op_term_t(scope, term, argspec_t(0, -1), optargspec_t({})), stop_when_(stop_when) {}

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    std::unique_ptr<val_t> result = datum_val(datum_t::boolean(!stop_when_));
    for (size_t i = 0; i < args->num_args(); ++i) {
      // The value itself is kept and `as_bool` serves only the test, so OR over (false, 7, 8)
      // answers 7 rather than true, and 8 is not evaluated.
      result = args->arg(scope, i, NO_FLAGS);
      if (result->as_bool() == stop_when_) {
        break;
      }
    }
    return result;
  }

  const bool stop_when_;
};

class and_term_t final : public junction_term_t {
 public:
  and_term_t(compile_scope_t *scope, const raw_term_t &term) : junction_term_t(scope, term, false) {}
  const char *name() const override { return "and"; }
};

class or_term_t final : public junction_term_t {
 public:
  or_term_t(compile_scope_t *scope, const raw_term_t &term) : junction_term_t(scope, term, true) {}
  const char *name() const override { return "or"; }
};

}  // namespace

counted_t<const term_t> make_funcall_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const funcall_term_t>(scope, term);
}

counted_t<const term_t> make_branch_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const branch_term_t>(scope, term);
}

counted_t<const term_t> make_and_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const and_term_t>(scope, term);
}

counted_t<const term_t> make_or_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const or_term_t>(scope, term);
}

}  // namespace ql

#pragma once
// The base classes of compiled terms. A runtime term is a counted, immutable object that knows its position in the
// query (its back-trace id) and how deterministic it is, and evaluates to a value; a term compiled from a raw term
// also keeps that raw term. Compiling, evaluating and releasing recurse as deep as the term tree, so each continues
// on a fresh coroutine when the current stack runs low.

#include <stddef.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "datum/stack_guard.hpp"
#include "query/bt_rcheckable.hpp"
#include "query/deep_countable.hpp"
#include "query/deterministic.hpp"
#include "query/eval_flags.hpp"
#include "query/raw_term.hpp"

namespace ql {

class val_t;
struct eval_scope_t;
struct var_captures_t;

// The free stack that compiling and evaluating one level of a term tree ask for.
constexpr size_t compile_stack_margin = 16384;
constexpr size_t eval_stack_margin = 32768;

// Runs the work directly when the caller is no coroutine or has at least `margin` bytes of stack free, else on a
// fresh coroutine of this thread, waiting for it; an exception of the work reaches the caller.
template <class work_t>
auto run_with_stack_margin(size_t margin, work_t &&work) -> decltype(work()) {
  return call_with_enough_stack(std::forward<work_t>(work), margin);
}

class runtime_term_t : public bt_rcheckable_t, public deep_countable_t<runtime_term_t> {
 public:
  explicit runtime_term_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}
  virtual ~runtime_term_t() {}

  virtual deterministic_t is_deterministic() const = 0;
  // The operation's name, for messages and profiles.
  virtual const char *name() const = 0;

  // Every evaluation of a term: with enough stack for the level, told to the environment's callback, stopped when
  // the query is interrupted, counted towards the environment's next yield, recorded in the profile as "Evaluating
  // <name>." when there is one. A datum error of the term is raised again at the term's position.
  std::unique_ptr<val_t> eval(eval_scope_t *scope, eval_flags_t flags = NO_FLAGS) const;

 protected:
  // The term's own evaluation.
  virtual std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const = 0;
  // That of another term, for a term that evaluates as that one at the same position.
  static std::unique_ptr<val_t> eval_impl_of(const runtime_term_t &term, eval_scope_t *scope, eval_flags_t flags);
};

class term_t : public runtime_term_t {
 public:
  explicit term_t(raw_term_t src) : runtime_term_t(src.bt()), src_(std::move(src)) {}

  // Adds the variables the term and its arguments use.
  virtual void collect_captured_vars(var_captures_t *captures) const = 0;
  // Whether the term only picks fields out of its input.
  virtual bool is_simple_selector() const { return false; }
  // The compiled arguments; only operator terms have them to give.
  virtual const std::vector<counted_t<const runtime_term_t>> &argument_terms() const;

  const raw_term_t &get_src() const { return src_; }

  // A DATUM value holding the datum at this term's position, so that errors raised on the value point here.
  std::unique_ptr<val_t> datum_val(datum_t datum) const;

 private:
  raw_term_t src_;
};

}  // namespace ql

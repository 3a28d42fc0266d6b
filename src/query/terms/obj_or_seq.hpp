#pragma once
// The field operations that act on one object and, given a sequence, on every element of it: the machinery that
// tells the two apart and turns the sequence case into one transformation of the stream, and the base of the terms
// that use it. The sequence case applies the same term to each element through a generated function, so an element
// that is itself a sequence is refused instead of descended into.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "datum/datum.hpp"
#include "query/compile_scope.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/raw_term.hpp"
#include "query/val.hpp"

namespace ql {

// How the operation is applied to a sequence.
enum class element_mode_t {
  // Every element mapped.
  MAP_ELEMENTS = 0,
  // The elements kept on which the operation is truthy.
  FILTER_ELEMENTS = 1,
  // Every element mapped, those on which the operation fails with NON_EXISTENCE dropped.
  MAP_SKIPPING_MISSING = 2,
};

// The object-or-sequence evaluation of one term, fixed when the term is constructed.
class obj_or_seq_op_impl_t {
 public:
  // The per-object step of one evaluation, given the object.
  typedef std::function<std::unique_ptr<val_t>(const datum_t &object)> on_object_t;

  // `term` is the term being built from `source`; `accepted_ptypes` names the pseudo-types whose objects the
  // per-object step takes.
  obj_or_seq_op_impl_t(const op_term_t *term, const raw_term_t &source, element_mode_t mode,
                       std::set<std::string> accepted_ptypes = {});

  // The operation on argument 0, already evaluated: the step on an object, a transformation of a sequence.
  std::unique_ptr<val_t> eval(eval_scope_t *scope, eval_args_t *args, std::unique_ptr<val_t> arg0,
                              const on_object_t &on_object) const;

 private:
  const op_term_t *term_;
  element_mode_t mode_;
  std::set<std::string> accepted_ptypes_;
  // FUNC(x) of this term's type on x, the other arguments unchanged, never on a sequence again; compiled each time
  // a sequence is met, so that the arguments see the variables of that evaluation.
  raw_term_t element_function_;
};

class obj_or_seq_op_term_t : public grouped_seq_op_term_t {
 protected:
  obj_or_seq_op_term_t(compile_scope_t *scope, const raw_term_t &term, element_mode_t mode, argspec_t argspec,
                       std::set<std::string> accepted_ptypes = {});

  // The operation on one object (a pseudo-type object only of an accepted type).
  virtual std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                                const datum_t &object) const = 0;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const final;

  obj_or_seq_op_impl_t impl_;
};

counted_t<const term_t> make_get_field_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_bracket_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_has_fields_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_pluck_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_without_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_merge_term(compile_scope_t *scope, const raw_term_t &term);
// The wrapper that merge and update take as "replace, do not merge" (or "remove" when empty).
counted_t<const term_t> make_literal_term(compile_scope_t *scope, const raw_term_t &term);

}  // namespace ql

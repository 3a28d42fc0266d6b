// The rewritten terms: the class that compiles a term's expansion and evaluates it in the term's place, and the
// expansion of each. The expansion's own nodes carry the rewritten term's back-trace; the client's arguments are
// embedded as they are, with theirs.
#include "query/terms/rewrite.hpp"

#include <memory>

#include "query/eval_scope.hpp"
#include "query/minidriver.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/term_registry.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// The builder variables of the expansions.
constexpr int64_t delete_row_var = 0;
constexpr int64_t inner_join_left_var = 8;
constexpr int64_t inner_join_right_var = 9;
constexpr int64_t outer_join_left_var = 10;
constexpr int64_t outer_join_right_var = 11;
constexpr int64_t outer_join_matches_var = 12;
constexpr int64_t update_old_var = 15;
constexpr int64_t update_new_var = 16;
constexpr int64_t difference_var = 17;

// Builds the expansion of the raw term and sets the optional arguments of the raw term on the term that takes
// them.
typedef built_term_t (*expand_fn_t)(term_builder_t *r, const raw_term_t &term);

class rewrite_term_t : public term_t {
 public:
  rewrite_term_t(compile_scope_t *scope, const raw_term_t &term, const argspec_t &argspec, expand_fn_t expand)
      : term_t(term), real_(compile(scope, term, argspec, expand)) {}

  deterministic_t is_deterministic() const override { return real_->is_deterministic(); }
  void collect_captured_vars(var_captures_t *captures) const override { real_->collect_captured_vars(captures); }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t) const override {
    return real_->eval(scope, NO_FLAGS);
  }

  static counted_t<const term_t> compile(compile_scope_t *scope, const raw_term_t &term, const argspec_t &argspec,
                                         expand_fn_t expand) {
    if (!argspec.contains(term.num_args())) {
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("Expected %s but found %zu.", argspec.print().c_str(), term.num_args()), term.bt());
    }
    term_builder_t r(term.bt());
    const built_term_t expansion = expand(&r, term);
    return compile_term_tree(scope, expansion.root_term());
  }

  const counted_t<const term_t> real_;
};

// The expansion with the raw term's optional arguments on its outermost term.
built_term_t with_optargs(term_builder_t *r, built_term_t outer, const raw_term_t &term) {
  r->copy_optargs(&outer, term);
  return outer;
}

built_term_t expand_delete(term_builder_t *r, const raw_term_t &term) {
  return with_optargs(r, r->new_ref(term.arg(0)).replace(r->fun(delete_row_var, r->null())), term);
}

// Whether the update's value is an object written out field by field: it is never null nor a function, so it can
// be merged into the row as it stands. One with a type field is not, so that a pseudo-type's refusal reads as ever.
bool is_plain_object(const raw_term_t &value) {
  return value.type() == Term::MAKE_OBJ && !value.optarg(datum_t::quql_type_string.to_std()).has_value();
}

// A missing row stays missing; a null from the update leaves the row as it is; anything else is merged into it.
built_term_t expand_update(term_builder_t *r, const raw_term_t &term) {
  if (is_plain_object(term.arg(1))) {
    const built_term_t body = built_term_t(r, Term::BRANCH, r->null().eq(r->var(update_old_var)), r->null(),
                                           r->var(update_old_var).merge(r->new_ref(term.arg(1))));
    return with_optargs(r, r->new_ref(term.arg(0)).replace(r->fun(update_old_var, body)), term);
  }
  const built_optarg_t literal_ok = r->optarg("_EVAL_FLAGS_", r->expr(static_cast<int>(LITERAL_OK)));
  const built_term_t merge_new =
      r->fun(update_new_var, built_term_t(r, Term::BRANCH, r->null().eq(r->var(update_new_var)), r->var(update_old_var),
                                          r->var(update_old_var).merge(r->var(update_new_var))));
  const built_term_t update_value =
      built_term_t(r, Term::FUNCALL, r->new_ref(term.arg(1)), r->var(update_old_var), literal_ok);
  const built_term_t body = built_term_t(r, Term::BRANCH, r->null().eq(r->var(update_old_var)), r->null(),
                                         built_term_t(r, Term::FUNCALL, merge_new, update_value, literal_ok));
  return with_optargs(r, r->new_ref(term.arg(0)).replace(r->fun(update_old_var, body)), term);
}

built_term_t expand_difference(term_builder_t *r, const raw_term_t &term) {
  const built_term_t keep = r->fun(difference_var, r->new_ref(term.arg(1)).contains(r->var(difference_var)).not_());
  return with_optargs(r, r->new_ref(term.arg(0)).filter(keep), term);
}

built_term_t expand_skip(term_builder_t *r, const raw_term_t &term) {
  return with_optargs(
      r, r->new_ref(term.arg(0)).slice(r->new_ref(term.arg(1)), -1, r->optarg("right_bound", r->expr("closed"))), term);
}

built_term_t expand_with_fields(term_builder_t *r, const raw_term_t &term) {
  built_term_t has_fields(r, Term::HAS_FIELDS);
  r->copy_args(&has_fields, term, 0);
  r->copy_optargs(&has_fields, term);
  built_term_t pluck(r, Term::PLUCK, has_fields);
  r->copy_args(&pluck, term, 1);
  return pluck;
}

// [{"left": VAR left, "right": VAR right}] when the predicate holds for the pair, [] otherwise.
built_term_t match_or_nothing(term_builder_t *r, const raw_term_t &term, int64_t left, int64_t right) {
  const built_term_t pair(r, Term::MAKE_OBJ, r->optarg("left", r->var(left)), r->optarg("right", r->var(right)));
  return built_term_t(r, Term::BRANCH,
                      built_term_t(r, Term::FUNCALL, r->new_ref(term.arg(2)), r->var(left), r->var(right)),
                      built_term_t(r, Term::MAKE_ARRAY, pair), r->array());
}

built_term_t expand_inner_join(term_builder_t *r, const raw_term_t &term) {
  const built_term_t matches =
      r->new_ref(term.arg(1))
          .concat_map(
              r->fun(inner_join_right_var, match_or_nothing(r, term, inner_join_left_var, inner_join_right_var)));
  return with_optargs(r, r->new_ref(term.arg(0)).concat_map(r->fun(inner_join_left_var, matches)), term);
}

built_term_t expand_outer_join(term_builder_t *r, const raw_term_t &term) {
  const built_term_t matches =
      built_term_t(r, Term::COERCE_TO,
                   r->new_ref(term.arg(1))
                       .concat_map(r->fun(outer_join_right_var,
                                          match_or_nothing(r, term, outer_join_left_var, outer_join_right_var))),
                   "ARRAY");
  const built_term_t left_alone(r, Term::MAKE_ARRAY,
                                built_term_t(r, Term::MAKE_OBJ, r->optarg("left", r->var(outer_join_left_var))));
  const built_term_t matches_or_left =
      r->fun(outer_join_matches_var, built_term_t(r, Term::BRANCH, r->var(outer_join_matches_var).count().gt(0),
                                                  r->var(outer_join_matches_var), left_alone));
  return with_optargs(
      r,
      r->new_ref(term.arg(0))
          .concat_map(r->fun(outer_join_left_var, built_term_t(r, Term::FUNCALL, matches_or_left, matches))),
      term);
}

class delete_term_t : public rewrite_term_t {
 public:
  delete_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(1), expand_delete) {}
  const char *name() const override { return "delete"; }
};

class update_term_t : public rewrite_term_t {
 public:
  update_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(2), expand_update) {}
  const char *name() const override { return "update"; }
};

class difference_term_t : public rewrite_term_t {
 public:
  difference_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(2), expand_difference) {}
  const char *name() const override { return "difference"; }
};

class skip_term_t : public rewrite_term_t {
 public:
  skip_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(2), expand_skip) {}
  const char *name() const override { return "skip"; }
};

class with_fields_term_t : public rewrite_term_t {
 public:
  with_fields_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(1, -1), expand_with_fields) {}
  const char *name() const override { return "with_fields"; }
};

class inner_join_term_t : public rewrite_term_t {
 public:
  inner_join_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(3), expand_inner_join) {}
  const char *name() const override { return "inner_join"; }
};

class outer_join_term_t : public rewrite_term_t {
 public:
  outer_join_term_t(compile_scope_t *scope, const raw_term_t &term)
      : rewrite_term_t(scope, term, argspec_t(3), expand_outer_join) {}
  const char *name() const override { return "outer_join"; }
};

}  // namespace

counted_t<const term_t> make_delete_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<delete_term_t>(scope, term);
}
counted_t<const term_t> make_update_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<update_term_t>(scope, term);
}
counted_t<const term_t> make_difference_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<difference_term_t>(scope, term);
}
counted_t<const term_t> make_skip_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<skip_term_t>(scope, term);
}
counted_t<const term_t> make_with_fields_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<with_fields_term_t>(scope, term);
}
counted_t<const term_t> make_inner_join_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<inner_join_term_t>(scope, term);
}
counted_t<const term_t> make_outer_join_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<outer_join_term_t>(scope, term);
}

}  // namespace ql

// The literal terms: a datum of the query, binary data made from a string, and the named constants of weekdays and
// months. The arrays and objects built from values are constructor_terms.cc's.

#include <memory>
#include <utility>

#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/term_registry.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

class datum_term_t : public term_t {
 public:
  datum_term_t(const raw_term_t &term, datum_t datum) : term_t(term), datum_(std::move(datum)) {
    guarantee(datum_.has());
  }

  deterministic_t is_deterministic() const override { return deterministic_t::always; }
  const char *name() const override { return "datum"; }
  void collect_captured_vars(var_captures_t *) const override {}
  bool is_simple_selector() const override { return datum_.get_type() == datum_t::R_STR; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *, eval_flags_t) const override { return datum_val(datum_); }

  datum_t datum_;
};

class binary_term_t : public op_term_t {
 public:
  binary_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "binary"; }

 private:
  // Binary data is returned as it is; a string becomes binary data of exactly its bytes. The type error of
  // anything else is the datum's, so it points at this term.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    std::unique_ptr<val_t> arg = args->arg(scope, 0, NO_FLAGS);
    const datum_t datum = arg->as_datum();
    if (datum.get_type() == datum_t::R_BINARY) {
      return arg;
    }
    return datum_val(datum_t::binary(datum.as_str()));
  }
};

// A weekday (Monday 1 to Sunday 7) or a month (January 1 to December 12).
class constant_term_t : public op_term_t {
 public:
  constant_term_t(compile_scope_t *scope, const raw_term_t &term, double constant, const char *name)
      : op_term_t(scope, term, argspec_t(0), optargspec_t({})), constant_(constant), name_(name) {}

  const char *name() const override { return name_; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *, eval_args_t *, eval_flags_t) const override {
    return datum_val(datum_t(constant_));
  }

  const double constant_;
  const char *const name_;
};

}  // namespace

// Read unlimited, in the latest version: a literal array is never refused for its length, the array size limit is
// for arrays built while evaluating.
counted_t<const term_t> make_datum_term(compile_scope_t *, const raw_term_t &term) {
  return make_datum_term(term, term.datum());
}

counted_t<const term_t> make_datum_term(const raw_term_t &term, datum_t datum) {
  return make_counted<const datum_term_t>(term, std::move(datum));
}

counted_t<const term_t> make_binary_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const binary_term_t>(scope, term);
}

counted_t<const term_t> make_constant_term(compile_scope_t *scope, const raw_term_t &term, double constant,
                                           const char *name) {
  return make_counted<const constant_term_t>(scope, term, constant, name);
}

}  // namespace ql

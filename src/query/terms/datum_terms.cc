// The literal and constructor terms: a datum of the query, an array and an object built from values (a long array
// of bare literals held as one datum), binary data made from a string, and the named constants of weekdays and
// months.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datum/datum_builder.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/literal_args.hpp"
#include "query/op.hpp"
#include "query/term_registry.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Each element of an array built from values is one sample of it.
constexpr const char *make_array_sampler = "Evaluating elements in make_array.";

class datum_term_t : public term_t {
 public:
  // A literal array is never refused for its length: the array size limit is for arrays built while evaluating.
  explicit datum_term_t(const raw_term_t &term)
      : term_t(term), datum_(term.datum(configured_limits_t::unlimited, quql_version_t::LATEST)) {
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

class make_array_term_t : public op_term_t {
 public:
  make_array_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, -1), optargspec_t({})) {}

  const char *name() const override { return "make_array"; }
  const char *argument_sampler() const override { return make_array_sampler; }
  bool is_simple_selector() const override {
    for (const counted_t<const runtime_term_t> &arg : argument_terms()) {
      if (!static_cast<const term_t *>(arg.get())->is_simple_selector()) {
        return false;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    array_builder_t acc(scope->env->limits);
    for (size_t i = 0; i < args->num_args(); ++i) {
      acc.add(args->arg(scope, i, NO_FLAGS)->as_datum());
      args->end_sample();
    }
    return datum_val(std::move(acc).to_datum());
  }
};

// A MAKE_ARRAY of a long run of bare literals, held as the one array datum its elements make: it answers, fails
// and profiles as the array built element by element would. The elements' own terms are compiled only for a
// caller that asks for the argument terms.
class literal_array_term_t : public term_t {
 public:
  explicit literal_array_term_t(const raw_term_t &term) : term_t(term), array_(literal_args_datum(term)) {}

  deterministic_t is_deterministic() const override { return deterministic_t::always; }
  const char *name() const override { return "make_array"; }
  void collect_captured_vars(var_captures_t *) const override {}
  bool is_simple_selector() const override {
    for (size_t i = 0; i < array_.arr_size(); ++i) {
      if (array_.get(i).get_type() != datum_t::R_STR) {
        return false;
      }
    }
    return true;
  }
  const std::vector<counted_t<const runtime_term_t>> &argument_terms() const override {
    std::call_once(elements_compiled_, [this]() {
      for (size_t i = 0; i < get_src().num_args(); ++i) {
        elements_.push_back(make_datum_term(nullptr, get_src().arg(i)));
      }
    });
    return elements_;
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t) const override {
    const size_t limit = scope->env->limits.array_size_limit();
    if (scope->env->trace != nullptr) {
      // The samples the elements' own evaluations would record, up to the one past the limit.
      profile::sampler_t sampler(make_array_sampler, scope->env->trace);
      const size_t evaluated = std::min(array_.arr_size(), limit + 1);
      for (size_t i = 0; i < evaluated; ++i) {
        { profile::task_scope_t element("Evaluating datum.", scope->env->trace); }
        sampler.end_sample();
      }
    }
    rcheck_datum(array_.arr_size() <= limit, base_exc_t::RESOURCE_LIMIT, "Array over size limit `%zu`.", limit);
    return datum_val(array_);
  }

  datum_t array_;
  mutable std::once_flag elements_compiled_;
  mutable std::vector<counted_t<const runtime_term_t>> elements_;
};

class make_obj_term_t : public term_t {
 public:
  make_obj_term_t(compile_scope_t *scope, const raw_term_t &term) : term_t(term) {
    rcheck_target(this, term.num_args() == 0, base_exc_t::QUERY_LOGIC, "MAKE_OBJ term must not have any args.");
    term.each_optarg([&](const raw_term_t &field, const std::string &key) {
      counted_t<const term_t> compiled = compile_term_tree(scope, field);
      rcheck_target(this, fields_.emplace(key, std::move(compiled)).second, base_exc_t::QUERY_LOGIC,
                    "Duplicate object key: %s.", key.c_str());
    });
  }

  ~make_obj_term_t() override {
    release_with_enough_stack([this]() { fields_.clear(); }, compile_stack_margin);
  }

  deterministic_t is_deterministic() const override {
    deterministic_t least = deterministic_t::always;
    for (const auto &field : fields_) {
      least = std::min(least, field.second->is_deterministic());
    }
    return least;
  }
  const char *name() const override { return "make_obj"; }
  void collect_captured_vars(var_captures_t *captures) const override {
    for (const auto &field : fields_) {
      field.second->collect_captured_vars(captures);
    }
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const override {
    profile::sampler_t sampler("Evaluating elements in make_obj.", scope->env->trace);
    object_builder_t acc;
    for (const auto &field : fields_) {
      acc.add(datum_string_t(field.first), field.second->eval(scope, flags)->as_datum());
      sampler.end_sample();
    }
    return datum_val(std::move(acc).to_datum());
  }

  // By name.
  std::map<std::string, counted_t<const term_t>> fields_;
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

counted_t<const term_t> make_datum_term(compile_scope_t *, const raw_term_t &term) {
  return make_counted<const datum_term_t>(term);
}

counted_t<const term_t> make_make_array_term(compile_scope_t *scope, const raw_term_t &term) {
  if (has_literal_args(term)) {
    return make_counted<const literal_array_term_t>(term);
  }
  return make_counted<const make_array_term_t>(scope, term);
}

counted_t<const term_t> make_make_obj_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const make_obj_term_t>(scope, term);
}

counted_t<const term_t> make_binary_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const binary_term_t>(scope, term);
}

counted_t<const term_t> make_constant_term(compile_scope_t *scope, const raw_term_t &term, double constant,
                                           const char *name) {
  return make_counted<const constant_term_t>(scope, term, constant, name);
}

}  // namespace ql

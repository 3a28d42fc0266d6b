// GET_FIELD, BRACKET, HAS_FIELDS, PLUCK, WITHOUT and MERGE on one object (on a sequence through the
// object-or-sequence machinery, element by element), and LITERAL, the wrapper that only merge and update accept.

#include <utility>

#include "base/errors.hpp"
#include "datum/datum_builder.hpp"
#include "datum/pseudo_literal.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/pathspec.hpp"
#include "query/terms/arr.hpp"
#include "query/terms/obj_or_seq.hpp"

namespace ql {

namespace {

// Whether every argument and the optional argument that stops recursion only pick fields out of their input.
bool only_picks_fields(const argvec_t &args, const counted_t<const term_t> &no_recurse) {
  // An empty argument list passes the loop, so the answer then rests on the optional argument
  // alone. One argument that does anything else, such as a function call or arithmetic, makes the
  // whole term count as not simple.
  for (const counted_t<const runtime_term_t> &arg : args) {
    if (!static_cast<const term_t *>(arg.get())->is_simple_selector()) {
      return false;
    }
  }
  // An absent `_NO_RECURSE_` cannot make the term complex, so it counts as simple.
  return !no_recurse.has() || no_recurse->is_simple_selector();
}

// The base class resolves argument 0 and hands each object to eval_on_object, which does the
// lookup alone. The element mode covers sequences whose elements may lack the field.
class get_field_term_t : public obj_or_seq_op_term_t {
 public:
  get_field_term_t(compile_scope_t *scope, const raw_term_t &term)
      : obj_or_seq_op_term_t(scope, term, element_mode_t::MAP_SKIPPING_MISSING, argspec_t(2)) {}

  const char *name() const override { return "get_field"; }
  // The question goes down through nested terms: a field of a field of the row is simple as long
  // as each inner term says so too.
  bool is_simple_selector() const override {
    return only_picks_fields(argument_terms(), optarg_term("_NO_RECURSE_"));
  }

 private:
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const override {
    // Argument 0 is not evaluated here because `object` already came from it. The field name is
    // evaluated anew on each call and has to be a string.
    return datum_val(object.get_field(args->arg(scope, 1)->as_str()));
  }
};

// The key's type is known only once it is evaluated, and a number must go to the nth-element code
// instead of the object path. For that reason the object-or-sequence logic is a member here, not
// the base class as in get_field_term_t.
class bracket_term_t : public grouped_seq_op_term_t {
 public:
  bracket_term_t(compile_scope_t *scope, const raw_term_t &term)
      : grouped_seq_op_term_t(scope, term, argspec_t(2), optargspec_t({"_NO_RECURSE_"})),
        impl_(this, term, element_mode_t::MAP_SKIPPING_MISSING) {}

  const char *name() const override { return "bracket"; }
  bool is_simple_selector() const override {
    return only_picks_fields(argument_terms(), optarg_term("_NO_RECURSE_"));
  }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    // The source is evaluated once, here, and then handed on. The string case moves it into impl_,
    // so it must not be read after that call.
    std::unique_ptr<val_t> source = args->arg(scope, 0);
    const std::unique_ptr<val_t> index = args->arg(scope, 1);
    // The datum picks the case and serves as the field name, while nth_term_impl and the error
    // below take the whole value `index`.
    const datum_t key = index->as_datum();
    switch (key.get_type()) {
      case datum_t::R_NUM:
        return nth_term_impl(this, scope->env, *source, *index);
      case datum_t::R_STR:
        // The lambda borrows `key` from this stack frame, so it may run only while eval_impl has
        // not returned. Unlike in get_field, the key is evaluated once and not again for each
        // object.
        return impl_.eval(scope, args, std::move(source),
                          [&](const datum_t &object) { return datum_val(object.get_field(key.as_str())); });
      default:
        // Any other key type ends here, for example a boolean, an array or null. The error's type
        // is worked out from the index value itself.
        rfail_target(this, exc_type_for_val(*index),
                     "Expected NUMBER or STRING as second argument to `%s` but found %s.", name(),
                     key.get_type_name().c_str());
    }
    unreachable();
  }

  obj_or_seq_op_impl_t impl_;
};

// The terms whose arguments from 1 on form one path spec.
class pathspec_term_t : public obj_or_seq_op_term_t {
 protected:
  // The source alone satisfies the argument count. The path spec is then built from an empty
  // array.
  pathspec_term_t(compile_scope_t *scope, const raw_term_t &term, element_mode_t mode)
      : obj_or_seq_op_term_t(scope, term, mode, argspec_t(1, -1)) {}

  pathspec_t paths(eval_scope_t *scope, eval_args_t *args) const {
    // The builder works under the query's limits, and the paths are collected again for each
    // object that reaches eval_on_object.
    array_builder_t paths(scope->env->limits);
    // Argument 0 is the source, so paths start at 1. For example, the arguments (row, "a", {b:
    // true}) give the single array ["a", {b: true}].
    for (size_t i = 1; i < args->num_args(); ++i) {
      paths.add(args->arg(scope, i)->as_datum());
    }
    return pathspec_t(std::move(paths).to_datum(), this);
  }
};

// A single object yields the boolean itself. For a sequence the filtering mode makes that same
// boolean decide whether an element stays, so eval_on_object must keep returning a boolean.
class has_fields_term_t : public pathspec_term_t {
 public:
  has_fields_term_t(compile_scope_t *scope, const raw_term_t &term)
      : pathspec_term_t(scope, term, element_mode_t::FILTER_ELEMENTS) {}

  const char *name() const override { return "has_fields"; }

 private:
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const override {
    return datum_val(datum_t::boolean(contains(object, paths(scope, args))));
  }
};

class pluck_term_t : public pathspec_term_t {
 public:
  pluck_term_t(compile_scope_t *scope, const raw_term_t &term)
      : pathspec_term_t(scope, term, element_mode_t::MAP_ELEMENTS) {}

  const char *name() const override { return "pluck"; }

 private:
  // Builds a new object from the parts of `object` that the path spec names; without_term_t is the
  // counterpart that drops those parts.
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const override {
    return datum_val(project(object, paths(scope, args), DONT_RECURSE, scope->env->limits));
  }
};

class without_term_t : public pathspec_term_t {
 public:
  without_term_t(compile_scope_t *scope, const raw_term_t &term)
      : pathspec_term_t(scope, term, element_mode_t::MAP_ELEMENTS) {}

  const char *name() const override { return "without"; }

 private:
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const override {
    return datum_val(unproject(object, paths(scope, args), DONT_RECURSE, scope->env->limits));
  }
};

class merge_term_t : public obj_or_seq_op_term_t {
 public:
  // LITERAL_OK has to be given here, where arguments are compiled, and again wherever one is
  // evaluated below.
  merge_term_t(compile_scope_t *scope, const raw_term_t &term)
      : obj_or_seq_op_term_t(scope, term, element_mode_t::MAP_ELEMENTS, argspec_t(1, -1, LITERAL_OK)) {}

  const char *name() const override { return "merge"; }

 private:
  // Each argument merges into what the ones before it made; a function is called on that.
  std::unique_ptr<val_t> eval_on_object(eval_scope_t *scope, eval_args_t *args,
                                        const datum_t &object) const override {
    // With the source as sole argument the loop does not run and the object comes back unchanged.
    datum_t merged = object;
    for (size_t i = 1; i < args->num_args(); ++i) {
      // literal_term_t raises an error unless this flag reaches it, so dropping the flag would
      // break merge with a literal argument.
      const std::unique_ptr<val_t> arg = args->arg(scope, i, LITERAL_OK);
      // A value that converts to a datum is used directly; anything else is taken as a function of
      // the result so far. For {a: 1} merged with {b: 2} and then a function, the function
      // receives {a: 1, b: 2}, not {a: 1}. The call passes LITERAL_OK as well, so a function may
      // return a literal.
      const datum_t other = arg->get_type().converts_to(val_t::type_t::DATUM)
                                ? arg->as_datum()
                                : arg->as_func()->call(scope->env, merged, LITERAL_OK)->as_datum();
      // An object with a special type is not a plain set of fields to merge, so it is refused. The
      // literal wrapper is the one exception.
      if (other.is_ptype() && !other.is_ptype(pseudo::literal_string)) {
        rfail_target(arg.get(), base_exc_t::QUERY_LOGIC, "Cannot merge objects of type `%s`.",
                     other.get_type_name().c_str());
      }
      // The order of the arguments matters, because this result is both the left side of the next
      // merge and the input of a later function.
      merged = merged.merge(other);
    }
    return datum_val(std::move(merged));
  }
};

// Yields an object tagged with the literal type, which carries the wrapped value under its own key
// when one is given.
class literal_term_t : public op_term_t {
 public:
  literal_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, 1), optargspec_t({})) {}

  const char *name() const override { return "literal"; }

 private:
  // Opts this term out of being applied group by group.
  bool maps_over_groups() const override { return false; }

  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override {
    // The flag comes from the term that evaluates this one, as in merge_term_t. Evaluated without
    // it, a literal is a query error and does not leak into ordinary data.
    rcheck_target(this, (flags & LITERAL_OK) != 0, base_exc_t::QUERY_LOGIC, "%s", pseudo::stray_literal_message);
    object_builder_t literal;
    literal.add(datum_t::quql_type_string, datum_t(pseudo::literal_string));
    // Without an argument the value key is left out entirely, which keeps an empty literal
    // distinct from one that wraps null.
    if (args->num_args() == 1) {
      // NO_FLAGS withholds the permission from the wrapped expression, so a literal directly
      // inside a literal fails the check above.
      literal.add(pseudo::value_key, args->arg(scope, 0, NO_FLAGS)->as_datum());
    }
    // The literal type has to be named as allowed when the object is finished, since the object
    // carries that type tag.
    return datum_val(std::move(literal).to_datum(datum_t::literal_allowed_ptypes));
  }
};

}  // namespace

// The term classes live in an unnamed namespace, so other source files can create them only
// through these factory functions.
counted_t<const term_t> make_get_field_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const get_field_term_t>(scope, term);
}

counted_t<const term_t> make_bracket_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const bracket_term_t>(scope, term);
}

counted_t<const term_t> make_has_fields_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const has_fields_term_t>(scope, term);
}

counted_t<const term_t> make_pluck_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const pluck_term_t>(scope, term);
}

counted_t<const term_t> make_without_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const without_term_t>(scope, term);
}

counted_t<const term_t> make_merge_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const merge_term_t>(scope, term);
}

counted_t<const term_t> make_literal_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const literal_term_t>(scope, term);
}

}  // namespace ql

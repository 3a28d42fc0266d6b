// The object terms that take an object apart into its keys or its values, and build one from key/value pairs.

#include <string>

#include "datum/datum_builder.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// KEYS and VALUES: element i of one belongs with element i of the other, both in the object's key order.
class object_parts_term_t : public op_term_t {
 public:
  object_parts_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

 protected:
  virtual datum_t part(const datum_t::pair_t &field) const = 0;

 private:
  // Times and geometries are objects on the wire, not to the query: they are refused with null and the rest.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    const std::unique_ptr<val_t> arg = args->arg(scope, 0, NO_FLAGS);
    const datum_t obj = arg->as_datum();
    if (obj.get_type() != datum_t::R_OBJECT || obj.is_ptype()) {
      rfail_target(arg.get(), base_exc_t::QUERY_LOGIC, "Cannot call `%s` on objects of type `%s`.", name(),
                   obj.get_type_name().c_str());
    }
    array_builder_t out(scope->env->limits);
    for (size_t i = 0; i < obj.obj_size(); ++i) {
      out.add(part(obj.get_pair(i)));
    }
    return datum_val(std::move(out).to_datum());
  }
};

class keys_term_t final : public object_parts_term_t {
 public:
  using object_parts_term_t::object_parts_term_t;
  const char *name() const override { return "keys"; }

 private:
  datum_t part(const datum_t::pair_t &field) const override { return datum_t(field.first); }
};

class values_term_t final : public object_parts_term_t {
 public:
  using object_parts_term_t::object_parts_term_t;
  const char *name() const override { return "values"; }

 private:
  datum_t part(const datum_t::pair_t &field) const override { return field.second; }
};

class object_term_t : public op_term_t {
 public:
  object_term_t(compile_scope_t *scope, const raw_term_t &term)
      : op_term_t(scope, term, argspec_t(0, -1), optargspec_t({})) {}

  const char *name() const override { return "object"; }

 private:
  // The count is checked here, since r.args may change it.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const override {
    rcheck_target(this, args->num_args() % 2 == 0, base_exc_t::QUERY_LOGIC,
                  "OBJECT expects an even number of arguments (but found %zu).", args->num_args());
    object_builder_t obj;
    for (size_t i = 0; i < args->num_args(); i += 2) {
      const datum_string_t key = args->arg(scope, i, NO_FLAGS)->as_str();
      const datum_t value = args->arg(scope, i + 1, NO_FLAGS)->as_datum();
      const datum_t earlier = obj.try_get(key);
      rcheck_target(this, !earlier.has(), base_exc_t::QUERY_LOGIC,
                    "Duplicate key %s in object.  (got %s and %s as values)",
                    datum_t(key).print(scope->env->quql_version).c_str(), earlier.trunc_print().c_str(),
                    value.trunc_print().c_str());
      obj.add(key, value);
    }
    return datum_val(std::move(obj).to_datum());
  }
};

}  // namespace

counted_t<const term_t> make_keys_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const keys_term_t>(scope, term);
}

counted_t<const term_t> make_values_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const values_term_t>(scope, term);
}

counted_t<const term_t> make_object_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const object_term_t>(scope, term);
}

}  // namespace ql

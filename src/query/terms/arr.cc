// The array term that splices an array into the argument list of the term around it (r.args); the splicing itself
// is the operator terms' work, this term gives the array. Also the index rule of the array terms.

#include "query/terms/arr.hpp"

#include "query/eval_scope.hpp"
#include "query/op.hpp"
#include "query/terms/terms.hpp"
#include "query/val.hpp"

namespace ql {

uint64_t canonicalize(const rcheckable_t *target, int64_t index, size_t size, bool *out_of_bounds) {
  if (index >= 0) {
    return static_cast<uint64_t>(index);
  }
  // The magnitude of INT64_MIN does not fit in an int64_t; every size is smaller than it anyway.
  const uint64_t magnitude = static_cast<uint64_t>(-(index + 1)) + 1;
  if (magnitude <= size) {
    return size - magnitude;
  }
  rcheck_target(target, out_of_bounds != nullptr, base_exc_t::NON_EXISTENCE, "Index out of bounds: %lli",
                static_cast<long long>(index));
  *out_of_bounds = true;
  return 0;
}

namespace {

class args_term_t : public op_term_t {
 public:
  args_term_t(compile_scope_t *scope, const raw_term_t &term) : op_term_t(scope, term, argspec_t(1), optargspec_t({})) {}

  const char *name() const override { return "args"; }

 private:
  // Whatever the position around it allows (a literal, say) is allowed inside.
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const override {
    std::unique_ptr<val_t> array = args->arg(scope, 0, flags);
    array->as_datum().check_type(datum_t::R_ARRAY);
    return array;
  }
};

}  // namespace

counted_t<const term_t> make_args_term(compile_scope_t *scope, const raw_term_t &term) {
  return make_counted<const args_term_t>(scope, term);
}

}  // namespace ql

// The object-or-sequence machinery: an object goes to the term's per-object step, a sequence gets one
// transformation that applies the same term to each of its elements, so the sequence itself is never read here.

#include "query/terms/obj_or_seq.hpp"

#include <utility>

#include "base/errors.hpp"
#include "query/datum_stream.hpp"
#include "query/func.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "query/ql2.pb.h"
#include "query/table.hpp"
#include "query/wire_func_wrappers.hpp"

namespace ql {

namespace {

// The generated variable of the element function.
constexpr int64_t ELEMENT_VAR = 19;

raw_term_t build_element_function(const raw_term_t &source, element_mode_t mode) {
  term_builder_t r(source.bt());
  built_term_t body(&r, source.type(), r.var(ELEMENT_VAR), r.optarg("_NO_RECURSE_", r.boolean(true)));
  r.copy_args(&body, source, 1);
  if (mode == element_mode_t::MAP_SKIPPING_MISSING) {
    // A missing field makes an empty array, which the concat-map leaves out.
    body = built_term_t(&r, Term::MAKE_ARRAY, body).default_(r.array());
  }
  return r.fun(ELEMENT_VAR, body).root_term();
}

}  // namespace

obj_or_seq_op_impl_t::obj_or_seq_op_impl_t(const op_term_t *term, const raw_term_t &source, element_mode_t mode,
                                           std::set<std::string> accepted_ptypes)
    : term_(term),
      mode_(mode),
      accepted_ptypes_(std::move(accepted_ptypes)),
      element_function_(build_element_function(source, mode)) {}

std::unique_ptr<val_t> obj_or_seq_op_impl_t::eval(eval_scope_t *scope, eval_args_t *args,
                                                  std::unique_ptr<val_t> arg0, const on_object_t &on_object) const {
  env_t *const env = scope->env;
  datum_t d;
  if (arg0->get_type().converts_to(val_t::type_t::DATUM)) {
    d = arg0->as_datum();
  }
  if (d.has() && d.get_type() == datum_t::R_OBJECT) {
    if (d.is_ptype() && accepted_ptypes_.count(d.get_quql_type()) == 0) {
      rfail_target(arg0.get(), base_exc_t::QUERY_LOGIC, "Cannot call `%s` on objects of type `%s`.", term_->name(),
                   d.get_type_name().c_str());
    }
    return on_object(d);
  }
  if ((d.has() && d.get_type() == datum_t::R_ARRAY) ||
      (!d.has() && arg0->get_type().converts_to(val_t::type_t::SEQUENCE))) {
    if (const std::unique_ptr<val_t> no_recurse = args->optarg(scope, "_NO_RECURSE_")) {
      rcheck_target(term_, !no_recurse->as_bool(), base_exc_t::QUERY_LOGIC,
                    "Cannot perform %s on a sequence of sequences.", term_->name());
    }
    compile_scope_t compile_scope(scope->scope.compute_visibility());
    const func_term_t element_func(&compile_scope, element_function_);
    counted_t<const func_t> f = element_func.make_func(scope->scope);
    if (mode_ == element_mode_t::FILTER_ELEMENTS && arg0->get_type().converts_to(val_t::type_t::SELECTION)) {
      // The filtered rows can still be written to.
      const counted_t<selection_t> selection = arg0->as_selection(env);
      selection->seq->add_transformation(filter_wire_func_t(wire_func_t(std::move(f)), std::nullopt),
                                         term_->backtrace());
      return std::make_unique<val_t>(make_counted<selection_t>(selection->table, selection->seq), term_->backtrace());
    }
    counted_t<datum_stream_t> stream = arg0->as_seq(env);
    switch (mode_) {
      case element_mode_t::MAP_ELEMENTS:
        stream->add_transformation(map_wire_func_t(std::move(f)), term_->backtrace());
        break;
      case element_mode_t::FILTER_ELEMENTS:
        stream->add_transformation(filter_wire_func_t(wire_func_t(std::move(f)), std::nullopt), term_->backtrace());
        break;
      case element_mode_t::MAP_SKIPPING_MISSING:
        stream->add_transformation(concatmap_wire_func_t(std::move(f), 1), term_->backtrace());
        break;
    }
    return std::make_unique<val_t>(env, std::move(stream), term_->backtrace());
  }
  rfail_target(arg0.get(), exc_type_for_val(*arg0), "Cannot perform %s on a non-object non-sequence `%s`.",
               term_->name(), arg0->print().c_str());
  unreachable();
}

obj_or_seq_op_term_t::obj_or_seq_op_term_t(compile_scope_t *scope, const raw_term_t &term, element_mode_t mode,
                                           argspec_t argspec, std::set<std::string> accepted_ptypes)
    : grouped_seq_op_term_t(scope, term, argspec, optargspec_t({"_NO_RECURSE_"})),
      impl_(this, term, mode, std::move(accepted_ptypes)) {}

std::unique_ptr<val_t> obj_or_seq_op_term_t::eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t) const {
  return impl_.eval(scope, args, args->arg(scope, 0),
                    [&](const datum_t &object) { return eval_on_object(scope, args, object); });
}

}  // namespace ql

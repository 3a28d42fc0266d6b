/*
 * Compiles operator terms, checks their arguments and runs the operation behind them. Construction
 * compiles the positional and optional arguments against two specs; evaluation then settles the
 * argument list, expanding r.args if present, and wraps it in an object from which the operation
 * draws values. The first argument may be evaluated early to look for grouped data, in which case
 * its value is handed on or the operation is repeated per group. Argument lists are passed as
 * spans, so the storage behind them must outlive the evaluation that uses them.
 */
#include "query/op.hpp"

#include <algorithm>
#include <boost/container/flat_set.hpp>
#include <optional>
#include <utility>

#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/eval_scope.hpp"
#include "query/func_term.hpp"
#include "query/grouped.hpp"
#include "query/minidriver.hpp"
#include "query/optargs.hpp"
#include "query/ql2.pb.h"
#include "query/term_registry.hpp"
#include "query/val.hpp"
#include "query/var_types.hpp"

namespace ql {

// A negative minimum counts as zero and any negative maximum as no limit: with (2, -1) a count of
// 1 fails and 50 passes, with (1, 3) a count of 4 fails.
bool argspec_t::contains(size_t count) const {
  if (count < static_cast<size_t>(std::max<int32_t>(min_, 0))) {
    return false;
  }
  return max_ < 0 || count <= static_cast<size_t>(max_);
}

std::string argspec_t::print() const {
  if (min_ == max_) {
    return strprintf("%d argument%s", min_, min_ == 1 ? "" : "s");
  }
  if (max_ == -1) {
    return strprintf("%d or more arguments", min_);
  }
  return strprintf("between %d and %d arguments", min_, max_);
}

namespace {

// Whether the server accepts the name of a spec. The names are string literals of the terms' constructors: each one
// is looked up among the accepted names once per thread and found by its address afterwards.
bool is_accepted_literal(const char *name) {
  // Being per thread, the set needs no lock. It compares addresses, not text, so a name held in a
  // reused buffer must not be passed here: new text at a known address would be accepted
  // unchecked. Refused names are not stored.
  thread_local boost::container::flat_set<const char *> accepted;
  if (accepted.contains(name)) {
    return true;
  }
  if (!global_optargs_t::optarg_is_valid(name)) {
    return false;
  }
  accepted.insert(name);
  return true;
}

}  // namespace

optargspec_t::optargspec_t(std::initializer_list<const char *> names) {
  names_.reserve(names.size());
  for (const char *name : names) {
    if (contains(name)) {
      sanity_check_failed(__FILE__, __LINE__, "!contains(name)",
                          strprintf(" Duplicate optarg in optargspec_t: %s", name));
    }
    if (!is_accepted_literal(name)) {
      sanity_check_failed(__FILE__, __LINE__, "global_optargs_t::optarg_is_valid(name)",
                          strprintf(" Optarg `%s` not listed in `acceptable_keys`", name));
    }
    names_.emplace_back(name);
  }
}

// A name present in both lists is kept once here instead of failing as a duplicate, so a subclass
// may repeat a name that its base adds. The given names come first, then those of this spec not
// yet among them.
optargspec_t optargspec_t::with(std::initializer_list<const char *> names) const {
  optargspec_t ret(names);
  for (std::string_view name : names_) {
    if (!ret.contains(name))
      ret.names_.push_back(name);
  }
  return ret;
}

bool optargspec_t::contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::unique_ptr<val_t> faux_term_t::eval_impl(eval_scope_t *, eval_flags_t) const {
  return std::make_unique<val_t>(datum_, backtrace());
}

arg_terms_t::arg_terms_t(const raw_term_t &src, argspec_t argspec, argvec_t original_args)
    : bt_rcheckable_t(src.bt()), src_(src), argspec_(argspec), original_args_(std::move(original_args)) {
  for (size_t i = 0; i < src_.num_args(); ++i) {
    if (src_.arg_type(i) == Term::ARGS) {
      expands_ = true;
      return;
    }
  }
  rcheck_target(this, argspec_.contains(original_args_.size()), base_exc_t::QUERY_LOGIC, "Expected %s but found %zu.",
                argspec_.print().c_str(), original_args_.size());
}

arg_span_t arg_terms_t::evaluation_args(eval_scope_t *scope, eval_flags_t flags,
                                        std::optional<eval_argvec_t> *expanded) const {
  // Without r.args the count was checked when the term was compiled.
  if (!expands_)
    return original_args_;
  // The returned span points into the caller's optional, so the caller must keep that alive and
  // untouched for as long as it uses the arguments.
  const eval_argvec_t &args = expanded->emplace(expand_args(scope, flags));
  return arg_span_t(args.data(), args.size());
}

eval_argvec_t arg_terms_t::expand_args(eval_scope_t *scope, eval_flags_t flags) const {
  // The spec's extra flags reach only the r.args terms, which are evaluated here. Plain arguments
  // are passed on unevaluated and get their flags when the operation asks for them.
  const eval_flags_t args_flags = static_cast<eval_flags_t>(flags | argspec_.get_eval_flags());
  eval_argvec_t args;
  for (size_t i = 0; i < original_args_.size(); ++i) {
    const counted_t<const runtime_term_t> &term = original_args_[i];
    // The type comes from the source term and the compiled term from the argument vector, so both
    // must list the arguments in the same order.
    if (src_.arg_type(i) != Term::ARGS) {
      args.push_back(term);
      continue;
    }
    // The elements are plain data by now, so each placeholder takes over the determinism of the
    // whole r.args term.
    const deterministic_t deterministic = term->is_deterministic();
    const datum_t array = term->eval(scope, args_flags)->as_datum();
    try {
      array.check_type(datum_t::R_ARRAY);
      // With one plain argument and an r.args array of two elements the operation sees three
      // arguments; an empty array adds none. The count check below therefore runs on the expanded
      // list.
      for (size_t j = 0; j < array.arr_size(); ++j) {
        args.push_back(make_counted<faux_term_t>(backtrace(), array.get(j), deterministic));
      }
    } catch (const datum_exc_t &e) {
      // Rethrown with this term's back-trace id, so that the error points at a place in the query.
      throw exc_t(e, backtrace());
    }
  }
  rcheck_target(this, argspec_.contains(args.size()), base_exc_t::QUERY_LOGIC, "Expected %s but found %zu.",
                argspec_.print().c_str(), args.size());
  return args;
}

eval_args_t::eval_args_t(const op_term_t *op_term, arg_span_t terms, std::unique_ptr<val_t> arg0,
                         profile::sampler_t *sampler)
    : op_term_(op_term), terms_(terms), taken_(terms.size(), false), arg0_(std::move(arg0)), sampler_(sampler) {}

// A position already handed out fails here as well, so an operation must ask for an argument's
// determinism before it takes its value.
const counted_t<const runtime_term_t> &eval_args_t::term_at(size_t i) const {
  r_sanity_check(i < terms_.size());
  r_sanity_check(!taken_[i]);
  return terms_[i];
}

std::unique_ptr<val_t> eval_args_t::arg(eval_scope_t *scope, size_t i, eval_flags_t flags) {
  // The ready value was evaluated earlier, so the flags of this call have no effect on it. Moving
  // it out leaves a null pointer, and a second request for position 0 falls through to the check
  // in term_at.
  if (i == 0 && arg0_ != nullptr) {
    if (!taken_.empty()) {
      taken_[0] = true;
    }
    return std::move(arg0_);
  }
  const counted_t<const runtime_term_t> &term = term_at(i);
  taken_[i] = true;
  return term->eval(scope, flags);
}

deterministic_t eval_args_t::arg_is_deterministic(size_t i) const { return term_at(i)->is_deterministic(); }

std::unique_ptr<val_t> eval_args_t::optarg(eval_scope_t *scope, std::string_view name) const {
  std::unique_ptr<val_t> own = op_term_->optarg(scope, name);
  if (own != nullptr) {
    return own;
  }
  return scope->env->get_global_optarg(name);
}

void eval_args_t::end_sample() {
  if (sampler_ != nullptr) {
    sampler_->end_sample();
  }
}

namespace {

argvec_t compile_args(compile_scope_t *scope, const raw_term_t &term) {
  argvec_t args;
  args.reserve(term.num_args());
  for (size_t i = 0; i < term.num_args(); ++i) {
    args.push_back(compile_term_tree(scope, term.arg(i)));
  }
  return args;
}

}  // namespace

op_term_t::op_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, optargspec_t optargspec)
    : op_term_t(scope, term, compile_args(scope, term), argspec, std::move(optargspec)) {}

op_term_t::op_term_t(compile_scope_t *scope, const raw_term_t &term, argvec_t args, argspec_t argspec,
                     optargspec_t optargspec)
    : term_t(term) {
  arguments_.emplace(term, argspec, std::move(args));
  // Both errors carry the back-trace id of the optional argument rather than the operator term, so
  // the client sees which one is at fault.
  term.each_optarg([&](const raw_term_t &optarg, const std::string &name) {
    if (!optargspec.contains(name)) {
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("Unrecognized optional argument `%s`.", name.c_str()), optarg.bt());
    }
    counted_t<const term_t> compiled = compile_term_tree(scope, optarg);
    if (!optargs_.emplace(name, std::move(compiled)).second) {
      raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
                strprintf("Duplicate optional argument: %s", name.c_str()), optarg.bt());
    }
  });
}

// Both members are emptied in the body because their own destructors would run after it, outside
// the call that provides the stack for the recursive release.
op_term_t::~op_term_t() {
  // The arguments may hold trees as deep as the query.
  release_with_enough_stack(
      [this]() {
        optargs_.clear();
        arguments_.reset();
      },
      compile_stack_margin);
}

// The term is as deterministic as its least deterministic argument, which relies on the enum's
// values rising with determinism. A term without arguments stays at always.
deterministic_t op_term_t::is_deterministic() const {
  deterministic_t least = deterministic_t::always;
  for (const counted_t<const runtime_term_t> &arg : arguments_->get_original_args()) {
    least = std::min(least, arg->is_deterministic());
  }
  for (const auto &pair : optargs_) {
    least = std::min(least, pair.second->is_deterministic());
  }
  return least;
}

void op_term_t::collect_captured_vars(var_captures_t *captures) const {
  for (const counted_t<const runtime_term_t> &arg : arguments_->get_original_args()) {
    // The compiled arguments are all terms of the query; only evaluation makes faux terms.
    static_cast<const term_t *>(arg.get())->collect_captured_vars(captures);
  }
  for (const auto &pair : optargs_) {
    pair.second->collect_captured_vars(captures);
  }
}

std::unique_ptr<val_t> op_term_t::optarg(eval_scope_t *scope, std::string_view name) const {
  const auto it = optargs_.find(name);
  return it == optargs_.end() ? nullptr : it->second->eval(scope, NO_FLAGS);
}

counted_t<const term_t> op_term_t::optarg_term(std::string_view name) const {
  auto it = optargs_.find(name);
  return it == optargs_.end() ? counted_t<const term_t>() : it->second;
}

counted_t<const func_term_t> op_term_t::optarg_as_func(compile_scope_t *scope, const std::string &name) const {
  const std::optional<raw_term_t> source = get_src().optarg(name);
  if (!source) {
    return counted_t<const func_term_t>();
  }
  // The builder takes the optional argument's own back-trace id, so errors in the generated
  // function node point at that argument.
  term_builder_t r(source->bt());
  const built_term_t func = r.fun(r.new_ref(*source));
  return make_counted<const func_term_t>(scope, func.root_term());
}

// Opens the sampler, evaluates the first argument if grouping matters, then runs the operation
// once or per group. One sampler serves all the groups.
std::unique_ptr<val_t> op_term_t::eval_impl(eval_scope_t *scope, eval_flags_t flags) const {
  std::optional<eval_argvec_t> expanded;
  const arg_span_t args = arguments_->evaluation_args(scope, flags, &expanded);
  std::optional<profile::sampler_t> sampler;
  if (const char *description = argument_sampler()) {
    sampler.emplace(description, scope->env->trace);
  }
  profile::sampler_t *const samples = sampler.has_value() ? &*sampler : nullptr;
  if (!maps_over_groups()) {
    eval_args_t eval_args(this, args, nullptr, samples);
    return eval_impl(scope, &eval_args, flags);
  }
  counted_t<grouped_data_t> groups;
  std::unique_ptr<val_t> arg0;
  if (!args.empty()) {
    arg0 = args[0]->eval(scope, flags);
    groups =
        is_per_group_seq_op() ? arg0->maybe_as_grouped_data() : arg0->maybe_as_promiscuous_grouped_data(scope->env);
  }
  if (!groups.has()) {
    // The value goes along with the terms, so the first argument is not evaluated a second time.
    eval_args_t eval_args(this, args, std::move(arg0), samples);
    return eval_impl(scope, &eval_args, flags);
  }
  arg0.reset();
  counted_t<grouped_data_t> out = make_counted<grouped_data_t>();
  for (const auto &group : groups->m) {
    // Each group gets a fresh argument object, since positions can be taken once only. The other
    // arguments are thus evaluated again for each group, r.args arrays included, while position 0
    // yields the group's own value.
    std::optional<eval_argvec_t> group_expanded;
    eval_args_t eval_args(this, arguments_->evaluation_args(scope, flags, &group_expanded),
                          std::make_unique<val_t>(group.second, backtrace()), samples);
    out->m[group.first] = eval_impl(scope, &eval_args, flags)->as_datum();
  }
  return std::make_unique<val_t>(out, backtrace());
}

bounded_op_term_t::bounded_op_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec,
                                     optargspec_t optargspec)
    : op_term_t(scope, term, argspec, optargspec.with({"left_bound", "right_bound"})) {}

bool bounded_op_term_t::left_bound_is_open(eval_scope_t *scope, const eval_args_t *args) const {
  return bound_is_open(scope, args, "left_bound", false);
}

bool bounded_op_term_t::right_bound_is_open(eval_scope_t *scope, const eval_args_t *args) const {
  return bound_is_open(scope, args, "right_bound", true);
}

// The lookup goes through the evaluation's arguments, so a bound set on the term wins over a
// global one, and the default applies when neither exists. Text other than the two accepted words
// raises an error naming the argument.
bool bounded_op_term_t::bound_is_open(eval_scope_t *scope, const eval_args_t *args, const char *name,
                                      bool default_open) const {
  const std::unique_ptr<val_t> bound = args->optarg(scope, name);
  if (bound == nullptr) {
    return default_open;
  }
  const datum_string_t text = bound->as_str();
  if (text == "open") {
    return true;
  }
  if (text == "closed") {
    return false;
  }
  throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
            strprintf("Expected `open` or `closed` for optarg `%s` (got `%s`).", name, bound->print().c_str()));
}

}  // namespace ql

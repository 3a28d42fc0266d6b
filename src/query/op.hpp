#pragma once
// Operator terms: terms with positional arguments, whose number is checked against the term's argument spec, and
// named optional arguments, whose names are checked against its optional-argument spec, both when the query is
// compiled (or, when an argument is r.args, whose array becomes several arguments, when it is evaluated). The
// operation itself asks for its arguments one by one, each evaluated at most once; over grouped data it runs once
// per group.

#include <stdint.h>

#include <boost/container/small_vector.hpp>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/bt_rcheckable.hpp"
#include "query/compile_scope.hpp"
#include "query/deterministic.hpp"
#include "query/eval_flags.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"

namespace profile {
class sampler_t;
}

namespace ql {

class func_term_t;
class op_term_t;

// How many positional arguments a term takes, and the flags added to those its r.args arguments are evaluated with.
class argspec_t {
 public:
  explicit argspec_t(int32_t n) : min_(n), max_(n), eval_flags_(NO_FLAGS) {}
  // A max of -1 is no upper limit.
  argspec_t(int32_t min, int32_t max) : min_(min), max_(max), eval_flags_(NO_FLAGS) {}
  argspec_t(int32_t min, int32_t max, eval_flags_t eval_flags) : min_(min), max_(max), eval_flags_(eval_flags) {}

  bool contains(size_t count) const;
  // "1 argument", "2 or more arguments", "between 1 and 3 arguments".
  std::string print() const;
  eval_flags_t get_eval_flags() const { return eval_flags_; }

 private:
  int32_t min_;
  int32_t max_;
  eval_flags_t eval_flags_;
};

// The optional arguments a term accepts. The names are the program's own: one given twice, or one that the server
// does not accept at all, is a sanity failure.
class optargspec_t {
 public:
  explicit optargspec_t(std::initializer_list<const char *> names);
  // These names and this spec's.
  optargspec_t with(std::initializer_list<const char *> names) const;

  bool contains(std::string_view name) const;

 private:
  // The names are string literals of the terms' constructors: a term compiled per query builds its spec without
  // allocating (in place for the few names of most terms), and finds a name among the few by comparing.
  boost::container::small_vector<std::string_view, 8> names_;
};

typedef std::vector<counted_t<const runtime_term_t>> argvec_t;
// The arguments of one evaluation that expands r.args, in place for the few that most terms take.
using eval_argvec_t = boost::container::small_vector<counted_t<const runtime_term_t>, 4>;
// The arguments one evaluation hands out: the compiled ones, or an expansion of them.
using arg_span_t = std::span<const counted_t<const runtime_term_t>>;

// A placeholder for one element of an r.args array: the element as a datum, at the operator term's position.
class faux_term_t : public runtime_term_t {
 public:
  faux_term_t(backtrace_id_t bt, datum_t datum, deterministic_t deterministic)
      : runtime_term_t(bt), datum_(std::move(datum)), deterministic_(deterministic) {}

  deterministic_t is_deterministic() const override { return deterministic_; }
  const char *name() const override { return "<EXPANDED FROM r.args>"; }

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const override;

  datum_t datum_;
  deterministic_t deterministic_;
};

// The compiled positional arguments of an operator term, at the term's position.
class arg_terms_t : public bt_rcheckable_t {
 public:
  // Checks the count unless an argument is r.args.
  arg_terms_t(const raw_term_t &src, argspec_t argspec, argvec_t original_args);

  // The arguments of one evaluation: the compiled ones themselves; where an argument is r.args, an expansion made in
  // `expanded`, every r.args argument evaluated and replaced by one placeholder per element, the count then checked.
  arg_span_t evaluation_args(eval_scope_t *scope, eval_flags_t flags, std::optional<eval_argvec_t> *expanded) const;

  const argvec_t &get_original_args() const { return original_args_; }

 private:
  eval_argvec_t expand_args(eval_scope_t *scope, eval_flags_t flags) const;

  raw_term_t src_;
  argspec_t argspec_;
  argvec_t original_args_;
  // Whether an argument is r.args; the source's arguments are looked at again only then.
  bool expands_ = false;
};

// The arguments of one evaluation of an operator term, handed out as the operation asks for them.
class eval_args_t {
 public:
  // Over the arguments, which outlive it; `arg0`, when set, is the first argument already evaluated; `sampler`, when
  // set, is the term's argument sampler.
  eval_args_t(const op_term_t *op_term, arg_span_t terms, std::unique_ptr<val_t> arg0 = nullptr,
              profile::sampler_t *sampler = nullptr);

  size_t num_args() const { return terms_.size(); }
  // Argument i evaluated in the scope; each position once.
  std::unique_ptr<val_t> arg(eval_scope_t *scope, size_t i, eval_flags_t flags = NO_FLAGS);
  deterministic_t arg_is_deterministic(size_t i) const;
  // The term's own optional argument, else the query's global one of that name, else null.
  std::unique_ptr<val_t> optarg(eval_scope_t *scope, std::string_view name) const;
  // Ends the current sample of the term's argument sampler (op_term_t::argument_sampler); nothing without one.
  void end_sample();

 private:
  const counted_t<const runtime_term_t> &term_at(size_t i) const;

  const op_term_t *op_term_;
  arg_span_t terms_;
  // The positions handed out already.
  boost::container::small_vector<bool, 8> taken_;
  std::unique_ptr<val_t> arg0_;
  profile::sampler_t *sampler_;
};

class op_term_t : public term_t {
 public:
  ~op_term_t() override;

  deterministic_t is_deterministic() const override;
  void collect_captured_vars(var_captures_t *captures) const override;
  bool is_simple_selector() const override { return false; }
  const argvec_t &argument_terms() const override { return arguments_->get_original_args(); }

  // The term's own optional argument of that name evaluated in the scope with no flags, or null.
  std::unique_ptr<val_t> optarg(eval_scope_t *scope, std::string_view name) const;

 protected:
  // Compiles the arguments and optional arguments, checking their count and names.
  op_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, optargspec_t optargspec);
  // The same with the arguments already compiled.
  op_term_t(compile_scope_t *scope, const raw_term_t &term, argvec_t args, argspec_t argspec, optargspec_t optargspec);

  // The operation.
  virtual std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_args_t *args, eval_flags_t flags) const = 0;
  // Whether a first argument that is grouped data makes the operation run once per group.
  virtual bool maps_over_groups() const { return true; }
  // Whether only grouped data counts as grouped, not a grouped stream.
  virtual bool is_per_group_seq_op() const { return false; }
  // The description of a profile sampler that times the term's arguments one sample each, or null for none. It
  // opens before the first argument is evaluated to look for grouped data, so that the first argument is a sample
  // like the others; the operation ends a sample after each argument (eval_args_t::end_sample).
  virtual const char *argument_sampler() const { return nullptr; }

  // The compiled optional argument of that name, or an empty handle.
  counted_t<const term_t> optarg_term(std::string_view name) const;
  // The optional argument as the body of a function of no parameters, compiled in the scope, so that it is
  // evaluated only when called; null when the term has none of that name.
  counted_t<const func_term_t> optarg_as_func(compile_scope_t *scope, const std::string &name) const;

 private:
  std::unique_ptr<val_t> eval_impl(eval_scope_t *scope, eval_flags_t flags) const final;

  std::optional<arg_terms_t> arguments_;
  // Found by a view of the name, which the operations give as a literal.
  std::map<std::string, counted_t<const term_t>, std::less<>> optargs_;
};

// An operator term over a sequence that also works per group: grouped data runs it once per group, while a grouped
// stream reaches it unchanged, so that what it adds to the stream applies within each group.
class grouped_seq_op_term_t : public op_term_t {
 protected:
  using op_term_t::op_term_t;

  bool is_per_group_seq_op() const override { return true; }
};

// An operator term with a left and a right bound, each "open" or "closed", given as the optional arguments
// "left_bound" (closed by default) and "right_bound" (open by default) or as global ones.
class bounded_op_term_t : public op_term_t {
 protected:
  bounded_op_term_t(compile_scope_t *scope, const raw_term_t &term, argspec_t argspec, optargspec_t optargspec);

  bool left_bound_is_open(eval_scope_t *scope, const eval_args_t *args) const;
  bool right_bound_is_open(eval_scope_t *scope, const eval_args_t *args) const;

 private:
  bool bound_is_open(eval_scope_t *scope, const eval_args_t *args, const char *name, bool default_open) const;
};

}  // namespace ql

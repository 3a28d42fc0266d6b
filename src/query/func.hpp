#pragma once
// Functions of the query language as values: immutable, counted atomically (shared with shards and between
// threads), and tagged with their position in the query, which the errors they raise carry. Two kinds implement
// them: functions written in the query language (a client's FUNC term, a stored or received function, or one the
// server builds for itself) and JavaScript functions. Here also the protocol by which a function filters rows.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/bt_rcheckable.hpp"
#include "query/deterministic.hpp"
#include "query/eval_flags.hpp"
#include "query/term.hpp"
#include "query/var_types.hpp"

namespace ql {

class env_t;
class js_func_t;
class quql_func_t;
class term_storage_t;
class val_t;

// Tells the kinds of functions apart.
class func_visitor_t {
 public:
  virtual void on_quql_func(const quql_func_t *func) = 0;
  virtual void on_js_func(const js_func_t *func) = 0;
  virtual ~func_visitor_t() {}
};

class func_t : public slow_atomic_countable_t<func_t>, public bt_rcheckable_t {
 public:
  virtual ~func_t() {}

  // Calls the function with the datums as its arguments, in order; whatever the function raises propagates, datum
  // errors given the function's position.
  virtual std::unique_ptr<val_t> call(env_t *env, const std::vector<datum_t> &args, eval_flags_t flags) const = 0;
  std::unique_ptr<val_t> call(env_t *env, eval_flags_t flags = NO_FLAGS) const;
  std::unique_ptr<val_t> call(env_t *env, datum_t arg, eval_flags_t flags = NO_FLAGS) const;
  std::unique_ptr<val_t> call(env_t *env, datum_t arg1, datum_t arg2, eval_flags_t flags = NO_FLAGS) const;

  // The number of parameters, or none when any number of arguments is taken as it comes.
  virtual std::optional<size_t> arity() const = 0;
  virtual deterministic_t is_deterministic() const = 0;
  // The debugging text and the JavaScript text of the function.
  virtual std::string print_source() const = 0;
  virtual std::string print_as_js() const = 0;
  virtual void visit(func_visitor_t *visitor) const = 0;
  // Whether the function only picks fields out of its argument.
  virtual bool is_simple_selector() const { return false; }
  // Whether the row passes the function as a filter; errors propagate.
  virtual bool filter_test(env_t *env, datum_t row) const = 0;

  // A logic error "Could not prove function deterministic.  <extra>" unless the function is always deterministic.
  void require_deterministic(const std::string &extra) const;

  // filter_test, except that a row that lacks what the function reads (a NON_EXISTENCE error) does not pass, or,
  // with a default function, passes as the default's value says; an empty ERROR in the default raises the missing
  // row's error again.
  bool call_as_filter(env_t *env, datum_t row, const counted_t<const func_t> &default_func) const;

 protected:
  explicit func_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}
};

// A function of the query language: its parameters, the compiled body, and the values of the variables of
// enclosing functions that the body uses. A function read from another server or from disk also owns the terms its
// body was compiled from.
class quql_func_t : public func_t {
 public:
  quql_func_t(backtrace_id_t bt, var_scope_t captured_scope, std::vector<var_id_t> arg_names,
              counted_t<const term_t> body);
  quql_func_t(std::unique_ptr<term_storage_t> term_storage, backtrace_id_t bt, var_scope_t captured_scope,
              std::vector<var_id_t> arg_names, counted_t<const term_t> body);
  ~quql_func_t() override;

  using func_t::call;
  // A function with no parameters takes any number of arguments and ignores them; any other must be given exactly
  // as many as it has parameters.
  std::unique_ptr<val_t> call(env_t *env, const std::vector<datum_t> &args, eval_flags_t flags) const override;
  std::optional<size_t> arity() const override { return arg_names_.size(); }
  deterministic_t is_deterministic() const override { return body_->is_deterministic(); }
  std::string print_source() const override;
  // "non-printable function (captured scope not empty)" when the function captured variables.
  std::string print_as_js() const override;
  void visit(func_visitor_t *visitor) const override { visitor->on_quql_func(this); }
  bool is_simple_selector() const override { return body_->is_simple_selector(); }
  // The truth of the function's value, except that an object made by a body that is a literal object is matched
  // against the row as a pattern.
  bool filter_test(env_t *env, datum_t row) const override;

  const var_scope_t &get_captured_scope() const { return captured_scope_; }
  const std::vector<var_id_t> &get_arg_names() const { return arg_names_; }
  const counted_t<const term_t> &get_body() const { return body_; }

 private:
  // The body's value in the scope (the captured one, with the call's arguments if the function has parameters).
  std::unique_ptr<val_t> eval_body(env_t *env, var_scope_t scope, eval_flags_t flags) const;

  var_scope_t captured_scope_;
  std::vector<var_id_t> arg_names_;
  // Declared before the body, so destroyed after it.
  std::unique_ptr<term_storage_t> term_storage_;
  counted_t<const term_t> body_;
};

// Whether the row matches the pattern: every field of the pattern present in the row and equal to it, objects
// compared field by field in turn; a LITERAL pattern must equal the row as a whole. A field the row lacks is a
// NON_EXISTENCE error raised through `parent`.
bool match_object_pattern(const datum_t &pattern, const datum_t &row, const bt_rcheckable_t *parent);

}  // namespace ql

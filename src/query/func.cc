/*
 * Calls functions, filters rows with them and prints them. The short call overloads pack their
 * arguments into a vector and go to the virtual one, which for a query-language function checks
 * the count, adds the arguments to the captured scope and evaluates the body. Filtering goes from
 * call_as_filter, which deals with missing values, through filter_test to either a pattern match
 * or the truth of the result. Datum errors are turned into errors with a query position on the way
 * out.
 */
#include "query/func.hpp"

#include <exception>
#include <utility>

#include "datum/pseudo_literal.hpp"
#include "query/eval_scope.hpp"
#include "query/pprint/js_pprint.hpp"
#include "query/pprint/pprint.hpp"
#include "query/ql2.pb.h"
#include "query/term_storage.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

// Functions are described to users at this width.
constexpr size_t print_width = 80;

std::string print_arg_names(const std::vector<var_id_t> &arg_names) {
  std::string ret;
  for (size_t i = 0; i < arg_names.size(); ++i) {
    if (i != 0) {
      ret += ", ";
    }
    ret += pprint::var_name(arg_names[i]);
  }
  return ret;
}

std::string print_body_as_js(const term_t &body) {
  return pprint::pretty_print(print_width, pprint::pretty_print_as_js(body.get_src()));
}

}  // namespace

std::unique_ptr<val_t> func_t::call(env_t *env, eval_flags_t flags) const {
  return call(env, std::vector<datum_t>(), flags);
}

std::unique_ptr<val_t> func_t::call(env_t *env, datum_t arg, eval_flags_t flags) const {
  std::vector<datum_t> args;
  args.push_back(std::move(arg));
  return call(env, args, flags);
}

std::unique_ptr<val_t> func_t::call(env_t *env, datum_t arg1, datum_t arg2, eval_flags_t flags) const {
  std::vector<datum_t> args;
  args.push_back(std::move(arg1));
  args.push_back(std::move(arg2));
  return call(env, args, flags);
}

void func_t::require_deterministic(const std::string &extra) const {
  rcheck_target(this, is_deterministic() == deterministic_t::always, base_exc_t::QUERY_LOGIC,
                "Could not prove function deterministic.  %s", extra.c_str());
}

bool func_t::call_as_filter(env_t *env, datum_t row, const counted_t<const func_t> &default_func) const {
  try {
    return filter_test(env, std::move(row));
  } catch (const base_exc_t &e) {
    // Only a missing value is open to the default; any other error goes on to the caller even when
    // a default is given.
    if (e.get_type() != base_exc_t::NON_EXISTENCE) {
      throw;
    }
    if (!default_func.has()) {
      return false;
    }
    // Saved because a bare throw inside the inner handler would raise the default's error, not
    // this one.
    const std::exception_ptr missing = std::current_exception();
    try {
      return default_func->call(env)->as_bool();
    } catch (const base_exc_t &default_error) {
      if (default_error.get_type() == base_exc_t::USER_NO_MESSAGE) {
        std::rethrow_exception(missing);
      }
      throw;
    }
  }
}

// Only the pattern's fields are visited, so extra fields in the row don't matter: {a: {b: 1}}
// matches {a: {b: 1, c: 2}}, and an empty pattern matches every object. The walk stops at the
// first field that decides: a mismatch met before a missing field gives false, a missing field met
// first raises.
bool match_object_pattern(const datum_t &pattern, const datum_t &row, const bt_rcheckable_t *parent) {
  try {
    if (pattern.is_ptype(pseudo::literal_string)) {
      return pattern.get_field(pseudo::value_key) == row;
    }
    for (size_t i = 0; i < pattern.obj_size(); ++i) {
      const auto field = pattern.get_pair(i);
      // NOTHROW gives an empty datum for an absent field, so that the error is raised below,
      // through parent and with this message.
      const datum_t value = row.get_field(field.first, NOTHROW);
      rcheck_target(parent, value.has(), base_exc_t::NON_EXISTENCE, "No attribute `%s` in object.",
                    field.first.to_std().c_str());
      // Recursion needs objects on both sides; an object facing a number falls through to the
      // plain comparison and fails it.
      if (field.second.get_type() == datum_t::R_OBJECT && value.get_type() == datum_t::R_OBJECT) {
        if (!match_object_pattern(field.second, value, parent)) {
          return false;
        }
      } else if (field.second != value) {
        return false;
      }
    }
    return true;
  } catch (const datum_exc_t &e) {
    throw exc_t(e, parent->backtrace());
  }
}

quql_func_t::quql_func_t(backtrace_id_t bt, var_scope_t captured_scope, std::vector<var_id_t> arg_names,
                         counted_t<const term_t> body)
    : quql_func_t(nullptr, bt, std::move(captured_scope), std::move(arg_names), std::move(body)) {}

quql_func_t::quql_func_t(std::unique_ptr<term_storage_t> term_storage, backtrace_id_t bt,
                         var_scope_t captured_scope, std::vector<var_id_t> arg_names, counted_t<const term_t> body)
    : func_t(bt),
      captured_scope_(std::move(captured_scope)),
      arg_names_(std::move(arg_names)),
      term_storage_(std::move(term_storage)),
      body_(std::move(body)) {
  guarantee(body_.has());
}

// Defined here rather than in the header, which only declares term_storage_t: unique_ptr needs the
// complete type to delete it.
quql_func_t::~quql_func_t() {}

std::unique_ptr<val_t> quql_func_t::eval_body(env_t *env, var_scope_t scope, eval_flags_t flags) const {
  try {
    eval_scope_t eval_scope(env, std::move(scope));
    return body_->eval(&eval_scope, flags);
  } catch (const datum_exc_t &e) {
    throw exc_t(e, backtrace());
  }
}

std::unique_ptr<val_t> quql_func_t::call(env_t *env, const std::vector<datum_t> &args, eval_flags_t flags) const {
  // The expected count is the caller's: a function of two parameters called with one datum reports
  // "Expected function with 1 argument but found function with 2 arguments."
  if (!arg_names_.empty() && arg_names_.size() != args.size()) {
    rfail_target(this, base_exc_t::QUERY_LOGIC,
                 "Expected function with %zu argument%s but found function with %zu argument%s.", args.size(),
                 args.size() == 1 ? "" : "s", arg_names_.size(), arg_names_.size() == 1 ? "" : "s");
  }
  return eval_body(env, arg_names_.empty() ? captured_scope_ : captured_scope_.with_func_arg_list(arg_names_, args),
                   flags);
}

std::string quql_func_t::print_source() const {
  return "function (captures = " + captured_scope_.print() + ") (args = [" + print_arg_names(arg_names_) + "]) " +
         print_body_as_js(*body_);
}

std::string quql_func_t::print_as_js() const {
  // The body would refer to captured variables whose values the printed text does not give.
  if (captured_scope_.size() != 0) {
    return "non-printable function (captured scope not empty)";
  }
  return "function(" + print_arg_names(arg_names_) + ") { return " + print_body_as_js(*body_) + "; }";
}

bool quql_func_t::filter_test(env_t *env, datum_t row) const {
  // A function of no arguments (a pattern, a constant) takes no list of them: the test makes none per row.
  const datum_t d =
      (arg_names_.empty() ? eval_body(env, captured_scope_, NO_FLAGS) : call(env, row, NO_FLAGS))->as_datum();
  // The form of the body decides, not just its value: an object that the body gets some other way,
  // such as by reading a field of the row, is taken for its truth and not as a pattern.
  const Term::TermType body_type = body_->get_src().type();
  if (d.get_type() == datum_t::R_OBJECT && (body_type == Term::MAKE_OBJ || body_type == Term::DATUM)) {
    return match_object_pattern(d, row, this);
  }
  return d.as_bool();
}

}  // namespace ql

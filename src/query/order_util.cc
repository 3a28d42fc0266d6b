/*
 * Builds the direction and key function of each ordering argument, then compares rows by calling
 * those functions. The builders differ in where the evaluated values come from, but all end in
 * comparison_from_term, which does the checking. No keys are stored: lt_cmp_t computes them
 * through sort_key at every comparison, so costly key functions make costly sorts.
 */
#include "query/order_util.hpp"

#include <memory>

#include "datum/error.hpp"
#include "datum/profile.hpp"
#include "query/func.hpp"
#include "query/op.hpp"
#include "query/ql2.pb.h"
#include "query/val.hpp"

namespace ql {

namespace {

// An r.args term stands for a whole list of arguments, while the builders below pair one term with
// one value by index.
void check_not_args(const rcheckable_t *target, const raw_term_t &term) {
  rcheck_target(target, term.type() != Term::ARGS, base_exc_t::QUERY_LOGIC,
                "r.args is not supported in an order_by or union command yet.");
}

// The key of the row, or the empty datum when the function finds it missing.
datum_t sort_key(env_t *env, const func_t &f, const datum_t &row) {
  try {
    return f.call(env, row, NO_FLAGS)->as_datum();
  } catch (const base_exc_t &e) {
    // Only a missing value becomes an empty key; any other error in the key function ends the
    // comparison and reaches the caller.
    if (e.get_type() == base_exc_t::NON_EXISTENCE) {
      return datum_t();
    }
    throw;
  }
}

}  // namespace

comparison_t comparison_from_term(const rcheckable_t *target, const raw_term_t &term, const val_t &value) {
  check_not_args(target, term);
  counted_t<const func_t> f = value.as_func(function_shortcut_t::GET_FIELD_SHORTCUT);
  // Keys are computed anew for each comparison, so a function with varying results could place the
  // same two rows both ways.
  rcheck_target(target, f->is_deterministic() != deterministic_t::no, base_exc_t::QUERY_LOGIC,
                "Sorting by a non-deterministic function is not supported.");
  // Anything but a `desc` term sorts ascending, a bare field name or function included.
  return comparison_t(term.type() == Term::DESC ? sort_direction_t::DESC : sort_direction_t::ASC, std::move(f));
}

std::vector<comparison_t> comparisons_from_order_by(const rcheckable_t *target, eval_args_t *args, eval_scope_t *scope,
                                                    const raw_term_t &order_by_term) {
  // Argument 0 is the sequence; the loop starts after it, and checks the others as it converts
  // them.
  check_not_args(target, order_by_term.arg(0));
  std::vector<comparison_t> comparisons;
  for (size_t i = 1; i < order_by_term.num_args(); ++i) {
    const std::unique_ptr<val_t> value = args->arg(scope, i);
    comparisons.push_back(comparison_from_term(target, order_by_term.arg(i), *value));
  }
  return comparisons;
}

std::vector<comparison_t> comparisons_from_term_args(const rcheckable_t *target, const raw_term_t &term,
                                                     std::vector<std::unique_ptr<val_t>> &&values) {
  guarantee(values.size() == term.num_args());
  std::vector<comparison_t> comparisons;
  for (size_t i = 0; i < term.num_args(); ++i) {
    const std::unique_ptr<val_t> value = std::move(values[i]);
    comparisons.push_back(comparison_from_term(target, term.arg(i), *value));
  }
  return comparisons;
}

std::vector<comparison_t> comparisons_from_single_term(const rcheckable_t *target, const raw_term_t &term,
                                                       std::unique_ptr<val_t> &&value) {
  std::vector<comparison_t> comparisons;
  comparisons.push_back(comparison_from_term(target, term, *value));
  return comparisons;
}

bool lt_cmp_t::operator()(env_t *env, profile::sampler_t *sampler, const datum_t &l, const datum_t &r) const {
  if (sampler != nullptr) {
    sampler->end_sample();
  }
  for (const comparison_t &comparison : comparisons_) {
    const bool ascending = comparison.first == sort_direction_t::ASC;
    const datum_t l_key = sort_key(env, *comparison.second, l);
    const datum_t r_key = sort_key(env, *comparison.second, r);
    if (!l_key.has() && !r_key.has()) {
      continue;
    }
    // A missing key counts as the lowest: between {a: 1} and {}, ordering by `a` puts {} first
    // ascending and last descending.
    if (!l_key.has()) {
      return ascending;
    }
    if (!r_key.has()) {
      return !ascending;
    }
    const int cmp = l_key.cmp(r_key);
    if (cmp != 0) {
      return ascending ? cmp < 0 : cmp > 0;
    }
  }
  // Rows equal in all keys are not less either way round, as a strict ordering requires.
  return false;
}

}  // namespace ql

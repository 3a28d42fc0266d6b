#pragma once
// The sequence terms that work row by row or reduce a sequence: MAP, FILTER and CONCAT_MAP append a transformation
// to their sequence's stream; COUNT, SUM, AVG, MIN, MAX, REDUCE and FOLD run a terminal on it (or fold it here).
// All of them work within each group of grouped data or of a grouped stream. A changefeed accepts a stream only
// when each of its transformations can be worked out on one changed row, which the checks here decide.

#include "base/containers/counted.hpp"
#include "query/bt_rcheckable.hpp"
#include "query/changefeed_keyspec.hpp"
#include "query/compile_scope.hpp"
#include "query/raw_term.hpp"
#include "query/term.hpp"
#include "query/transform_spec.hpp"

namespace ql {

// Transformations.
counted_t<const term_t> make_map_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_filter_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_concatmap_term(compile_scope_t *scope, const raw_term_t &term);

// Aggregations.
counted_t<const term_t> make_count_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_sum_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_avg_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_min_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_max_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_reduce_term(compile_scope_t *scope, const raw_term_t &term);
counted_t<const term_t> make_fold_term(compile_scope_t *scope, const raw_term_t &term);

class env_t;

// Refuses a transformation after which a changefeed cannot follow its rows: a grouping, a distinct, a zip, a
// concat-map that may make many rows of one, and a function that is not deterministic (that error points at the
// function, the others at the term that made the check).
class rcheck_transform_visitor_t : public bt_rcheckable_t {
 public:
  explicit rcheck_transform_visitor_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}

  void operator()(const map_wire_func_t &map) const;
  void operator()(const group_wire_func_t &) const;
  void operator()(const filter_wire_func_t &filter) const;
  void operator()(const concatmap_wire_func_t &concatmap) const;
  void operator()(const distinct_wire_func_t &) const;
  void operator()(const zip_wire_func_t &) const;
};

// Checks what a changefeed subscribes to: every transformation of a range, and a limit no greater than the query's
// array size limit.
class rcheck_spec_visitor_t : public bt_rcheckable_t {
 public:
  rcheck_spec_visitor_t(env_t *env, backtrace_id_t bt) : bt_rcheckable_t(bt), env_(env) {}

  void operator()(const changefeed::keyspec_t::range_t &range) const;
  void operator()(const changefeed::keyspec_t::empty_t &) const {}
  void operator()(const changefeed::keyspec_t::limit_t &limit) const;
  void operator()(const changefeed::keyspec_t::point_t &) const {}

 private:
  env_t *env_;
};

}  // namespace ql

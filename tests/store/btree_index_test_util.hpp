#pragma once
// Index functions for the tests of index keys and index maintenance, built from the terms this server evaluates:
// the row itself, and the row itself or a failure for a row that is null or false.

#include <string>

#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "store/btree_sindex_description.hpp"

namespace index_test {

inline ql::wire_func_t identity_func() {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  return ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1)).root_term()));
}

// row => row ? row : error(message)
inline ql::wire_func_t truthy_or_fail_func(const std::string &message) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  const ql::built_term_t body(&r, Term::BRANCH, r.var(1), r.var(1), ql::built_term_t(&r, Term::ERROR, message));
  return ql::wire_func_t(ql::compile_builtin_func(r.fun(1, body).root_term()));
}

inline sindex_description_t description(ql::wire_func_t func, sindex_multi_bool_t multi = sindex_multi_bool_t::SINGLE,
                                        sindex_geo_bool_t geo = sindex_geo_bool_t::REGULAR,
                                        quql_version_t version = quql_version_t::LATEST) {
  sindex_description_t d(std::move(func), multi, geo);
  d.original_quql_version = d.latest_compatible_quql_version = d.latest_checked_quql_version = version;
  return d;
}

}  // namespace index_test

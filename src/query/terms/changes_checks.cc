// The checks of the transformations and key specs that a changefeed is asked to follow.

#include <stdint.h>

#include <variant>

#include "base/errors.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/terms/seq.hpp"

namespace ql {

namespace {

// Decides whether a changefeed can follow a key spec, raising a query error if not. The spec
// visitor takes a range and sends each of its transformations to the transform visitor, which
// refuses some kinds outright and tests the functions of the others here for determinism. A limit
// spec is checked as a range first and then for its size.
void check_deterministic(const wire_func_t &f) {
  if (f.get_func()->is_deterministic() == deterministic_t::no) {
    raise_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__,
              "Cannot call `changes` after a non-deterministic function.", f.get_bt());
  }
}

}  // namespace

void rcheck_transform_visitor_t::operator()(const map_wire_func_t &map) const {
  check_deterministic(map.get_wire_func());
}

void rcheck_transform_visitor_t::operator()(const group_wire_func_t &) const {
  rfail_target(this, base_exc_t::QUERY_LOGIC, "Cannot call `changes` after `group`.");
}

void rcheck_transform_visitor_t::operator()(const filter_wire_func_t &filter) const {
  check_deterministic(filter.get_filter_func());
  // The default value is optional and is a function of its own, so it needs the same test as the
  // predicate.
  if (filter.get_default_filter_val()) {
    check_deterministic(*filter.get_default_filter_val());
  }
}

void rcheck_transform_visitor_t::operator()(const concatmap_wire_func_t &concatmap) const {
  const uint32_t hint = concatmap.result_hint();
  // Only the hints 0 and 1 are expected. 0 is refused with an error for the user, and 1 goes on to
  // the determinism test.
  if (hint > 1) {
    unreachable();
  }
  rcheck_target(this, hint == 1, base_exc_t::QUERY_LOGIC, "Cannot call `changes` after `concat_map`.");
  check_deterministic(concatmap.get_wire_func());
}

void rcheck_transform_visitor_t::operator()(const distinct_wire_func_t &) const {
  rfail_target(this, base_exc_t::QUERY_LOGIC, "Cannot call `changes` after `distinct`.");
}

void rcheck_transform_visitor_t::operator()(const zip_wire_func_t &) const {
  rfail_target(this, base_exc_t::QUERY_LOGIC, "Cannot call `changes` after `zip`.");
}

void rcheck_spec_visitor_t::operator()(const changefeed::keyspec_t::range_t &range) const {
  // One visitor serves all transformations of the range, and the first one refused ends the check.
  // A range without transformations passes.
  const rcheck_transform_visitor_t check(backtrace());
  for (const transform_spec_t &transform : range.transforms) {
    std::visit(check, transform.as_variant());
  }
}

void rcheck_spec_visitor_t::operator()(const changefeed::keyspec_t::limit_t &limit) const {
  (*this)(limit.range);
  // A limit equal to the array size limit is still accepted: with an array limit of 100,
  // `limit(100)` passes and `limit(101)` fails. The error is a RESOURCE_LIMIT one, unlike the
  // QUERY_LOGIC errors for transformations.
  const size_t array_limit = env_->limits.array_size_limit();
  rcheck_target(this, limit.limit <= array_limit, base_exc_t::RESOURCE_LIMIT,
                "Array size limit `%zu` exceeded.  (`.limit(X).changes()` is illegal if X is larger than the array "
                "size limit.)",
                array_limit);
}

}  // namespace ql

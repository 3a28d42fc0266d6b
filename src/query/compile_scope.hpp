#pragma once
// What a term being compiled may refer to: the variables visible at its place in the query and the depth of the
// implicit variable. A query's root term, its global optional arguments and the functions the server builds for
// itself are compiled with nothing visible.

#include <utility>

#include "query/var_types.hpp"

namespace ql {

struct compile_scope_t {
  compile_scope_t() = default;
  explicit compile_scope_t(var_visibility_t visibility_) : visibility(std::move(visibility_)) {}

  var_visibility_t visibility;
};

}  // namespace ql

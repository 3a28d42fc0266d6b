#pragma once
// Where a term is evaluated: the query's evaluation environment and the values of the variables in scope. A query's
// root term is evaluated with an empty scope.

#include <utility>

#include "query/var_types.hpp"

namespace ql {

class env_t;

struct eval_scope_t {
  eval_scope_t(env_t *env_, var_scope_t scope_) : env(env_), scope(std::move(scope_)) {}

  env_t *env;
  var_scope_t scope;
};

}  // namespace ql

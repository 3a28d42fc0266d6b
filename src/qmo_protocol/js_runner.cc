#include "qmo_protocol/js_runner.hpp"

#include "qmo_protocol/env.hpp"
#include "qmo_protocol/error.hpp"

namespace ql {

js_runner_t *connected_js_runner(env_t *env) {
  env->get_extproc_pool();
  // The evaluation environment does not hold a runner yet, and the worker processes that would run one are not
  // part of this server yet either: the query fails here, saying so.
  rfail_datum(base_exc_t::INTERNAL, "JavaScript cannot be run: this server has no JavaScript runner.");
}

}  // namespace ql

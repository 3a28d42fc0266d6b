// The limits of a query evaluated from its global optional arguments.
#include <memory>
#include <string>

#include "datum/configured_limits.hpp"
#include "query/env.hpp"
#include "query/optargs.hpp"
#include "query/val.hpp"

namespace ql {

configured_limits_t configured_limits_t::from_optargs(query_context_t *ctx, const signal_t *interruptor,
                                                      const global_optargs_t *optargs) {
  if (optargs == nullptr)
    return configured_limits_t();
  // Made once: a name this long would be allocated for every query's look-up.
  static const std::string changefeed_queue_size_name = "changefeed_queue_size";
  const bool has_changefeed_queue_size = optargs->contains(changefeed_queue_size_name);
  const bool has_array_limit = optargs->contains("array_limit");
  if (!has_changefeed_queue_size && !has_array_limit)
    return configured_limits_t();

  // The options are evaluated on nobody's behalf, with no options of their own.
  env_t env(ctx, return_empty_normal_batches_t::NO, interruptor,
            portable_env_t(global_optargs_t(), user_context_without_rights()), nullptr);
  size_t changefeed_queue_size = default_changefeed_queue_size;
  size_t array_size_limit = default_array_size_limit;
  if (has_changefeed_queue_size) {
    const int64_t value = optargs->get_optarg(&env, changefeed_queue_size_name)->as_int();
    changefeed_queue_size = check_limit_value("changefeed queue size", value);
  }
  if (has_array_limit) {
    const int64_t value = optargs->get_optarg(&env, "array_limit")->as_int();
    array_size_limit = check_limit_value("array size limit", value);
  }
  return configured_limits_t(changefeed_queue_size, array_size_limit);
}

}  // namespace ql

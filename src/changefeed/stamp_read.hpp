#pragma once
// The start read of a subscription: one changefeed stamp read through the table's query interface, with the query's
// user context and interruptor, and its answer of the kind the read asks for.

#include <variant>

#include "query/env.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"

namespace ql {
namespace changefeed {

template <class response_t, class op_t>
response_t read_start_stamps(env_t *env, namespace_interface_t *ns, op_t op) {
  read_t read(std::move(op), profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
  read_response_t response;
  ns->read(env->user_context, read, &response, order_token_t(), env->interruptor);
  response_t *res = std::get_if<response_t>(&response.response);
  guarantee(res != nullptr);
  return std::move(*res);
}

}  // namespace changefeed
}  // namespace ql

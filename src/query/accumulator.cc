// What every lazy accumulator does at the end of a traversal or a merge.
#include "query/accumulator.hpp"

namespace ql {

void accumulator_t::finish(continue_bool_t last_cb, shard_result_t *out) {
  guarantee(out != nullptr);
  if (std::holds_alternative<exc_t>(out->as_variant()))
    return;
  finish_result(last_cb, out);
}

}  // namespace ql

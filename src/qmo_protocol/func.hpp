#pragma once
// Functions of the query language as values: immutable, counted atomically (shared with shards and between
// threads), and tagged with their position in the query, which the errors they raise carry. Here is what values and
// write results call on a function; the kinds of functions (those written in the query, JavaScript functions and
// the small functions the server builds for itself) implement it.

#include <memory>
#include <vector>

#include "containers/counted.hpp"
#include "qmo_protocol/bt_rcheckable.hpp"
#include "qmo_protocol/datum.hpp"
#include "qmo_protocol/eval_flags.hpp"

namespace ql {

class env_t;
class val_t;

class func_t : public slow_atomic_countable_t<func_t>, public bt_rcheckable_t {
 public:
  virtual ~func_t() {}

  // Calls the function with the datums as its arguments, in order; whatever the function raises propagates.
  virtual std::unique_ptr<val_t> call(env_t *env, const std::vector<datum_t> &args, eval_flags_t flags) const = 0;

 protected:
  explicit func_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}
};

}  // namespace ql

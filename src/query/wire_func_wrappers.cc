/*
 * Wraps a grouping's compiled functions for the wire and hands them back compiled, in the same
 * order; a handle still held as bytes compiles on the way, which can throw.
 */
#include "query/wire_func_wrappers.hpp"

namespace ql {

group_wire_func_t::group_wire_func_t(const std::vector<counted_t<const func_t>> &funcs, bool append_index, bool multi)
    : append_index_(append_index), multi_(multi), bt_(backtrace_id_t::empty()) {
  for (const counted_t<const func_t> &func : funcs) {
    funcs_.emplace_back(func);
  }
}

std::vector<counted_t<const func_t>> group_wire_func_t::compile_funcs() const {
  std::vector<counted_t<const func_t>> ret;
  for (const wire_func_t &func : funcs_) {
    ret.push_back(func.get_func());
  }
  return ret;
}

}  // namespace ql

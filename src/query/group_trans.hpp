#pragma once
// The grouping transform: files each ungrouped row under the key its grouping functions (and, for a grouping by
// secondary index, its index value) give it, or, with `multi`, under every key that the elements of array values
// make.

#include <vector>

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "query/func.hpp"
#include "query/row_pacer.hpp"
#include "query/transform.hpp"
#include "query/wire_func_wrappers.hpp"

namespace ql {

class group_trans_t : public op_t {
 public:
  // Without a function the index value must be the key.
  explicit group_trans_t(const group_wire_func_t &wire);

  void apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) override;

 private:
  // The row's key components: one per function, then the index value when it is added.
  std::vector<datum_t> key_components(env_t *env, const datum_t &row, const sindex_val_t &get_sindex_val) const;
  // Files the row under every combination of one candidate per component, the first component varying slowest.
  void file_combinations(env_t *env, row_pacer_t *pacer, const std::vector<std::vector<datum_t>> &candidates,
                         const datum_t &row, std::vector<datum_t> *instance, group_map_t *groups) const;
  // Every filing is noted to the pacer: a multi key files a row under every combination of its values.
  void file(env_t *env, row_pacer_t *pacer, std::vector<datum_t> components, const datum_t &row,
            group_map_t *groups) const;

  std::vector<counted_t<const func_t>> funcs;
  bool append_index;
  bool multi;
  backtrace_id_t backtrace;
};

}  // namespace ql

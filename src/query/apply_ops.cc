// Running a list of transforms over one row.
#include "query/apply_ops.hpp"

#include "base/errors.hpp"
#include "datum/error.hpp"

namespace ql {

std::optional<datum_t> apply_ops(const datum_t &row, const std::vector<std::unique_ptr<op_t>> &ops, env_t *env,
                                 const datum_t &sindex_val) {
  try {
    group_map_t groups{{datum_t(), std::vector<datum_t>{row}}};
    const sindex_val_t get_sindex_val = [&sindex_val]() { return sindex_val; };
    for (const std::unique_ptr<op_t> &op : ops) op->apply(env, &groups, get_sindex_val);
    guarantee(groups.size() <= 1);
    // Transforms that drop the row may leave the map without any group; indexing then puts an
    // empty list back under the ungrouped key. A row left under another key would make this a
    // second entry, which the next check stops on.
    std::vector<datum_t> *vec = &groups[datum_t()];
    guarantee(groups.size() == 1);
    guarantee(vec->size() <= 1);
    if (vec->empty())
      return std::nullopt;
    return (*vec)[0];
  } catch (const base_exc_t &) {
    return std::nullopt;
  }
}

}  // namespace ql

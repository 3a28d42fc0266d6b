// Running a transform over every group, and building the transform objects of a read's list.

#include "qmo_protocol/transform.hpp"

namespace ql {

void ungrouped_op_t::apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) {
  for (auto it = groups->begin(); it != groups->end();) {
    transform_rows(env, &it->second, get_sindex_val);
    if (it->second.empty()) {
      it = groups->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ql

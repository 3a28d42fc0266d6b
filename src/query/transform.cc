// Running a transform over every group, and building the transform objects of a read's list.

#include "query/transform.hpp"

#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include "base/errors.hpp"
#include "query/group_trans.hpp"
#include "query/row_transforms.hpp"

namespace ql {

namespace {

group_map_t::node_type &emptied_group() {
  static thread_local group_map_t::node_type group;
  return group;
}

}  // namespace

// Moving from the slot leaves an empty handle behind, so a group is handed out once; a second call
// before the next keep gets nothing to reuse.
group_map_t::node_type take_emptied_group() { return std::move(emptied_group()); }

// The slot has room for one node, so a group still kept there is freed by the assignment.
void keep_emptied_group(group_map_t::node_type &&group) { emptied_group() = std::move(group); }

void ungrouped_op_t::apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) {
  for (auto it = groups->begin(); it != groups->end();) {
    transform_rows(env, &it->second, get_sindex_val);
    if (it->second.empty()) {
      // The successor is found before the extraction, since `it` no longer belongs to the map
      // afterwards. Iterators to the other groups stay valid.
      const auto next = std::next(it);
      keep_emptied_group(groups->extract(it));
      it = next;
    } else {
      ++it;
    }
  }
}

std::unique_ptr<op_t> new_transform_op(const transform_spec_t &spec) {
  // The case numbers are the positions of the alternatives in `transform_spec_t`, so a change to
  // that list has to be matched here.
  switch (spec.index()) {
    case 0:
      return std::make_unique<map_trans_t>(std::get<0>(spec).compile_wire_func());
    case 1:
      return std::make_unique<group_trans_t>(std::get<1>(spec));
    case 2: {
      const filter_wire_func_t &filter = std::get<2>(spec);
      return std::make_unique<filter_trans_t>(filter.get_filter_func().get_func(), filter.compile_default());
    }
    case 3:
      return std::make_unique<concatmap_trans_t>(std::get<3>(spec).compile_wire_func());
    case 4:
      return std::make_unique<distinct_trans_t>(std::get<4>(spec).use_index());
    case 5:
      return std::make_unique<zip_trans_t>();
    default:
      unreachable();
  }
}

}  // namespace ql

#pragma once
// Transforms: the per-row steps of a range read that run next to the data (map, filter, concat-map, distinct, zip
// and group). Each takes the rows ready so far as a map from group key to rows and changes it in place; the
// executor runs them one after the other in the order of the read's list and hands what is left to the read's
// accumulator or terminal.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "datum/datum.hpp"
#include "query/transform_spec.hpp"

namespace ql {

class env_t;

// Rows by group key, each group's rows in arrival order. Ungrouped rows sit under the unset key, which sorts before
// every set key; set keys follow the datum order.
typedef std::map<datum_t, std::vector<datum_t>> group_map_t;

// The secondary-index value of the row being transformed; the unset datum when the read does not go through a
// secondary index. Only distinct by index and grouping with the index value ask for it.
typedef std::function<datum_t()> sindex_val_t;

class op_t {
 public:
  virtual ~op_t() {}
  virtual void apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) = 0;
};

// The last group (its node in a map, with the room of its rows) that a transform emptied and took out of its map
// on this thread, or that a read handed back when it ended, or an empty handle: a read takes it back for its next
// row, where it made a group for every row its filter dropped and for every read.
group_map_t::node_type take_emptied_group();
void keep_emptied_group(group_map_t::node_type &&group);

// A transform that works on each group's rows apart: it never changes a key, and a group left without rows leaves
// the map.
class ungrouped_op_t : public op_t {
 public:
  void apply(env_t *env, group_map_t *groups, const sindex_val_t &get_sindex_val) final;

 protected:
  virtual void transform_rows(env_t *env, std::vector<datum_t> *rows, const sindex_val_t &get_sindex_val) = 0;
};

// The transform object of one entry of a read's transform list.
std::unique_ptr<op_t> new_transform_op(const transform_spec_t &spec);

}  // namespace ql

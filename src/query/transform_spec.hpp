#pragma once
// One transform of a range read, in the form that travels to the shards: map, group, filter, concat-map, distinct
// or zip, in that fixed order (the order is the tag on the wire). The range key of a changefeed carries a list of
// them too.

#include "query/shard_variant.hpp"
#include "query/wire_func_wrappers.hpp"

namespace ql {

typedef shard_variant_t<map_wire_func_t, group_wire_func_t, filter_wire_func_t, concatmap_wire_func_t,
                        distinct_wire_func_t, zip_wire_func_t>
    transform_spec_t;

}  // namespace ql

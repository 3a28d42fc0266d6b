#pragma once
// Running a list of transforms over one row, as limit changefeeds do with the rows of their range.

#include <memory>
#include <optional>
#include <vector>

#include "query/transform.hpp"

namespace ql {

// The row after every transform of the list, in list order, or nothing when a transform dropped it or raised a
// query error. The transforms must not group.
std::optional<datum_t> apply_ops(const datum_t &row, const std::vector<std::unique_ptr<op_t>> &ops, env_t *env,
                                 const datum_t &sindex_val);

}  // namespace ql

#pragma once
// The transformations a query applies before `changes` (filter, map and the like), run over one changed document
// as over a batch of one: the document they make of it, or nothing when they filter it out or fail on it.

#include <memory>
#include <optional>
#include <vector>

#include "datum/datum.hpp"
#include "query/transform.hpp"

namespace ql {
namespace changefeed {

// A query error of a transformation drops the document (nothing is returned); the subscription goes on.
std::optional<datum_t> run_transforms(const datum_t &doc, const std::vector<std::unique_ptr<op_t>> &ops, env_t *env,
                                      const datum_t &sindex_val);

}  // namespace changefeed
}  // namespace ql

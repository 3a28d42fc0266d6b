// One document through a query's transformations.

#include "changefeed/run_transforms.hpp"

#include "datum/error.hpp"

namespace ql {
namespace changefeed {

// Wraps one document as a group map with a single group, lets each transformation rewrite that map
// in place, and returns what is left.
std::optional<datum_t> run_transforms(const datum_t &doc, const std::vector<std::unique_ptr<op_t>> &ops, env_t *env,
                                      const datum_t &sindex_val) {
  group_map_t groups;
  groups[datum_t()] = std::vector<datum_t>{doc};
  try {
    for (const std::unique_ptr<op_t> &op : ops) op->apply(env, &groups, [&sindex_val]() { return sindex_val; });
  } catch (const base_exc_t &) {
    return std::nullopt;
  }
  guarantee(groups.size() <= 1);
  // Indexing creates the default group if it is gone, so a result under another key raises the
  // size to two and fails the next guarantee.
  std::vector<datum_t> &rows = groups[datum_t()];
  guarantee(groups.size() == 1);
  guarantee(rows.size() <= 1);
  if (rows.empty())
    return std::nullopt;
  return rows[0];
}

}  // namespace changefeed
}  // namespace ql

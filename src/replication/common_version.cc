// Common versions: a depth-first walk back from the later-born of two versions until both meet on one branch.

#include "replication/common_version.hpp"

#include <set>
#include <utility>
#include <vector>

namespace {

// One part still to decide. born_a holds birth points, (branch, initial timestamp), whose data over r is a's; born_b
// the same for b. walked_a and walked_b hold the branches walked back on each side's line of descent so far.
struct work_item_t {
  region_t r;
  version_t a;
  version_t b;
  std::set<version_t> born_a;
  std::set<version_t> born_b;
  std::set<branch_id_t> walked_a;
  std::set<branch_id_t> walked_b;
};

}  // namespace

region_map_t<version_t> version_find_common(const branch_history_reader_t &history, const version_t &a,
                                            const version_t &b, const region_t &region) {
  region_map_t<version_t> result(region, version_t::zero());
  std::vector<work_item_t> stack;
  stack.push_back(work_item_t{region, a, b, {}, {}, {}, {}});
  while (!stack.empty()) {
    work_item_t x = std::move(stack.back());
    stack.pop_back();
    if (x.a.branch == x.b.branch) {
      result.update(x.r, version_t(x.a.branch, std::min(x.a.timestamp, x.b.timestamp)));
      continue;
    }
    if (x.born_a.count(x.b) > 0) {
      result.update(x.r, x.b);
      continue;
    }
    if (x.born_b.count(x.a) > 0) {
      result.update(x.r, x.a);
      continue;
    }
    if (x.a == version_t::zero() || x.b == version_t::zero()) {
      result.update(x.r, version_t::zero());
      continue;
    }
    branch_birth_certificate_t ca = history.get_branch(x.a.branch);
    branch_birth_certificate_t cb = history.get_branch(x.b.branch);
    if (cb.initial_timestamp > ca.initial_timestamp) {
      std::swap(x.a, x.b);
      std::swap(x.born_a, x.born_b);
      std::swap(x.walked_a, x.walked_b);
      std::swap(ca, cb);
    }
    if (!region_is_superset(ca.origin.get_domain(), x.r) || !x.walked_a.insert(x.a.branch).second)
      throw missing_branch_exc_t();
    std::set<version_t> born = {version_t(x.a.branch, ca.initial_timestamp)};
    if (x.a.timestamp == ca.initial_timestamp)
      born.insert(x.born_a.begin(), x.born_a.end());
    ca.origin.visit(x.r, [&](const region_t &s, const version_t &o) {
      stack.push_back(work_item_t{s, o, x.b, born, x.born_b, x.walked_a, x.walked_b});
    });
  }
  return result;
}

region_map_t<version_t> version_find_branch_common(const branch_history_reader_t &history, const version_t &v,
                                                   const branch_id_t &branch, const region_t &region) {
  const version_t end = branch.is_nil() ? version_t::zero() : version_t(branch, state_timestamp_t::max());
  return version_find_common(history, v, end, region);
}

// Branch-history walks: copying a branch with its missing ancestors, and keeping the ancestors of live branches.

#include "contract/branch_history_gc.hpp"

#include <map>
#include <utility>

#include "base/logger.hpp"

// Follows branches back to their ancestors through the origins in their birth certificates, using
// worklists instead of recursion. One walk copies certificates that the state lacks into out; the
// other erases each branch it reaches from remove_candidates. Repeated calls with the same
// candidate set, one for each root, leave just the branches that no root reached.
void copy_branch_history_for_branch(const branch_id_t &root, const branch_history_t &source,
                                    const table_raft_state_t &state, bool ignore_missing, branch_history_t *out) {
  // Looks in out as well, so a branch copied earlier in this walk is not queued again.
  const auto held = [&](const branch_id_t &b) {
    return state.branch_history.branches.count(b) > 0 || out->branches.count(b) > 0;
  };
  std::set<branch_id_t> to_visit;
  if (!held(root))
    to_visit.insert(root);
  while (!to_visit.empty()) {
    const branch_id_t b = *to_visit.begin();
    to_visit.erase(to_visit.begin());
    const auto it = source.branches.find(b);
    if (it == source.branches.end()) {
      if (!ignore_missing) {
        logERR(
            "Ignoring missing branch `%s`. This probably means that there is a bug in Quillmoor. Please report this "
            "at https://quillmoor.org/issues",
            uuid_to_str(b).c_str());
      }
      // Without a certificate the origin is unknown, so the walk goes no further back through this
      // branch.
      continue;
    }
    out->branches.emplace(b, it->second);
    it->second.origin.visit([&](const region_t &, const version_t &v) {
      if (!v.branch.is_nil() && !held(v.branch))
        to_visit.insert(v.branch);
    });
  }
}

namespace {

// The one walk behind both forms; table is null for the one-history form.
void walk_ancestors(const branch_id_t &root, const region_t &region, const branch_history_reader_t &local,
                    const branch_history_reader_t *table, std::set<branch_id_t> *remove_candidates) {
  // One branch can be queued with several regions, one for each part of the data that came from
  // it; a plain map would drop all but the first.
  std::multimap<branch_id_t, region_t> to_visit = {{root, region}};
  std::set<branch_id_t> visited;
  while (!to_visit.empty()) {
    // Branch and region are copied out because the erase below invalidates the entry.
    const branch_id_t b = to_visit.begin()->first;
    const region_t r = to_visit.begin()->second;
    to_visit.erase(to_visit.begin());
    visited.insert(b);
    remove_candidates->erase(b);
    const bool recorded_in_table = table != nullptr && table->is_branch_known(b);
    // Only origins within r count, so an ancestor of other parts of the branch is not kept on this
    // path. The check for known branches also protects the next get_branch.
    local.get_branch(b).origin.visit(r, [&](const region_t &p, const version_t &v) {
      if (v.branch.is_nil() || !local.is_branch_known(v.branch) || visited.count(v.branch) > 0)
        return;
      // If the table records B but not its parent A, A stays a candidate even though the local
      // history knows it. Below a branch the table does not record, local knowledge is enough.
      if (recorded_in_table && !table->is_branch_known(v.branch))
        return;
      to_visit.emplace(v.branch, p);
    });
  }
}

}  // namespace

void keep_ancestors_live(const branch_id_t &root, const region_t &region, const branch_history_reader_t &reader,
                         std::set<branch_id_t> *remove_candidates) {
  guarantee(!root.is_nil());
  walk_ancestors(root, region, reader, nullptr, remove_candidates);
}

void keep_ancestors_live(const branch_id_t &root, const region_t &region, const branch_history_reader_t &local,
                         const branch_history_reader_t &table, std::set<branch_id_t> *remove_candidates) {
  guarantee(!root.is_nil());
  walk_ancestors(root, region, local, &table, remove_candidates);
}

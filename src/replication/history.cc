// Branch histories: the export of a branch's line of descent, lookups in a plain history and in a combination of two,
// and the plain history's byte form.

#include "replication/history.hpp"

#include <set>
#include <utility>

#include "base/archive/stl_types.hpp"

void branch_history_reader_t::export_branch_history(const branch_id_t &branch, branch_history_t *out) const {
  // Presence in out stands for the whole line of descent, so versions with common ancestors can be
  // exported into one out without walking those ancestors again.
  if (out->branches.count(branch) > 0)
    return;
  std::set<branch_id_t> to_visit = {branch};
  std::set<branch_id_t> seen;
  while (!to_visit.empty()) {
    const branch_id_t next = *to_visit.begin();
    to_visit.erase(to_visit.begin());
    // Unknown branches never enter out, so seen is what stops them from being queued again when
    // another descendant names them.
    seen.insert(next);
    if (!is_branch_known(next))
      continue;
    branch_birth_certificate_t cert;
    try {
      cert = get_branch(next);
    } catch (const missing_branch_exc_t &) {
      crash("get_branch() failed even after is_branch_known() returned true");
    }
    // The insertion must be new: a branch is queued only while absent from both out and seen, and
    // to_visit, being a set, holds it once. If C originates from A and B, and B from A too, A is
    // still visited once.
    const auto res = out->branches.emplace(next, cert);
    guarantee(res.second);
    cert.origin.visit([&](const region_t &, const version_t &v) {
      if (!v.branch.is_nil() && out->branches.count(v.branch) == 0 && seen.count(v.branch) == 0) {
        to_visit.insert(v.branch);
      }
    });
  }
}

void branch_history_reader_t::export_branch_history(const region_map_t<version_t> &versions,
                                                    branch_history_t *out) const {
  versions.visit([&](const region_t &, const version_t &v) {
    if (!v.branch.is_nil())
      export_branch_history(v.branch, out);
  });
}

branch_birth_certificate_t branch_history_t::get_branch(const branch_id_t &branch) const {
  const auto it = branches.find(branch);
  if (it == branches.end())
    throw missing_branch_exc_t();
  return it->second;
}

bool branch_history_t::is_branch_known(const branch_id_t &branch) const { return branches.count(branch) > 0; }

void serialize_branch_history(write_message_t *wm, const branch_history_t &h) {
  serialize<cluster_version_t::CLUSTER>(wm, h.branches);
}

archive_result_t deserialize_branch_history(cluster_version_t v, read_stream_t *s, branch_history_t *h) {
  // An older version is refused before a byte is read, which leaves h untouched.
  if (v < cluster_version_t::v2_1)
    return archive_result_t::RANGE_ERROR;
  return deserialize<cluster_version_t::CLUSTER>(s, &h->branches);
}

branch_birth_certificate_t branch_history_combiner_t::get_branch(const branch_id_t &branch) const {
  // Asking first avoids an exception for a branch that only second_ holds. A branch known to both
  // comes from first_; one known to neither ends in the failed lookup of second_.
  if (first_->is_branch_known(branch))
    return first_->get_branch(branch);
  return second_->get_branch(branch);
}

bool branch_history_combiner_t::is_branch_known(const branch_id_t &branch) const {
  return first_->is_branch_known(branch) || second_->is_branch_known(branch);
}

// Branch histories: lookups in a plain history and in a combination of two, and the plain history's byte form.

#include "clustering/immediate_consistency/history.hpp"

#include <utility>

#include "containers/archive/stl_types.hpp"

// Answers branch lookups from a map of birth certificates, or from two readers asked in turn, and
// turns that map into bytes and back. A plain history throws for a branch it does not hold, so the
// combiner asks is_branch_known before it calls get_branch on its first reader.
branch_birth_certificate_t branch_history_t::get_branch(const branch_id_t &branch) const {
  const auto it = branches.find(branch);
  if (it == branches.end()) throw missing_branch_exc_t();
  return it->second;
}

bool branch_history_t::is_branch_known(const branch_id_t &branch) const { return branches.count(branch) > 0; }

void serialize_branch_history(write_message_t *wm, const branch_history_t &h) {
  serialize<cluster_version_t::CLUSTER>(wm, h.branches);
}

archive_result_t deserialize_branch_history(cluster_version_t v, read_stream_t *s, branch_history_t *h) {
  // Refused before any byte is read, so h keeps its old contents.
  if (v < cluster_version_t::v2_1) return archive_result_t::RANGE_ERROR;
  return deserialize<cluster_version_t::CLUSTER>(s, &h->branches);
}

branch_birth_certificate_t branch_history_combiner_t::get_branch(const branch_id_t &branch) const {
  if (first_->is_branch_known(branch)) return first_->get_branch(branch);
  // With the branch in neither reader, the caller gets whatever the second one does for an unknown
  // branch.
  return second_->get_branch(branch);
}

bool branch_history_combiner_t::is_branch_known(const branch_id_t &branch) const {
  return first_->is_branch_known(branch) || second_->is_branch_known(branch);
}

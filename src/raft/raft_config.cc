// Quorum rules and byte forms of Raft member ids and configurations.

#include "raft/raft_config.hpp"

#include "base/archive/stl_types.hpp"

std::string raft_member_id_text(const raft_member_id_t &id) { return uuid_to_str(id.uuid); }

void serialize_raft_member_id(write_message_t *wm, const raft_member_id_t &id) {
  serialize<cluster_version_t::CLUSTER>(wm, id.uuid);
}

archive_result_t deserialize_raft_member_id(read_stream_t *s, raft_member_id_t *id) {
  return deserialize<cluster_version_t::CLUSTER>(s, &id->uuid);
}

bool raft_config_t::is_member(const raft_member_id_t &id) const {
  return voting_members.contains(id) || non_voting_members.contains(id);
}

// Doubling the votes avoids a rounded half: with 4 voters, 2 votes give 4 > 4 and fail, so 3 are
// needed; with 5 voters, 3 votes give 6 > 5 and pass. Without voters, 0 > 0 is false, so an empty
// voting set never has a quorum.
bool raft_config_t::is_quorum(const std::set<raft_member_id_t> &ids) const {
  size_t votes = 0;
  for (const raft_member_id_t &id : ids) votes += voting_members.contains(id) ? 1 : 0;
  return 2 * votes > voting_members.size();
}

std::set<raft_member_id_t> raft_config_t::get_all_members() const {
  std::set<raft_member_id_t> all = voting_members;
  all.insert(non_voting_members.begin(), non_voting_members.end());
  return all;
}

// The two majorities are counted separately. With voters A, B, C moving to C, D, E, the ids A, B,
// C fail, having one vote of three in the new set, while A, C, D pass with two in each.
bool raft_complex_config_t::is_quorum(const std::set<raft_member_id_t> &ids) const {
  return config.is_quorum(ids) && (!new_config.has_value() || new_config->is_quorum(ids));
}

bool raft_complex_config_t::is_member(const raft_member_id_t &id) const {
  return config.is_member(id) || (new_config.has_value() && new_config->is_member(id));
}

bool raft_complex_config_t::is_voting_member(const raft_member_id_t &id) const {
  return config.voting_members.contains(id) || (new_config.has_value() && new_config->voting_members.contains(id));
}

std::set<raft_member_id_t> raft_complex_config_t::get_all_members() const {
  std::set<raft_member_id_t> all = config.get_all_members();
  if (new_config.has_value()) {
    const std::set<raft_member_id_t> more = new_config->get_all_members();
    all.insert(more.begin(), more.end());
  }
  return all;
}

void serialize_raft_config(write_message_t *wm, const raft_config_t &c) {
  serialize<cluster_version_t::CLUSTER>(wm, c.voting_members);
  serialize<cluster_version_t::CLUSTER>(wm, c.non_voting_members);
}

// Reads the sets in the order they were written. On an error *c may be partly overwritten, so the
// caller must not use it.
archive_result_t deserialize_raft_config(cluster_version_t v, read_stream_t *s, raft_config_t *c) {
  // The forms of versions v2_1 to the current one are the same; older versions have no Raft.
  if (v < cluster_version_t::v2_1) return archive_result_t::RANGE_ERROR;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &c->voting_members);
  if (res != archive_result_t::SUCCESS) return res;
  return deserialize<cluster_version_t::CLUSTER>(s, &c->non_voting_members);
}

void serialize_raft_complex_config(write_message_t *wm, const raft_complex_config_t &c) {
  serialize_raft_config(wm, c.config);
  serialize<cluster_version_t::CLUSTER>(wm, c.new_config);
}

// The optional is taken apart by hand, a presence flag and then the value, so that the nested
// configuration goes through the same check of v.
archive_result_t deserialize_raft_complex_config(cluster_version_t v, read_stream_t *s, raft_complex_config_t *c) {
  const archive_result_t res = deserialize_raft_config(v, s, &c->config);
  if (res != archive_result_t::SUCCESS) return res;
  bool present;
  const archive_result_t p = deserialize<cluster_version_t::CLUSTER>(s, &present);
  if (p != archive_result_t::SUCCESS) return p;
  // An earlier new_config in *c has to go, or the result would count as joint.
  if (!present) {
    c->new_config.reset();
    return archive_result_t::SUCCESS;
  }
  // emplace() comes before the read, so a failed read leaves new_config present but incomplete.
  return deserialize_raft_config(v, s, &c->new_config.emplace());
}

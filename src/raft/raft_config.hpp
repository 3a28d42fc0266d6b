#pragma once
// The identity of a Raft member and the membership configurations of a Raft group, plain and joint, with the
// quorum rules and their byte forms.

#include <optional>
#include <set>
#include <string>

#include "base/archive/archive.hpp"
#include "core/uuid.hpp"

// Names one member of one Raft group (not a server). The nil id stands for no member.
class raft_member_id_t {
 public:
  raft_member_id_t() : uuid(nil_uuid()) {}
  explicit raft_member_id_t(const uuid_u &u) : uuid(u) {}

  bool is_nil() const { return uuid.is_nil(); }
  bool operator==(const raft_member_id_t &other) const = default;
  std::strong_ordering operator<=>(const raft_member_id_t &other) const { return uuid <=> other.uuid; }

  uuid_u uuid;
};

// The uuid's text.
std::string raft_member_id_text(const raft_member_id_t &id);

void serialize_raft_member_id(write_message_t *wm, const raft_member_id_t &id);
archive_result_t deserialize_raft_member_id(read_stream_t *s, raft_member_id_t *id);
ARCHIVE_SAME_IN_EVERY_VERSION(raft_member_id_t, serialize_raft_member_id, deserialize_raft_member_id)

class raft_config_t {
 public:
  std::set<raft_member_id_t> voting_members;
  std::set<raft_member_id_t> non_voting_members;

  bool is_member(const raft_member_id_t &id) const;
  // A strict majority of the voting members is among `ids`; ids that do not vote count for nothing.
  bool is_quorum(const std::set<raft_member_id_t> &ids) const;
  std::set<raft_member_id_t> get_all_members() const;

  bool operator==(const raft_config_t &other) const = default;
};

// A configuration in force and, during a change, the configuration being moved to (joint consensus).
class raft_complex_config_t {
 public:
  raft_config_t config;
  std::optional<raft_config_t> new_config;

  bool is_joint_consensus() const { return new_config.has_value(); }
  // Joint configurations need a quorum of both.
  bool is_quorum(const std::set<raft_member_id_t> &ids) const;
  bool is_member(const raft_member_id_t &id) const;
  bool is_voting_member(const raft_member_id_t &id) const;
  std::set<raft_member_id_t> get_all_members() const;

  bool operator==(const raft_complex_config_t &other) const = default;
};

// The readers exist for the versions in which these types exist.
void serialize_raft_config(write_message_t *wm, const raft_config_t &c);
archive_result_t deserialize_raft_config(cluster_version_t v, read_stream_t *s, raft_config_t *c);
ARCHIVE_READ_BY_VERSION(raft_config_t, serialize_raft_config, deserialize_raft_config)

void serialize_raft_complex_config(write_message_t *wm, const raft_complex_config_t &c);
archive_result_t deserialize_raft_complex_config(cluster_version_t v, read_stream_t *s, raft_complex_config_t *c);
ARCHIVE_READ_BY_VERSION(raft_complex_config_t, serialize_raft_complex_config, deserialize_raft_complex_config)

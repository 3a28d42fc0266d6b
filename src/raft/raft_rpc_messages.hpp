#pragma once
// The three remote procedure calls between the members of a Raft group (request vote, install snapshot, append
// entries): their requests and replies and the byte forms of both. A request or a reply is a tag byte holding its
// alternative's position counted from 1, then the alternative's fields in order; any other tag is RANGE_ERROR.
// Requests are generic over the replicated state type; replies are not.

#include <stdint.h>

#include <variant>

#include "base/archive/archive.hpp"
#include "raft/raft_config.hpp"
#include "raft/raft_log.hpp"

namespace raft_archive {

// Reads a tag of a three-way call variant and answers its alternative's index from 0.
archive_result_t read_rpc_tag(read_stream_t *s, size_t *index);

}  // namespace raft_archive

template <class state_t>
class raft_rpc_request_t {
 public:
  class request_vote_t {
   public:
    uint64_t term = 0;
    raft_member_id_t candidate_id;
    uint64_t last_log_index = 0;
    uint64_t last_log_term = 0;
    bool operator==(const request_vote_t &) const = default;

    template <cluster_version_t W>
    friend void serialize(write_message_t *wm, const request_vote_t &x) {
      serialize<W>(wm, x.term);
      serialize<W>(wm, x.candidate_id);
      serialize<W>(wm, x.last_log_index);
      serialize<W>(wm, x.last_log_term);
    }
    template <cluster_version_t W>
    friend archive_result_t deserialize(read_stream_t *s, request_vote_t *x) {
      archive_result_t res = deserialize<W>(s, &x->term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->candidate_id);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->last_log_index);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->last_log_term);
      return res;
    }
  };

  class install_snapshot_t {
   public:
    uint64_t term = 0;
    raft_member_id_t leader_id;
    uint64_t last_included_index = 0;
    uint64_t last_included_term = 0;
    state_t snapshot_state;
    raft_complex_config_t snapshot_config;
    bool operator==(const install_snapshot_t &) const = default;

    template <cluster_version_t W>
    friend void serialize(write_message_t *wm, const install_snapshot_t &x) {
      serialize<W>(wm, x.term);
      serialize<W>(wm, x.leader_id);
      serialize<W>(wm, x.last_included_index);
      serialize<W>(wm, x.last_included_term);
      serialize<W>(wm, x.snapshot_state);
      serialize<W>(wm, x.snapshot_config);
    }
    template <cluster_version_t W>
    friend archive_result_t deserialize(read_stream_t *s, install_snapshot_t *x) {
      archive_result_t res = deserialize<W>(s, &x->term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->leader_id);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->last_included_index);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->last_included_term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->snapshot_state);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->snapshot_config);
      return res;
    }
  };

  class append_entries_t {
   public:
    uint64_t term = 0;
    raft_member_id_t leader_id;
    // prev_index and prev_term name the entry just before the first one carried; no entries at all is a valid
    // message.
    raft_log_t<state_t> entries;
    uint64_t leader_commit = 0;
    bool operator==(const append_entries_t &) const = default;

    template <cluster_version_t W>
    friend void serialize(write_message_t *wm, const append_entries_t &x) {
      serialize<W>(wm, x.term);
      serialize<W>(wm, x.leader_id);
      serialize<W>(wm, x.entries);
      serialize<W>(wm, x.leader_commit);
    }
    template <cluster_version_t W>
    friend archive_result_t deserialize(read_stream_t *s, append_entries_t *x) {
      archive_result_t res = deserialize<W>(s, &x->term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->leader_id);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->entries);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<W>(s, &x->leader_commit);
      return res;
    }
  };

  std::variant<request_vote_t, install_snapshot_t, append_entries_t> request;

  bool operator==(const raft_rpc_request_t &) const = default;

  template <cluster_version_t W>
  friend void serialize(write_message_t *wm, const raft_rpc_request_t &x) {
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
    serialize<W>(wm, static_cast<uint8_t>(x.request.index() + 1));
    std::visit([wm](const auto &alternative) { serialize<W>(wm, alternative); }, x.request);
  }

  template <cluster_version_t W>
  friend archive_result_t deserialize(read_stream_t *s, raft_rpc_request_t *x) {
    static_assert(W == cluster_version_t::CLUSTER, "Raft calls are read in the current version only");
    size_t index;
    const archive_result_t res = raft_archive::read_rpc_tag(s, &index);
    if (res != archive_result_t::SUCCESS)
      return res;
    switch (index) {
      case 0:
        return deserialize<W>(s, &x->request.template emplace<request_vote_t>());
      case 1:
        return deserialize<W>(s, &x->request.template emplace<install_snapshot_t>());
      default:
        return deserialize<W>(s, &x->request.template emplace<append_entries_t>());
    }
  }
};

// A reply always has the alternative of its request. (The alternatives initialise their fields in constructors:
// the variant below is declared inside the same class, before default member initialisers could be seen.)
class raft_rpc_reply_t {
 public:
  class request_vote_t {
   public:
    request_vote_t() : term(0), vote_granted(false) {}
    request_vote_t(uint64_t t, bool granted) : term(t), vote_granted(granted) {}
    // The voter's current term.
    uint64_t term;
    bool vote_granted;
    bool operator==(const request_vote_t &) const = default;
  };
  class install_snapshot_t {
   public:
    install_snapshot_t() : term(0) {}
    explicit install_snapshot_t(uint64_t t) : term(t) {}
    uint64_t term;
    bool operator==(const install_snapshot_t &) const = default;
  };
  class append_entries_t {
   public:
    append_entries_t() : term(0), success(false) {}
    append_entries_t(uint64_t t, bool s) : term(t), success(s) {}
    uint64_t term;
    bool success;
    bool operator==(const append_entries_t &) const = default;
  };

  std::variant<request_vote_t, install_snapshot_t, append_entries_t> reply;

  bool operator==(const raft_rpc_reply_t &) const = default;
};

void serialize_raft_rpc_reply(write_message_t *wm, const raft_rpc_reply_t &x);
archive_result_t deserialize_raft_rpc_reply(read_stream_t *s, raft_rpc_reply_t *x);
ARCHIVE_CURRENT_WRITER(raft_rpc_reply_t, serialize_raft_rpc_reply)

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, raft_rpc_reply_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "Raft calls are read in the current version only");
  return deserialize_raft_rpc_reply(s, x);
}

// The tag of the Raft calls' byte forms and the byte form of their replies.

#include "raft/raft_rpc_messages.hpp"

namespace raft_archive {

// Both the request and the reply readers start here; index is written only on success, so callers
// must check the result before using it.
archive_result_t read_rpc_tag(read_stream_t *s, size_t *index) {
  uint8_t tag;
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &tag);
  if (res != archive_result_t::SUCCESS)
    return res;
  // Checked before the subtraction: tags 1 to 3 give 0 to 2, while 0 would wrap to a huge index
  // and, like 4, land in the callers' default case as append entries.
  if (tag < 1 || tag > 3)
    return archive_result_t::RANGE_ERROR;
  *index = tag - 1;
  return archive_result_t::SUCCESS;
}

}  // namespace raft_archive

namespace {

constexpr cluster_version_t current = cluster_version_t::CLUSTER;

// std::visit picks among these overloads by alternative; each must write its fields in the order
// deserialize_raft_rpc_reply reads them.
void write_reply(write_message_t *wm, const raft_rpc_reply_t::request_vote_t &x) {
  serialize<current>(wm, x.term);
  serialize<current>(wm, x.vote_granted);
}
void write_reply(write_message_t *wm, const raft_rpc_reply_t::install_snapshot_t &x) { serialize<current>(wm, x.term); }
void write_reply(write_message_t *wm, const raft_rpc_reply_t::append_entries_t &x) {
  serialize<current>(wm, x.term);
  serialize<current>(wm, x.success);
}

}  // namespace

void serialize_raft_rpc_reply(write_message_t *wm, const raft_rpc_reply_t &x) {
  // The tag follows the variant's declaration order, so reordering the alternatives changes the
  // byte form.
  serialize<current>(wm, static_cast<uint8_t>(x.reply.index() + 1));
  std::visit([wm](const auto &alternative) { write_reply(wm, alternative); }, x.reply);
}

// On failure x may already hold a new, partly read alternative, so its contents count only on
// SUCCESS.
archive_result_t deserialize_raft_rpc_reply(read_stream_t *s, raft_rpc_reply_t *x) {
  size_t index;
  archive_result_t res = raft_archive::read_rpc_tag(s, &index);
  if (res != archive_result_t::SUCCESS)
    return res;
  switch (index) {
    case 0: {
      raft_rpc_reply_t::request_vote_t &r = x->reply.emplace<raft_rpc_reply_t::request_vote_t>();
      res = deserialize<current>(s, &r.term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<current>(s, &r.vote_granted);
      return res;
    }
    case 1:
      return deserialize<current>(s, &x->reply.emplace<raft_rpc_reply_t::install_snapshot_t>().term);
    // Only index 2 gets here, since read_rpc_tag refuses any other tag.
    default: {
      raft_rpc_reply_t::append_entries_t &r = x->reply.emplace<raft_rpc_reply_t::append_entries_t>();
      res = deserialize<current>(s, &r.term);
      if (res == archive_result_t::SUCCESS)
        res = deserialize<current>(s, &r.success);
      return res;
    }
  }
}

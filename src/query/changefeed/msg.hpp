#pragma once
// The messages a changefeed server sends to the feeds of query servers: a stop, a row change and the three messages
// of a limit subscription (start, change, stop), each with the sending server's id and its stamp, the message's
// number in that server's sequence to one feed. Every message is read in each cluster version from 1.14 on and
// written in the current one; the stamped envelope is read and written in the current version only.

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/archive.hpp"
#include "btree/nodes/keys.hpp"
#include "core/uuid.hpp"
#include "datum/datum.hpp"
#include "datum/error.hpp"
#include "query/shard_variant.hpp"

namespace ql {
namespace changefeed {

// A row of a limit changefeed: its key string, then its sort value and the row.
typedef std::pair<std::string, std::pair<datum_t, datum_t>> item_t;

// Per secondary index, by name, the (index value, index key) entries of a row.
typedef std::map<std::string, std::vector<std::pair<datum_t, std::string>>> index_entries_t;

struct msg_t {
  // The server drops the feed as a client.
  struct stop_t {};
  // One write to one row; the empty datum stands for the missing side (an insert's old value, a delete's new one).
  struct change_t {
    index_entries_t old_index_entries;
    index_entries_t new_index_entries;
    store_key_t pkey;
    datum_t old_val;
    datum_t new_val;
  };
  // The first rows of a limit subscription.
  struct limit_start_t {
    uuid_u sub;
    std::vector<item_t> initial_items;
  };
  // A row left the subscription's set, entered it, or both.
  struct limit_change_t {
    uuid_u sub;
    std::optional<std::string> old_key;
    std::optional<item_t> new_val;
  };
  // The error that ended a limit subscription.
  struct limit_stop_t {
    uuid_u sub;
    exc_t exc;
  };

  // Tags counted from 1: stop 1, change 2, limit start 3, limit change 4, limit stop 5.
  typedef shard_variant_t<stop_t, change_t, limit_start_t, limit_change_t, limit_stop_t> op_t;

  msg_t() = default;
  explicit msg_t(op_t _op) : op(std::move(_op)) {}

  op_t op;
};

// What a feed's mailbox receives.
struct stamped_msg_t {
  uuid_u server_id;
  uint64_t stamp = 0;
  msg_t body;
};

// The message alternatives; readers of every version read the same bytes (a limit stop's error has its own form,
// which is the same in every version too).
void serialize_msg_stop(write_message_t *wm, const msg_t::stop_t &x);
archive_result_t deserialize_msg_stop(read_stream_t *s, msg_t::stop_t *x);
void serialize_msg_change(write_message_t *wm, const msg_t::change_t &x);
archive_result_t deserialize_msg_change(read_stream_t *s, msg_t::change_t *x);
void serialize_msg_limit_start(write_message_t *wm, const msg_t::limit_start_t &x);
archive_result_t deserialize_msg_limit_start(read_stream_t *s, msg_t::limit_start_t *x);
void serialize_msg_limit_change(write_message_t *wm, const msg_t::limit_change_t &x);
archive_result_t deserialize_msg_limit_change(read_stream_t *s, msg_t::limit_change_t *x);
void serialize_msg_limit_stop(write_message_t *wm, const msg_t::limit_stop_t &x);
archive_result_t deserialize_msg_limit_stop(read_stream_t *s, msg_t::limit_stop_t *x);
// The tag of the alternative (stop 1 .. limit stop 5), then its fields; RANGE_ERROR for any other tag.
void serialize_msg(write_message_t *wm, const msg_t &x);
archive_result_t deserialize_msg(read_stream_t *s, msg_t *x);

ARCHIVE_SAME_IN_EVERY_VERSION(msg_t::stop_t, serialize_msg_stop, deserialize_msg_stop)
ARCHIVE_SAME_IN_EVERY_VERSION(msg_t::change_t, serialize_msg_change, deserialize_msg_change)
ARCHIVE_SAME_IN_EVERY_VERSION(msg_t::limit_start_t, serialize_msg_limit_start, deserialize_msg_limit_start)
ARCHIVE_SAME_IN_EVERY_VERSION(msg_t::limit_change_t, serialize_msg_limit_change, deserialize_msg_limit_change)
ARCHIVE_SAME_IN_EVERY_VERSION(msg_t::limit_stop_t, serialize_msg_limit_stop, deserialize_msg_limit_stop)
ARCHIVE_SAME_IN_EVERY_VERSION(msg_t, serialize_msg, deserialize_msg)

// The server id (16 bytes), the stamp (8 bytes, little-endian), the message.
void serialize_stamped_msg(write_message_t *wm, const stamped_msg_t &x);
archive_result_t deserialize_stamped_msg(read_stream_t *s, stamped_msg_t *x);

template <cluster_version_t W>
inline void serialize(write_message_t *wm, const stamped_msg_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_stamped_msg(wm, x);
}
template <cluster_version_t W>
inline archive_result_t deserialize(read_stream_t *s, stamped_msg_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "stamped messages are read in the current version only");
  return deserialize_stamped_msg(s, x);
}

}  // namespace changefeed
}  // namespace ql

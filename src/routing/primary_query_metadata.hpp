#pragma once
// What a primary publishes so that any server can send it up-to-date reads and writes of its region, and the
// messages of that exchange: a client registers with the card's registrar, learns its private request mailbox on
// the primary, sends each operation there as a request carrying its FIFO token and its own reply mailbox, and gets
// one reply, the response or the primary's refusal.
// Byte forms, current version only:
//   card: region, create mailbox (28), delete mailbox (28);
//   request: tag byte 1 (read: read_t, 8-byte FIFO token, reply mailbox) or 2 (write: write_t, 16-byte FIFO token,
//   reply mailbox); the order token is not written;
//   reply: tag byte 1 (the response) or 2 (failure: message as varint length and bytes, state byte 0 or 1).
// Any other tag, or a state above 1, is RANGE_ERROR.

#include <variant>

#include "base/archive/in_turn.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "raft/multi_client_metadata.hpp"
#include "region/hash_region.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/protocol.hpp"
#include "shard/protocol_wire.hpp"

typedef std::variant<read_response_t, cannot_perform_query_exc_t> primary_read_reply_t;
typedef std::variant<write_response_t, cannot_perform_query_exc_t> primary_write_reply_t;

class primary_query_bcard_t {
 public:
  class read_request_t {
   public:
    // Its own, so that a value-initialized request (a variant's, a message's) is not zeroed whole first.
    read_request_t() {}
    read_t read;
    // Not on the wire: a received request holds a default one.
    order_token_t order_token;
    fifo_enforcer_read_token_t fifo_token;
    mailbox_addr_t<void(primary_read_reply_t)> reply_addr;
  };

  class write_request_t {
   public:
    // As for reads.
    write_request_t() {}
    write_t write;
    // Not on the wire, as for reads.
    order_token_t order_token;
    fifo_enforcer_write_token_t fifo_token;
    mailbox_addr_t<void(primary_write_reply_t)> reply_addr;
  };

  typedef std::variant<read_request_t, write_request_t> request_t;

  primary_query_bcard_t() {}
  primary_query_bcard_t(const region_t &r, const multi_client_business_card_t<request_t> &mc)
      : region(r), multi_client(mc) {}

  bool operator==(const primary_query_bcard_t &) const = default;

  // The region for which this primary takes queries.
  region_t region;
  multi_client_business_card_t<request_t> multi_client;
};

typedef primary_query_bcard_t::request_t primary_query_request_t;

// The variants' own forms, whose tags count the alternatives from 1; these take the place of the general form of a
// variant for these three types.
void serialize_primary_query_request(write_message_t *wm, const primary_query_request_t &x);
archive_result_t deserialize_primary_query_request(read_stream_t *s, primary_query_request_t *x);
void serialize_primary_read_reply(write_message_t *wm, const primary_read_reply_t &x);
archive_result_t deserialize_primary_read_reply(read_stream_t *s, primary_read_reply_t *x);
void serialize_primary_write_reply(write_message_t *wm, const primary_write_reply_t &x);
archive_result_t deserialize_primary_write_reply(read_stream_t *s, primary_write_reply_t *x);

#define PRIMARY_QUERY_ARCHIVE(type, writer, reader)                                                          \
  template <cluster_version_t W>                                                                             \
  void serialize(write_message_t *wm, const type &x) {                                                       \
    static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");        \
    writer(wm, x);                                                                                           \
  }                                                                                                          \
  template <cluster_version_t W>                                                                             \
  archive_result_t deserialize(read_stream_t *s, type *x) {                                                  \
    static_assert(W == cluster_version_t::CLUSTER, "primary queries are read in the current version only");  \
    return reader(s, x);                                                                                     \
  }

PRIMARY_QUERY_ARCHIVE(primary_query_request_t, serialize_primary_query_request, deserialize_primary_query_request)
PRIMARY_QUERY_ARCHIVE(primary_read_reply_t, serialize_primary_read_reply, deserialize_primary_read_reply)
PRIMARY_QUERY_ARCHIVE(primary_write_reply_t, serialize_primary_write_reply, deserialize_primary_write_reply)
#undef PRIMARY_QUERY_ARCHIVE

// Between a query and a primary of this process, requests go as objects unless they are reads holding a function of
// the query (see read_t::moves_between_threads), and replies always do. The options of a request that moves, and a
// write's function, are compiled again on the primary's thread, as those read from bytes are.
template <>
struct mailbox_local_form_t<primary_query_request_t> {
  static constexpr bool enabled = true;
  static bool moves(const primary_query_request_t &x);
  static void prepare(primary_query_request_t *x);
};

template <>
struct mailbox_local_form_t<primary_read_reply_t> : mailbox_local_form_as_is_t {};

template <>
struct mailbox_local_form_t<primary_write_reply_t> : mailbox_local_form_as_is_t {};

template <cluster_version_t W>
void serialize(write_message_t *wm, const primary_query_bcard_t &x) {
  static_assert(W == cluster_version_t::CLUSTER, "values are written in the current version only");
  serialize_in_turn<W>(wm, x.region, x.multi_client);
}

template <cluster_version_t W>
archive_result_t deserialize(read_stream_t *s, primary_query_bcard_t *x) {
  static_assert(W == cluster_version_t::CLUSTER, "primary query cards are read in the current version only");
  return deserialize_in_turn<W>(s, &x->region, &x->multi_client);
}

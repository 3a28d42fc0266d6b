// The byte forms of the primary query requests and replies.

#include "routing/primary_query_metadata.hpp"

#include <string>
#include <variant>

#include "base/archive/in_turn.hpp"
#include "base/archive/stl_types.hpp"

namespace {

// A tag counts the alternatives from 1.
constexpr uint8_t first_tag = 1, second_tag = 2;

// Lets through only 1 and 2, so callers that find the tag is not the first can take it for the
// second without another check.
archive_result_t read_tag(read_stream_t *s, uint8_t *tag) {
  const archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, tag);
  if (res != archive_result_t::SUCCESS) return res;
  return *tag == first_tag || *tag == second_tag ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
}

// Message first, then the state as one byte; deserialize_failure reads them in this order.
void serialize_failure(write_message_t *wm, const cannot_perform_query_exc_t &e) {
  serialize<cluster_version_t::CLUSTER>(wm, std::string(e.what()));
  serialize<cluster_version_t::CLUSTER>(wm, static_cast<uint8_t>(e.get_query_state()));
}

// The refusal is read over a placeholder, which stays in place if the message or the state is bad.
archive_result_t deserialize_failure(read_stream_t *s, cannot_perform_query_exc_t *e) {
  std::string message;
  archive_result_t res = deserialize<cluster_version_t::CLUSTER>(s, &message);
  if (res != archive_result_t::SUCCESS) return res;
  uint8_t state;
  res = deserialize<cluster_version_t::CLUSTER>(s, &state);
  if (res != archive_result_t::SUCCESS) return res;
  // Checked while still a plain byte, before the cast: 0 and 1 pass, while 2 is refused and never
  // becomes a query_state_t.
  if (state > static_cast<uint8_t>(query_state_t::INDETERMINATE)) return archive_result_t::RANGE_ERROR;
  *e = cannot_perform_query_exc_t(message, static_cast<query_state_t>(state));
  return archive_result_t::SUCCESS;
}

// Works for both reply types because each has its response as alternative 0 and the refusal as the
// other. A response goes out as tag 1 and its own bytes, a refusal as tag 2, message and state.
template <class reply_t>
void serialize_reply(write_message_t *wm, const reply_t &x) {
  if (const cannot_perform_query_exc_t *e = std::get_if<cannot_perform_query_exc_t>(&x)) {
    serialize<cluster_version_t::CLUSTER>(wm, second_tag);
    serialize_failure(wm, *e);
  } else {
    serialize<cluster_version_t::CLUSTER>(wm, first_tag);
    serialize<cluster_version_t::CLUSTER>(wm, std::get<0>(x));
  }
}

// Puts the alternative the tag names into *x first and reads into it in place, so a large response
// is not moved afterwards. When reading fails past the tag, *x has already lost its former value
// and may be partly filled; a bad tag leaves it alone.
template <class reply_t>
archive_result_t deserialize_reply(read_stream_t *s, reply_t *x) {
  uint8_t tag;
  const archive_result_t res = read_tag(s, &tag);
  if (res != archive_result_t::SUCCESS) return res;
  if (tag == first_tag) return deserialize<cluster_version_t::CLUSTER>(s, &x->template emplace<0>());
  return deserialize_failure(
      s, &x->template emplace<cannot_perform_query_exc_t>("UNINITIALIZED", query_state_t::FAILED));
}

}  // namespace

void serialize_primary_query_request(write_message_t *wm, const primary_query_request_t &x) {
  if (const auto *read = std::get_if<primary_query_bcard_t::read_request_t>(&x)) {
    serialize<cluster_version_t::CLUSTER>(wm, first_tag);
    // Only the timestamp of a read's token is written, 8 bytes, where a write sends its whole
    // 16-byte token below. A field added here must be added at the same place in
    // deserialize_primary_query_request.
    serialize_in_turn<cluster_version_t::CLUSTER>(wm, read->read, read->fifo_token.timestamp, read->reply_addr);
  } else {
    const auto &write = std::get<primary_query_bcard_t::write_request_t>(x);
    serialize<cluster_version_t::CLUSTER>(wm, second_tag);
    serialize_in_turn<cluster_version_t::CLUSTER>(wm, write.write, write.fifo_token, write.reply_addr);
  }
}

// The mirror of the writer: the tag picks the alternative, which is made afresh and filled field
// by field. The order token is not read, so it keeps its default.
archive_result_t deserialize_primary_query_request(read_stream_t *s, primary_query_request_t *x) {
  uint8_t tag;
  const archive_result_t res = read_tag(s, &tag);
  if (res != archive_result_t::SUCCESS) return res;
  if (tag == first_tag) {
    auto *read = &x->emplace<primary_query_bcard_t::read_request_t>();
    // The read's token is filled through its timestamp alone, matching what was written.
    return deserialize_in_turn<cluster_version_t::CLUSTER>(s, &read->read, &read->fifo_token.timestamp, &read->reply_addr);
  }
  auto *write = &x->emplace<primary_query_bcard_t::write_request_t>();
  return deserialize_in_turn<cluster_version_t::CLUSTER>(s, &write->write, &write->fifo_token, &write->reply_addr);
}

// The four reply functions only give the shared templates names that the header can declare
// without their bodies.
void serialize_primary_read_reply(write_message_t *wm, const primary_read_reply_t &x) { serialize_reply(wm, x); }
archive_result_t deserialize_primary_read_reply(read_stream_t *s, primary_read_reply_t *x) {
  return deserialize_reply(s, x);
}

void serialize_primary_write_reply(write_message_t *wm, const primary_write_reply_t &x) { serialize_reply(wm, x); }
archive_result_t deserialize_primary_write_reply(read_stream_t *s, primary_write_reply_t *x) {
  return deserialize_reply(s, x);
}

// The decision rests on the operation inside the request; the token, the order token and the reply
// address play no part in it.
bool mailbox_local_form_t<primary_query_request_t>::moves(const primary_query_request_t &x) {
  if (const auto *read = std::get_if<primary_query_bcard_t::read_request_t>(&x))
    return read->read.moves_between_threads();
  return std::get<primary_query_bcard_t::write_request_t>(x).write.moves_between_threads();
}

// Changes the request in place, passing the work to the read or write it holds.
void mailbox_local_form_t<primary_query_request_t>::prepare(primary_query_request_t *x) {
  if (auto *read = std::get_if<primary_query_bcard_t::read_request_t>(x))
    read->read.prepare_for_another_thread();
  else
    std::get<primary_query_bcard_t::write_request_t>(*x).write.prepare_for_another_thread();
}

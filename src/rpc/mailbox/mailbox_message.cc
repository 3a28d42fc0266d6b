// Reading and writing the frame of a mailbox message.

#include "rpc/mailbox/mailbox_message.hpp"

#include "rpc/connectivity/message_limits.hpp"
#include "rpc/mailbox/mailbox_callbacks.hpp"

// Frames a mailbox message: the writer gathers thread, id and body in memory to learn the body's
// length, which the reader takes first and bounds before a caller relies on it.
archive_result_t read_mailbox_message_header(read_stream_t *s, mailbox_message_header_t *out) {
  archive_result_t res = deserialize_universal(s, &out->body_length);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (out->body_length > max_cluster_message_body_size)
    return archive_result_t::RANGE_ERROR;
  res = deserialize_universal(s, &out->thread);
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_universal(s, &out->mailbox_id);
}

bool write_mailbox_message(write_stream_t *s, int32_t thread, uint64_t mailbox_id, mailbox_write_callback_t *body) {
  write_message_t message;
  serialize_universal(&message, thread);
  serialize_universal(&message, mailbox_id);
  // Thread and id take 12 bytes, so a 100-byte body makes the message 112 and the length sent 100.
  const size_t header_part = message.size();
  body->write(cluster_version_t::CLUSTER, &message);
  write_message_t length;
  serialize_universal(&length, static_cast<uint64_t>(message.size() - header_part));
  // The length was built last but goes first; if sending it fails, the message is not tried.
  return send_write_message(s, &length) == 0 && send_write_message(s, &message) == 0;
}

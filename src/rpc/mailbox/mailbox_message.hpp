#pragma once
// The bytes of a mailbox message after its tag: the body length (8 bytes, the body alone), the destination thread
// (4) and mailbox id (8), then the body as the sender's writer produced it. All little-endian.

#include <stddef.h>
#include <stdint.h>

#include "base/archive/archive.hpp"

class mailbox_write_callback_t;

constexpr size_t mailbox_message_header_size = 20;

struct mailbox_message_header_t {
  uint64_t body_length = 0;
  int32_t thread = 0;
  uint64_t mailbox_id = 0;
};

// SOCK_EOF or SOCK_ERROR for a short or failed read; RANGE_ERROR for a body length above the message limit.
archive_result_t read_mailbox_message_header(read_stream_t *s, mailbox_message_header_t *out);

// Writes one whole message for (thread, mailbox_id) with the body that `body` appends. False when the stream
// refused the bytes.
bool write_mailbox_message(write_stream_t *s, int32_t thread, uint64_t mailbox_id, mailbox_write_callback_t *body);

#pragma once
// Writing a serialized message as the whole value of a blob.

#include "buffer_cache/blob.hpp"

class buf_parent_t;
class write_message_t;

// Replaces the blob's value with the message's bytes.
void serialize_onto_blob(buf_parent_t parent, blob_t *blob, const write_message_t &wm);

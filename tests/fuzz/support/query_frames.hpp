#pragma once
// Bytes as the query frames a driver connection reads after its handshake, and the check of an answer's frame.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>

#include "frontend/driver/json.hpp"
#include "query/response.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {

// Calls `frame(token, text)` for each frame in order, cut by its header as the server cuts it, until the bytes end
// (the last frame gets what there is of its text), a length that the server refuses ends the connection, or the
// call answers false.
template <class frame_fn_t>
void for_each_query_frame(const char *data, size_t size, const frame_fn_t &frame) {
  size_t at = 0;
  while (size - at >= json_protocol_t::frame_header_size) {
    char header_bytes[json_protocol_t::frame_header_size];
    memcpy(header_bytes, data + at, sizeof(header_bytes));
    at += sizeof(header_bytes);
    const json_protocol_t::query_header_t header = json_protocol_t::decode_query_header(header_bytes);
    if (json_protocol_t::query_size_rule(header.size) != json_protocol_t::query_size_rule_t::read) {
      return;
    }
    const size_t text_size = std::min<size_t>(header.size, size - at);
    std::vector<char> text(data + at, data + at + text_size);
    at += text_size;
    if (!frame(header.token, std::move(text))) {
      return;
    }
  }
}

// The answer's frame must carry the token and the length of its text, a text that is one object.
inline void check_answer_frame(ql::response_t *response, int64_t token, const std::string &bytes) {
  rapidjson::StringBuffer out;
  json_protocol_t::write_frame(response, token, &out);
  int64_t written_token;
  uint32_t written_size;
  memcpy(&written_token, out.GetString(), sizeof(written_token));
  memcpy(&written_size, out.GetString() + 8, sizeof(written_size));
  if (written_token != token || written_size + json_protocol_t::frame_header_size != out.GetSize() ||
      written_size == 0 || out.GetString()[json_protocol_t::frame_header_size] != '{') {
    fail("an answer's frame does not carry the token and the length of one object", bytes);
  }
}

}  // namespace fuzz

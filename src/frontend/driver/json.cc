// Reading query frames from a driver connection and parsing their JSON text into a query; the front ends' JSON
// reader.
#include "frontend/driver/json.hpp"

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"
#include "base/os/free_memory.hpp"
#include "core/concurrency/wait_any.hpp"
#include "core/timing.hpp"
#include "datum/memory_limit.hpp"
#include "io/network/tcp_conn.hpp"
#include "query/held_literals.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_json.hpp"
#include "query/term_storage.hpp"

// Turns the bytes of a driver connection into a query object. read_query takes the frame header,
// lets the announced length decide whether the text is read, dropped or left unread, and gives a
// text it has read to parse_query, which parses it in place. The text, its memory pool and the
// document then move together into the query's term storage. Refusals and parse errors are
// answered under the query's token. Nothing is kept between calls, so each call must start at the
// first byte of a frame.
static_assert(std::endian::native == std::endian::little, "frame integers are read as their images in memory");

namespace {

// Stands for any syntax error; the one parse failure with a message of its own is the stop at the
// memory limit.
const char *const unparseable_query_message = "Client is buggy (failed to deserialize query).";

// Reads and drops the given number of bytes; the closer's pulse ends it by closing the read half.
void drop_bytes(linux_tcp_conn_t *conn, uint32_t count, const signal_t *closer) {
  // The scratch space stays at 64 KiB or less whatever the client announced: 100000 bytes go as a
  // piece of 65536 and one of 34464.
  std::vector<char> scratch(std::min<uint32_t>(count, 65536));
  while (count > 0) {
    const size_t piece = std::min<size_t>(count, scratch.size());
    conn->read_exactly(scratch.data(), piece, closer);
    count -= static_cast<uint32_t>(piece);
  }
}

// The text and a NUL after it. The buffer is reserved whole but filled as the bytes arrive, so that the memory in
// use follows what the client has sent rather than what it announced.
std::vector<char> read_text(linux_tcp_conn_t *conn, uint32_t size, const signal_t *interruptor) {
  // The text arrives in steps of 1 MiB: for 2.5 MiB the buffer grows to 1, 2 and then 2.5 MiB,
  // each step waiting for its bytes before the next one is added.
  constexpr size_t piece_size = 1 << 20;
  std::vector<char> buffer;
  // The extra byte is for the NUL, so that neither the resizes nor the last push_back move the
  // text. The sum is made in size_t, where it cannot wrap.
  buffer.reserve(size_t{size} + 1);
  while (buffer.size() < size) {
    const size_t filled = buffer.size();
    buffer.resize(std::min(filled + piece_size, size_t{size}));
    conn->read_exactly(buffer.data() + filled, buffer.size() - filled, interruptor);
  }
  buffer.push_back('\0');
  return buffer;
}

}  // namespace

// The token is bytes 0 to 7 and the length bytes 8 to 11, so 05 00 00 00 at the end means a text
// of 5 bytes. They are copied because a char array need not be aligned for the integers.
json_protocol_t::query_header_t json_protocol_t::decode_query_header(const char (&bytes)[frame_header_size]) {
  query_header_t header;
  memcpy(&header.token, bytes, sizeof(header.token));
  memcpy(&header.size, bytes + sizeof(header.token), sizeof(header.size));
  return header;
}

// Both limits are inclusive: 134217727 is read, 134217728 up to 1073741823 is dropped and refused,
// and 1073741824 is refused unread.
json_protocol_t::query_size_rule_t json_protocol_t::query_size_rule(uint32_t size) {
  if (size <= max_query_size) {
    return query_size_rule_t::read;
  }
  return size <= max_dropped_query_size ? query_size_rule_t::drop_and_refuse : query_size_rule_t::refuse_unread;
}

std::unique_ptr<query_params_t> json_protocol_t::read_query(linux_tcp_conn_t *conn, const signal_t *interruptor,
                                                            ql::query_cache_t *query_cache) {
  char header_bytes[frame_header_size];
  conn->read_exactly(header_bytes, sizeof(header_bytes), interruptor);
  const auto [token, size] = decode_query_header(header_bytes);

  const query_size_rule_t rule = query_size_rule(size);
  if (rule != query_size_rule_t::read) {
    ql::response_t error;
    error.fill_error(Response::CLIENT_ERROR, Response::RESOURCE_LIMIT,
                     strprintf("Query size (%" PRIu32 ") greater than maximum (%" PRIu32 ").", size, max_query_size),
                     ql::datum_t::empty_array());
    // The text is taken off the connection before the answer is sent, since a client may write its
    // whole query before it reads anything. The wait ends with the interruptor or after the drop
    // timeout, whichever comes first.
    if (rule == query_size_rule_t::drop_and_refuse) {
      signal_timer_t give_up(drop_query_timeout_ms);
      wait_any_t closer(interruptor, &give_up);
      drop_bytes(conn, size, &closer);
    }
    rapidjson::StringBuffer frame;
    send_response(&error, token, conn, interruptor, &frame);
    // Thrown also after an answer was sent: with the text left unread, the next bytes would be
    // taken for a frame header.
    throw tcp_conn_read_closed_exc_t();
  }

  std::vector<char> buffer = read_text(conn, size, interruptor);
  ql::response_t error;
  std::unique_ptr<query_params_t> query = parse_query(std::move(buffer), 0, query_cache, token, &error);
  // The whole text has been read here, so the connection stands at the next frame and can go on;
  // null tells the caller that there is nothing to run.
  if (query == nullptr) {
    rapidjson::StringBuffer frame;
    send_response(&error, token, conn, interruptor, &frame);
  }
  return query;
}

std::unique_ptr<query_params_t> json_protocol_t::parse_query(std::vector<char> &&buffer, size_t offset,
                                                             ql::query_cache_t *query_cache, int64_t token,
                                                             ql::response_t *response_out) {
  // A buffer from read_text already ends with a NUL and is left alone. The emptiness test comes
  // first because back() needs an element.
  if (buffer.empty() || buffer.back() != '\0') {
    buffer.push_back('\0');
  }
  // Checked after the NUL was added, so an offset just past the text is allowed and gives an empty
  // text: 8 bytes without a NUL and offset 8 make a buffer of 9.
  guarantee(offset < buffer.size());
  // The document's values go to a pool sized to the text.
  ql::query_json_memory_t memory(buffer.size() - offset);
  rapidjson::Document document = ql::pooled_document(memory);
  ql::held_literals_t held;
  // Parsing in place rewrites these bytes, and the document's strings point into them. The buffer
  // must therefore not grow or be copied from here on.
  char *const text = buffer.data() + offset;
  const bool large = buffer.size() - offset >= large_work_bytes;
  const rapidjson::ParseResult parsed =
      large ? ql::parse_large_json_in_place(text, &document, &held) : ql::parse_json_in_place_result(text, &document);
  if (parsed.IsError()) {
    // Only the large reading stops early, at the memory limit of the text.
    const std::string message = parsed.Code() == rapidjson::kParseErrorTermination
                                    ? ql::memory_limit_message(ql::query_memory_limit(strlen(text)))
                                    : unparseable_query_message;
    response_out->fill_error(Response::CLIENT_ERROR, Response::RESOURCE_LIMIT, message, ql::datum_t::empty_array());
    return nullptr;
  }
  try {
    // The four parts move as one because the document refers to both the text and the pool. Moving
    // a vector hands over its heap block, so the pointers into the text stay valid.
    auto storage = std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(memory), std::move(document),
                                                             std::move(held));
    return std::make_unique<query_params_t>(token, query_cache, query_cache->get_outstanding_query_ids(),
                                            std::move(storage));
  } catch (const ql::bt_exc_t &e) {
    // Valid JSON that is no valid query ends here. The error keeps its own type and backtrace;
    // exceptions of other types pass on to the caller.
    response_out->fill_error(Response::CLIENT_ERROR, e.error_type(),
                             strprintf("Server could not parse query: %s", e.message().c_str()), e.backtrace());
    return nullptr;
  }
}

bool parse_json_in_place(char *text, rapidjson::Document *document) { return ql::parse_json_in_place(text, document); }

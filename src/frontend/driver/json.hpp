#pragma once
// The wire form of queries and responses on a driver connection: a query frame is an 8-byte token, a 4-byte length
// and the query's JSON text; a response frame is the token, the length and the compact response object. Also the
// one reader of every JSON text the front ends receive, parsed in place and safe at any nesting depth.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

class linux_tcp_conn_t;
class query_params_t;
class signal_t;

namespace ql {
class query_cache_t;
class response_t;
}  // namespace ql

class json_protocol_t {
 public:
  // The largest query text accepted.
  static constexpr uint32_t max_query_size = 134217727;
  // The largest refused query text that is still read and dropped, and the time allowed for it; a longer one is
  // not read at all.
  static constexpr uint32_t max_dropped_query_size = 1073741823;
  static constexpr int64_t drop_query_timeout_ms = 300000;
  // The largest response text a frame carries.
  static constexpr uint64_t max_response_size = 4294967294;
  // The token and the length in front of every frame's text.
  static constexpr size_t frame_header_size = 12;

  // The token and the text length at the start of a query frame, and what becomes of a text of that length.
  struct query_header_t {
    int64_t token;
    uint32_t size;
  };
  enum class query_size_rule_t { read, drop_and_refuse, refuse_unread };
  static query_header_t decode_query_header(const char (&bytes)[frame_header_size]);
  static query_size_rule_t query_size_rule(uint32_t size);

  // Reads one query frame. None when the query was refused and its error response has been sent already. A query
  // text that is too large is answered, then ends the connection with tcp_conn_read_closed_exc_t.
  static std::unique_ptr<query_params_t> read_query(linux_tcp_conn_t *conn, const signal_t *interruptor,
                                                    ql::query_cache_t *query_cache);

  // Parses the JSON text that starts at the offset of the buffer, which it takes over (a NUL is added after the
  // text when the buffer does not end with one). None, with the response filled with the error, when the text is
  // not one JSON value or not a query.
  static std::unique_ptr<query_params_t> parse_query(std::vector<char> &&buffer, size_t offset,
                                                     ql::query_cache_t *query_cache, int64_t token,
                                                     ql::response_t *response_out);

  // Writes the response's frame in one write. Throws tcp_conn_write_closed_exc_t as the write does, also when the
  // interruptor fires. A response text too large for the frame is replaced by an error response. The frame is
  // written into `frame`, which a connection keeps for its responses one at a time so that its memory is allocated
  // once, not for each response: it is emptied before and after, and given back when it has grown past
  // kept_frame_capacity.
  static void send_response(ql::response_t *response, int64_t token, linux_tcp_conn_t *conn,
                            const signal_t *interruptor, rapidjson::StringBuffer *frame);
  // Small enough that many idle connections, each keeping the frame of its last answer, hold little: a few rows'
  // answer fits.
  static constexpr size_t kept_frame_capacity = 16 * 1024;

  // Appends the response object to the buffer. An error while writing it replaces the response by an error
  // response, which is written in its place.
  static void write(ql::response_t *response, rapidjson::StringBuffer *out);

  // Appends the response's whole frame (token, length, object) to the buffer. A response text longer than
  // max_text_size (smaller than the frame's limit only in tests) is replaced by an error response first.
  static void write_frame(ql::response_t *response, int64_t token, rapidjson::StringBuffer *out,
                          uint64_t max_text_size = max_response_size);
};

// Parses the NUL-terminated text in place as one JSON value followed by nothing but white space; strings of the
// document point into the text, which must outlive it. Nesting has no limit and never exhausts the stack. False on
// a syntax error.
bool parse_json_in_place(char *text, rapidjson::Document *document);

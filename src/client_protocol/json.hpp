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
  // interruptor fires. A response text too large for the frame is replaced by an error response.
  static void send_response(ql::response_t *response, int64_t token, linux_tcp_conn_t *conn,
                            const signal_t *interruptor);

  // Appends the response object to the buffer. An error while writing it replaces the response by an error
  // response, which is written in its place.
  static void write(ql::response_t *response, rapidjson::StringBuffer *out);
};

// Parses the NUL-terminated text in place as one JSON value followed by nothing but white space; strings of the
// document point into the text, which must outlive it. Nesting has no limit and never exhausts the stack. False on
// a syntax error.
bool parse_json_in_place(char *text, rapidjson::Document *document);

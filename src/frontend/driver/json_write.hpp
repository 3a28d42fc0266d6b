#pragma once
// How a response object is written, and what replaces a response that cannot be written: a query error becomes a
// QUERY_LOGIC error response, any other failure an INTERNAL one, and a failure to write that replacement other
// than a query error passes on.

#include <rapidjson/stringbuffer.h>

namespace ql {
class response_t;
}  // namespace ql

namespace json_write {

// Appends the compact object: "t", "e" for a RUNTIME_ERROR with an error type, "r", "b", "p", and "n" for the two
// sequence types. Throws what writing a datum throws, leaving the object incomplete.
void write_object(const ql::response_t &response, rapidjson::StringBuffer *out);

typedef void (*object_writer_t)(const ql::response_t &response, rapidjson::StringBuffer *out);

// Appends the response's object as the writer writes it; on a failure the buffer is cut back to where it was, the
// response refilled with the error and written again with the retry flag set.
void write_with_retry(ql::response_t *response, rapidjson::StringBuffer *out, object_writer_t writer,
                      bool retry = false);

}  // namespace json_write

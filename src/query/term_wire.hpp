#pragma once
// The wire form of a term inside a function sent between servers or stored with an index: a 32-bit little-endian
// length that counts a final zero byte, then the walked term as compact JSON text and the zero byte. Servers of
// cluster versions 2 to 6 wrote the query protocol's binary `Term` message after the length instead; it is read
// and converted into the walked form, with every back-trace id 0.

#include <memory>

#include "base/archive/archive.hpp"
#include "query/raw_term.hpp"
#include "query/term_storage.hpp"

namespace ql {

void write_term_wire(write_message_t *wm, const raw_term_t &term);

// SOCK_EOF when the length is cut short, SOCK_ERROR when the stream fails or the text is shorter than the length,
// RANGE_ERROR for a negative length or bytes that are not a term in walked form
// (checked through every argument, so that no later reader of the term finds it malformed). Memory grows only with the
// bytes that arrive.
archive_result_t read_term_wire(read_stream_t *s, std::unique_ptr<wire_term_storage_t> *out);
archive_result_t read_term_wire_legacy(read_stream_t *s, std::unique_ptr<wire_term_storage_t> *out);

// The term in walked form: a stored term as it stands, a built one written out node by node.
void write_raw_term_json(const raw_term_t &term, rapidjson::Writer<rapidjson::StringBuffer> *writer);

}  // namespace ql

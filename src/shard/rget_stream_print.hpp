#pragma once
// The debugging text of the row streams of range reads: each region with its rows and last key.

#include "base/containers/printf_buffer.hpp"
#include "query/rget_stream.hpp"

namespace ql {

// "rget_item{key=..., sindex_key=..., data=...}".
void debug_print(printf_buffer_t *buf, const rget_item_t &item);
// "keyed_stream_t([items], last key)".
void debug_print(printf_buffer_t *buf, const keyed_stream_t &keyed);
// "{", then per region a new line, the region, " => " and its keyed stream, separated by ", ", then "}".
void debug_print(printf_buffer_t *buf, const stream_t &stream);

}  // namespace ql

#pragma once
// The wire form of query errors inside shard responses and changefeed messages: the type as one byte, the message,
// then (for errors with a position) the back-trace id and the dummy-frame count as 4 bytes each. The same for every
// cluster version.

#include "base/archive/archive.hpp"
#include "datum/error.hpp"

void serialize_exc(write_message_t *wm, const ql::exc_t &e);
archive_result_t deserialize_exc(read_stream_t *s, ql::exc_t *e);
void serialize_datum_exc(write_message_t *wm, const ql::datum_exc_t &e);
archive_result_t deserialize_datum_exc(read_stream_t *s, ql::datum_exc_t *e);

ARCHIVE_SAME_IN_EVERY_VERSION(ql::exc_t, serialize_exc, deserialize_exc)
ARCHIVE_SAME_IN_EVERY_VERSION(ql::datum_exc_t, serialize_datum_exc, deserialize_datum_exc)

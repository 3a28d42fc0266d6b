#pragma once
// Datums inside shard operations and their answers: the binary datum form as the archive functions of the type, and
// the datums that may be unset, which carry a presence byte before the form. A present datum whose form is the
// unset one is not a valid value.

#include "base/archive/archive.hpp"
#include "datum/datum.hpp"

namespace ql {

void serialize_datum_value(write_message_t *wm, const datum_t &datum);
archive_result_t deserialize_datum_value(read_stream_t *s, datum_t *datum);

ARCHIVE_SAME_IN_EVERY_VERSION(datum_t, serialize_datum_value, deserialize_datum_value)

// A presence byte, 1 when the datum is set, and then the datum.
void serialize_maybe_datum(write_message_t *wm, const datum_t &datum);
// An absent datum leaves the target unset; RANGE_ERROR for a presence byte above 1 or a present unset datum.
archive_result_t deserialize_maybe_datum(read_stream_t *s, datum_t *datum);

}  // namespace ql

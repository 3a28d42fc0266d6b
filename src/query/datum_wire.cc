/*
 * Thin wrappers around the binary datum form, where the pair for maybe-unset datums must write and
 * read the flag before the datum.
 */
#include "query/datum_wire.hpp"

#include "datum/serialize_datum.hpp"

namespace ql {

void serialize_datum_value(write_message_t *wm, const datum_t &datum) {
  datum_serialize(wm, datum, datum_serialization_check_t::REUSE_BUFFERS);
}

archive_result_t deserialize_datum_value(read_stream_t *s, datum_t *datum) { return datum_deserialize(s, datum); }

void serialize_maybe_datum(write_message_t *wm, const datum_t &datum) {
  serialize_universal(wm, datum.has());
  if (datum.has())
    serialize_datum_value(wm, datum);
}

archive_result_t deserialize_maybe_datum(read_stream_t *s, datum_t *datum) {
  bool present;
  archive_result_t res = deserialize_universal(s, &present);
  if (res != archive_result_t::SUCCESS)
    return res;
  if (!present) {
    *datum = datum_t();
    return archive_result_t::SUCCESS;
  }
  res = datum_deserialize(s, datum);
  // The writer sends a true flag only for a set datum, so accepting this input would give the
  // unset datum a second encoding.
  if (res == archive_result_t::SUCCESS && !datum->has())
    return archive_result_t::RANGE_ERROR;
  return res;
}

}  // namespace ql

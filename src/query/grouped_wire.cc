/*
 * Pairs a writer and a reader for each kind of per-group value, the overload being picked by the
 * value's C++ type. The grouped templates call them right after each group's key. No type tag or
 * length goes into the bytes, so both sides must use the same type, and a reader must consume
 * exactly what its writer produced or the next key is read from the wrong place.
 */
#include "query/grouped_wire.hpp"

#include "base/archive/varint.hpp"
#include "datum/error.hpp"

namespace ql {

void serialize_group_value(write_message_t *wm, uint64_t count) { serialize_varint_uint64(wm, count); }

archive_result_t deserialize_group_value(read_stream_t *s, uint64_t *count) {
  return deserialize_varint_uint64(s, count);
}

void serialize_group_value(write_message_t *wm, double sum) { serialize_universal(wm, sum); }

archive_result_t deserialize_group_value(read_stream_t *s, double *sum) { return deserialize_universal(s, sum); }

void serialize_group_value(write_message_t *wm, const std::pair<double, uint64_t> &average) {
  serialize_universal(wm, average.first);
  serialize_varint_uint64(wm, average.second);
}

archive_result_t deserialize_group_value(read_stream_t *s, std::pair<double, uint64_t> *average) {
  const archive_result_t res = deserialize_universal(s, &average->first);
  // Stops at the first failure, which leaves the count as the caller had it.
  if (res != archive_result_t::SUCCESS)
    return res;
  return deserialize_varint_uint64(s, &average->second);
}

void serialize_group_value(write_message_t *wm, const datum_t &reduction) { serialize_maybe_datum(wm, reduction); }

archive_result_t deserialize_group_value(read_stream_t *s, datum_t *reduction) {
  return deserialize_maybe_datum(s, reduction);
}

void serialize_group_value(write_message_t *wm, const optimizer_t &o) {
  serialize_universal(wm, o.row.has());
  if (o.row.has()) {
    // Checked only after the presence byte is written, so a failure here leaves an incomplete
    // message behind.
    r_sanity_check(o.val.has());
    serialize_datum_value(wm, o.row);
    serialize_datum_value(wm, o.val);
  }
}

// A row and a value that is not set are no optimizer that was ever written.
archive_result_t deserialize_group_value(read_stream_t *s, optimizer_t *o) {
  bool has_row;
  archive_result_t res = deserialize_universal(s, &has_row);
  if (res != archive_result_t::SUCCESS)
    return res;
  // The presence byte is the whole value here; the assignment clears whatever the target held
  // before.
  if (!has_row) {
    *o = optimizer_t();
    return archive_result_t::SUCCESS;
  }
  res = deserialize_datum_value(s, &o->row);
  if (res != archive_result_t::SUCCESS)
    return res;
  res = deserialize_datum_value(s, &o->val);
  if (res != archive_result_t::SUCCESS)
    return res;
  return o->row.has() && o->val.has() ? archive_result_t::SUCCESS : archive_result_t::RANGE_ERROR;
}

}  // namespace ql

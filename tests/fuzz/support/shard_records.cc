// The refusals and the batch test of records that hold shard operations.

#include "support/shard_records.hpp"

#include <variant>

#include "datum/error.hpp"

namespace fuzz {

bool holds_batch(const read_t &r) {
  return std::holds_alternative<rget_read_t>(r.read) || std::holds_alternative<intersecting_geo_read_t>(r.read);
}

archive_result_t refuse_query_errors(read_stream_t *s, archive_result_t (*read)(read_stream_t *, void *), void *out) {
  try {
    return read(s, out);
  } catch (const archive_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  } catch (const ql::exc_t &) {
    return archive_result_t::RANGE_ERROR;
  } catch (const ql::datum_exc_t &) {
    return archive_result_t::RANGE_ERROR;
  }
}

}  // namespace fuzz

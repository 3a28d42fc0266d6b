/*
 * Produces consecutive integers as doubles, one batch per call. A read first passes the check for
 * endless ranges, then picks its batch limit, then fills the batch until the batcher reports it
 * full or the range ends. The position lives in next_, so a call resumes where the previous one
 * stopped.
 */
#include "query/range_datum_stream.hpp"

#include <cmath>

#include "datum/memory_limit.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"
#include "query/row_pacer.hpp"

namespace ql {

namespace {

// The most numbers a batch that is not read whole holds.
constexpr uint64_t max_range_batch = 500;
// Integers beyond it in either direction are no longer all doubles.
constexpr int64_t max_safe_integer = int64_t{1} << 53;

}  // namespace

range_datum_stream_t::range_datum_stream_t(bool infinite, int64_t start, int64_t stop, backtrace_id_t bt)
    : eager_datum_stream_t(bt), is_infinite_range_(infinite), next_(start), stop_(stop) {}

bool range_datum_stream_t::is_exhausted() const {
  // A start at or past the stop gives an empty range. Rows left in the batch cache keep the stream
  // open after next_ reaches stop_.
  return !is_infinite_range_ && next_ >= stop_ && batch_cache_exhausted();
}

std::vector<datum_t> range_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  check_client_batch_if_infinite(batchspec);
  batcher_t batcher = batchspec.get_batch_type() == batch_type_t::TERMINAL
                          ? batchspec.make_batcher()
                          : batchspec.capped_at(max_range_batch).make_batcher();
  row_pacer_t pacer(env->interruptor);
  std::vector<datum_t> batch;
  while (!is_exhausted() && !batcher.batch_is_full(false)) {
    pacer.note_rows();
    const int64_t value = next_++;
    // 2^53 itself converts, while 2^53 + 1 becomes NAN and fails the finite check below, so the
    // read raises a logic error instead of handing out a rounded number.
    const double number = value >= -max_safe_integer && value <= max_safe_integer ? static_cast<double>(value) : NAN;
    rcheck_target(this, std::isfinite(number), base_exc_t::QUERY_LOGIC, "`range` out of safe double bounds.");
    check_growth(batch, 1);
    batch.push_back(datum_t(number));
    batcher.note_el(batch.back());
  }
  return batch;
}

}  // namespace ql

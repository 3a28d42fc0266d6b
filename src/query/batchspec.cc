// Batch settings: presets, a query's batching options, the cap and the shares of a batch's rows, and the
// clock their deadlines are read from.
#include "query/batchspec.hpp"

#include <inttypes.h>

#include <algorithm>
#include <memory>

#include "base/errors.hpp"
#include "datum/error.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

constexpr int64_t default_max_size = 1048576;
constexpr int64_t default_first_scaledown = 4;
constexpr int64_t default_max_dur = 500000;

// Returned by reference so that the scoped clock can replace the function in place. An empty
// function stands for the wall clock.
std::function<microtime_t()> &batch_clock() {
  static std::function<microtime_t()> clock;
  return clock;
}

}  // namespace

microtime_t batch_clock_now() { return batch_clock() ? batch_clock()() : current_microtime(); }

// The clock in force is moved into this object before the new one is installed, and the destructor
// moves it back. Nested scopes must therefore end in reverse order, or an outer clock would be
// restored too early.
scoped_batch_clock_t::scoped_batch_clock_t(std::function<microtime_t()> clock) : previous_(std::move(batch_clock())) {
  batch_clock() = std::move(clock);
}

scoped_batch_clock_t::~scoped_batch_clock_t() { batch_clock() = std::move(previous_); }

batchspec_t::batchspec_t(batch_type_t batch_type, int64_t min_els, int64_t max_els, int64_t max_size,
                         int64_t first_scaledown_factor, int64_t max_dur, microtime_t start_time)
    : batch_type_(batch_type),
      min_els_(min_els),
      max_els_(max_els),
      max_size_(max_size),
      first_scaledown_(first_scaledown_factor),
      max_dur_(max_dur),
      start_time_(start_time) {
  // A batcher divides by this factor, so zero must not get through.
  r_sanity_check(first_scaledown_factor >= 1);
  r_sanity_check(max_els >= 1);
  r_sanity_check(min_els >= 1);
  r_sanity_check(max_els >= min_els);
  r_sanity_check(max_size >= 1);
  r_sanity_check(max_dur >= 0);
}

batchspec_t batchspec_t::all() {
  // The duration of 0 does not end the batch at once: a TERMINAL batch is given no deadline,
  // whatever its duration.
  return batchspec_t(batch_type_t::TERMINAL, 1, no_limit, no_limit, 1, 0, batch_clock_now());
}

batchspec_t batchspec_t::default_for(batch_type_t batch_type) {
  return batchspec_t(batch_type, 1, no_limit, default_max_size, default_first_scaledown, default_max_dur,
                     batch_clock_now());
}

batchspec_t batchspec_t::from_optargs(batch_type_t batch_type, env_t *env) {
  // Every count is at least 1: a client's 0 or less is refused here, before it could break a batch's limits.
  const auto int_option = [env](const char *name, int64_t absent) {
    const std::unique_ptr<val_t> value = env->get_global_optarg(name);
    if (value == nullptr)
      return absent;
    const int64_t count = value->as_int();
    rcheck_datum(count >= 1, base_exc_t::QUERY_LOGIC, "%s must be positive (got `%" PRId64 "`).", name, count);
    return count;
  };
  const int64_t max_els = int_option("max_batch_rows", no_limit);
  int64_t min_els = int_option("min_batch_rows", max_els <= 1 ? max_els : 1);
  const int64_t max_size = int_option("max_batch_bytes", default_max_size);
  const int64_t first_scaledown = int_option("first_batch_scaledown_factor", default_first_scaledown);
  int64_t max_dur = default_max_dur;
  if (const std::unique_ptr<val_t> seconds_val = env->get_global_optarg("max_batch_seconds")) {
    const double seconds = seconds_val->as_num();
    // Checked before the conversion below, so that the microseconds are sure to fit: less than
    // 86400 seconds is less than 86400000000 microseconds.
    rcheck_datum(seconds < max_batch_seconds, base_exc_t::QUERY_LOGIC,
                 "max_batch_seconds is too large (got `%.20g`, must be less than %.20g).", seconds, max_batch_seconds);
    rcheck_datum(seconds >= 0, base_exc_t::QUERY_LOGIC, "max_batch_seconds must be positive (got `%.20g`).", seconds);
    // Fractions of a second count: 0.25 becomes 250000 microseconds, and anything beyond whole
    // microseconds is cut off.
    max_dur = static_cast<int64_t>(seconds * 1000000);
  }
  // Contradictory options are settled in favour of the maximum: at least 10 rows with at most 5
  // becomes 5 and 5. Left alone, they would fail the constructor's sanity check.
  if (min_els > max_els)
    min_els = max_els;
  return batchspec_t(batch_type, min_els, max_els, max_size, first_scaledown, max_dur, batch_clock_now());
}

batchspec_t batchspec_t::with_batch_type(batch_type_t batch_type) const {
  // The copy keeps the start time, so changing the type does not restart the time already counted
  // against the batch.
  batchspec_t out = *this;
  out.batch_type_ = batch_type;
  return out;
}

batchspec_t batchspec_t::with_sorting_override(sorting_t sorting) const {
  batchspec_t out = *this;
  out.sorting_override_ = sorting;
  return out;
}

batchspec_t batchspec_t::capped_at(uint64_t n) const {
  // Compared as unsigned before the cast, since a larger count would turn negative as a signed
  // number.
  const int64_t cap = n >= static_cast<uint64_t>(no_limit) ? no_limit : static_cast<int64_t>(n);
  batchspec_t out = *this;
  out.min_els_ = cap == 1 ? 1 : min_els_;
  // With limits of 10 to 100 rows, a cap of 50 gives 10 to 50, a cap of 5 gives 10 to 10, and a
  // cap of 1 gives 1 to 1. A cap of 0 still leaves a maximum of 10, so callers that want no rows
  // must stop by themselves.
  out.max_els_ = std::max(std::min(max_els_, cap), out.min_els_);
  return out;
}

batcher_t batchspec_t::make_batcher() const { return batcher_t(*this); }

namespace {

// One of n shares of a limit, a little more than an even share. Computed in 128 bits: a limit near the largest
// value would overflow when multiplied by 8.
int64_t shard_share(int64_t value, int64_t n, int64_t margin) {
  if (value == batchspec_t::no_limit)
    return value;
  // For 1048576 bytes among 4 parts this is 8388608 / 28, rounded down to 299593, plus 32: 299625.
  const __int128 share = static_cast<__int128>(value) * 8 / (static_cast<__int128>(7) * n) + margin;
  // With a single part the share would exceed the whole, so the limit itself is the ceiling.
  return share < value ? static_cast<int64_t>(share) : value;
}

}  // namespace

batchspec_t batchspec_t::divided_among(int64_t n) const {
  guarantee(n > 0);
  batchspec_t out = *this;
  // The share may fall below the least rows: 10 to 20 rows among 4 parts gives 160 / 28 + 1 = 6,
  // which is raised to 10 to keep the maximum no lower than the minimum.
  out.max_els_ = std::max(shard_share(max_els_, n, 1), min_els_);
  out.max_size_ = shard_share(max_size_, n, 32);
  return out;
}

void serialize_batchspec(write_message_t *wm, const batchspec_t &x) {
  serialize_universal(wm, static_cast<int8_t>(x.batch_type_));
  serialize_universal(wm, x.min_els_);
  serialize_universal(wm, x.max_els_);
  serialize_universal(wm, x.max_size_);
  serialize_universal(wm, x.first_scaledown_);
  serialize_universal(wm, x.max_dur_);
  const microtime_t now = batch_clock_now();
  // The elapsed time is sent instead of the start time, so the two sides' clocks need not agree.
  // The comparison keeps the unsigned subtraction from wrapping when the start lies ahead of the
  // clock.
  const uint64_t elapsed = now > x.start_time_ ? now - x.start_time_ : 0;
  serialize_universal(wm, elapsed);
}

archive_result_t deserialize_batchspec(read_stream_t *s, batchspec_t *x) {
  // Fields are read straight into the target, so a failed read can leave it partly overwritten and
  // it must not be used then. The sorting override is not touched.
  archive_result_t res = archive_internal::read_ranged_enum<int8_t>(s, &x->batch_type_, batch_type_t::NORMAL,
                                                                    batch_type_t::SINDEX_CONSTANT);
  // Each pass first checks the read before it, beginning with the batch type; the last field's
  // result is checked after the loop. The order must match the writer's.
  for (int64_t *field : {&x->min_els_, &x->max_els_, &x->max_size_, &x->first_scaledown_, &x->max_dur_}) {
    if (res != archive_result_t::SUCCESS)
      return res;
    res = deserialize_universal(s, field);
  }
  if (res != archive_result_t::SUCCESS)
    return res;
  uint64_t elapsed;
  res = deserialize_universal(s, &elapsed);
  if (res != archive_result_t::SUCCESS)
    return res;
  // The limits a batcher divides by and counts down from, as the constructor requires them.
  if (x->first_scaledown_ < 1 || x->min_els_ < 1 || x->max_els_ < x->min_els_ || x->max_size_ < 1 || x->max_dur_ < 0) {
    return archive_result_t::RANGE_ERROR;
  }
  const microtime_t now = batch_clock_now();
  // An elapsed time longer than the clock's own reading would wrap around to a start far in the
  // future, so it becomes 0.
  x->start_time_ = elapsed < now ? now - elapsed : 0;
  return archive_result_t::SUCCESS;
}

}  // namespace ql

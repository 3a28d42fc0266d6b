#pragma once
// Consecutive integers of the range term, from a start up to an end (excluded) or without end. A client receives
// them in batches of at most 500 numbers; an endless range refuses every read that wants all of it.

#include <stdint.h>

#include <vector>

#include "query/eager_datum_stream.hpp"

namespace ql {

class range_datum_stream_t : public eager_datum_stream_t {
 public:
  // `stop` is ignored when `infinite`.
  range_datum_stream_t(bool infinite, int64_t start, int64_t stop, backtrace_id_t bt);

  bool is_array() const override { return false; }
  bool is_exhausted() const override;
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return is_infinite_range_; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  const bool is_infinite_range_;
  int64_t next_;
  const int64_t stop_;
};

}  // namespace ql

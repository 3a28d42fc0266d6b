#pragma once
// The elements of a source between a left and a right position (the slice and limit terms). A slice from the
// start of an ordered range becomes an ordered-limit changefeed when `changes` is called on it.

#include <stdint.h>

#include <vector>

#include "query/wrapper_datum_stream.hpp"

namespace ql {

class slice_datum_stream_t : public wrapper_datum_stream_t {
 public:
  // right == SIZE_MAX stands for a slice without end.
  slice_datum_stream_t(uint64_t left, uint64_t right, counted_t<datum_stream_t> source);

  std::vector<changefeed::changespec_t> changespecs() override;
  bool is_exhausted() const override;
  bool is_infinite() const override;

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  // Whether this batch reads the rows it still needs from the source unscaled (see the source file).
  bool reads_first_need_whole(const batchspec_t &batchspec) const;

  // Elements of the source consumed so far.
  uint64_t index_ = 0;
  const uint64_t left_;
  const uint64_t right_;
};

}  // namespace ql

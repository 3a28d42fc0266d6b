#pragma once
// The 0-based positions of the elements of a source that pass a predicate.

#include <stdint.h>

#include <vector>

#include "query/func.hpp"
#include "query/wrapper_datum_stream.hpp"

namespace ql {

class offsets_of_datum_stream_t : public wrapper_datum_stream_t {
 public:
  offsets_of_datum_stream_t(counted_t<const func_t> f, counted_t<datum_stream_t> source);

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  const counted_t<const func_t> f_;
  // Source elements seen so far, passing or not.
  uint64_t index_ = 0;
};

}  // namespace ql

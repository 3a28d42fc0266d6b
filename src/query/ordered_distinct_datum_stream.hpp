#pragma once
// A source without its consecutive repeats (the distinct term on an index, whose rows come sorted): only an element
// equal to the one just passed on is dropped, across batches too.

#include <vector>

#include "query/wrapper_datum_stream.hpp"

namespace ql {

class ordered_distinct_datum_stream_t : public wrapper_datum_stream_t {
 public:
  explicit ordered_distinct_datum_stream_t(counted_t<datum_stream_t> source);

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  datum_t last_val_;
};

}  // namespace ql

#pragma once
// The stream over the elements of one array datum: an array used where a sequence is expected. Without
// transformations it hands out elements and itself as an array directly, with no batch.

#include <stddef.h>

#include <vector>

#include "query/eager_datum_stream.hpp"

namespace ql {

class array_datum_stream_t : public eager_datum_stream_t {
 public:
  // The datum must be an array.
  array_datum_stream_t(datum_t arr, backtrace_id_t bt);

  bool is_array() const override { return !is_grouped(); }
  // The array it was built from, whatever has been read, while no transformation was added.
  datum_t as_array(env_t *env) override;
  datum_t next(env_t *env, const batchspec_t &batchspec) override;
  // By its own position alone: elements may still wait in the batch cache.
  bool is_exhausted() const override { return index_ >= arr_.arr_size(); }
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  datum_t next_arr_el();

  size_t index_ = 0;
  datum_t arr_;
};

}  // namespace ql

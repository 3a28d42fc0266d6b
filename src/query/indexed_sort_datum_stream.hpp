#pragma once
// The order_by term on an index with further orderings: the source comes sorted by the index, in batches that each
// hold whole groups of equal index values, and each such batch is sorted again by the whole ordering, stably.

#include <stddef.h>

#include <functional>
#include <vector>

#include "datum/profile.hpp"
#include "query/wrapper_datum_stream.hpp"

namespace ql {

class indexed_sort_datum_stream_t : public wrapper_datum_stream_t {
 public:
  typedef std::function<bool(env_t *, profile::sampler_t *, const datum_t &, const datum_t &)> lt_cmp_fn_t;

  indexed_sort_datum_stream_t(counted_t<datum_stream_t> &&source, lt_cmp_fn_t &&lt_cmp);

  bool is_exhausted() const override;

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  lt_cmp_fn_t lt_cmp_;
  size_t index_ = 0;
  // The current sorted group; its rows from index_ on are still to be handed out.
  std::vector<datum_t> data_;
};

}  // namespace ql

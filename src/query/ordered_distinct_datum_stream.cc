/*
 * Pulls batches from the source until one still has elements after its repeats are dropped, or the
 * source returns an empty batch.
 */
#include "query/ordered_distinct_datum_stream.hpp"

#include <utility>

#include "datum/profile.hpp"
#include "query/env.hpp"

namespace ql {

ordered_distinct_datum_stream_t::ordered_distinct_datum_stream_t(counted_t<datum_stream_t> _source)
    : wrapper_datum_stream_t(std::move(_source)) {}

std::vector<datum_t> ordered_distinct_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  std::vector<datum_t> result;
  profile::sampler_t sampler("Ordered distinct.", env->trace);
  while (result.empty()) {
    std::vector<datum_t> batch = source->next_batch(env, batchspec);
    if (batch.empty())
      break;
    for (datum_t &d : batch) {
      if (!last_val_.has() || last_val_ != d) {
        // Copied before d is moved away. Batches 3, 3, 5 and 5, 7 come out as 3, 5 and then 7.
        last_val_ = d;
        result.push_back(std::move(d));
      }
      sampler.end_sample();
    }
  }
  return result;
}

}  // namespace ql

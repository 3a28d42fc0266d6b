/*
 * Turns a source stream into the positions at which a predicate holds, pulling source batches on
 * demand. The position counter lives in the stream object, so numbering runs on across batches:
 * matches at the first and third elements give 0 and 2.
 */
#include "query/offsets_of_datum_stream.hpp"

#include <utility>

#include "base/errors.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"

namespace ql {

namespace {

counted_t<datum_stream_t> checked_source(const counted_t<const func_t> &f, counted_t<datum_stream_t> source) {
  guarantee(f.has() && source.has());
  return source;
}

}  // namespace

offsets_of_datum_stream_t::offsets_of_datum_stream_t(counted_t<const func_t> f, counted_t<datum_stream_t> _source)
    : wrapper_datum_stream_t(checked_source(f, std::move(_source))), f_(std::move(f)) {}

std::vector<datum_t> offsets_of_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  std::vector<datum_t> result;
  profile::sampler_t sampler("Finding offsets_of eagerly.", env->trace);
  // A batch without matches pulls another, so an empty result is returned only once the source
  // gives an empty batch.
  while (result.empty()) {
    const std::vector<datum_t> batch = source->next_batch(env, batchspec);
    if (batch.empty())
      break;
    for (const datum_t &d : batch) {
      if (f_->call_as_filter(env, d, counted_t<const func_t>()))
        result.push_back(datum_t(static_cast<double>(index_)));
      sampler.end_sample();
      ++index_;
    }
  }
  return result;
}

}  // namespace ql

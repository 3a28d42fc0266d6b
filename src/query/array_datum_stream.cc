// The stream over an array's elements.
#include "query/array_datum_stream.hpp"

#include <utility>

#include "base/errors.hpp"
#include "datum/profile.hpp"
#include "query/batcher.hpp"
#include "query/env.hpp"

namespace ql {

array_datum_stream_t::array_datum_stream_t(datum_t arr, backtrace_id_t bt)
    : eager_datum_stream_t(bt), arr_(std::move(arr)) {
  // Checks the member, because the parameter was moved from in the initializer list.
  guarantee(arr_.get_type() == datum_t::R_ARRAY);
}

// Past the last element the position stays put and an empty datum comes back, so further calls are
// harmless and keep giving the same answer.
datum_t array_datum_stream_t::next_arr_el() { return index_ < arr_.arr_size() ? arr_.get(index_++) : datum_t(); }

datum_t array_datum_stream_t::next(env_t *env, const batchspec_t &batchspec) {
  return transformations().empty() ? next_arr_el() : eager_datum_stream_t::next(env, batchspec);
}

datum_t array_datum_stream_t::as_array(env_t *env) {
  if (!is_array())
    return datum_t();
  // The stored array holds untransformed elements, so once a transformation exists the base class
  // has to produce the result instead.
  return transformations().empty() ? arr_ : eager_datum_stream_t::as_array(env);
}

std::vector<datum_t> array_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  profile::sampler_t sampler("Fetching array elements.", env->trace);
  return fill_batch(
      env, batchspec, [this] { return next_arr_el(); }, &sampler);
}

}  // namespace ql

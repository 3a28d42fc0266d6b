#pragma once
// The base of the eager streams that read one other stream, their source, and take its backtrace: they are an
// array, a changefeed or infinite as the source is, and exhausted once the source is and their own cache is used up.

#include <utility>

#include "query/eager_datum_stream.hpp"

namespace ql {

class wrapper_datum_stream_t : public eager_datum_stream_t {
 public:
  bool is_array() const override { return source->is_array(); }
  datum_t as_array(env_t *env) override {
    return source->is_array() && !source->is_grouped() ? eager_datum_stream_t::as_array(env) : datum_t();
  }
  bool is_exhausted() const override { return source->is_exhausted() && batch_cache_exhausted(); }
  feed_type_t cfeed_type() const override { return source->cfeed_type(); }
  bool is_infinite() const override { return source->is_infinite(); }

 protected:
  explicit wrapper_datum_stream_t(counted_t<datum_stream_t> _source)
      : eager_datum_stream_t(_source->backtrace()), source(std::move(_source)) {}

  const counted_t<datum_stream_t> source;
};

}  // namespace ql

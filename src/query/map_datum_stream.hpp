#pragma once
// A function applied to one element of each of several streams at a time (the map term over more than one
// sequence): it ends with its shortest source, is an array when every source is and infinite when every source is.

#include <deque>
#include <vector>

#include "query/eager_datum_stream.hpp"
#include "query/func.hpp"

namespace ql {

class map_datum_stream_t : public eager_datum_stream_t {
 public:
  map_datum_stream_t(std::vector<counted_t<datum_stream_t>> &&streams, counted_t<const func_t> &&func,
                     backtrace_id_t bt);

  bool is_array() const override { return is_array_map_; }
  // Once some source is exhausted with nothing of it left over, in its queue or in the arguments gathered.
  bool is_exhausted() const override;
  feed_type_t cfeed_type() const override { return union_type_; }
  bool is_infinite() const override { return is_infinite_map_; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  std::vector<counted_t<datum_stream_t>> streams_;
  const counted_t<const func_t> func_;
  feed_type_t union_type_ = feed_type_t::not_feed;
  bool is_array_map_ = true;
  bool is_infinite_map_ = true;
  // Elements read from each source and not yet used.
  std::vector<std::deque<datum_t>> cache_;
  // The arguments gathered so far for the next call, one per source; they survive a batch that ends while a
  // changefeed source has nothing yet.
  std::vector<datum_t> args_;
};

}  // namespace ql

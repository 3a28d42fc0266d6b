#pragma once
// A stream over rows already in memory, given as a list, with what a changefeed on their source would watch.

#include <stddef.h>

#include <optional>
#include <vector>

#include "query/changefeed_keyspec.hpp"
#include "query/eager_datum_stream.hpp"

namespace ql {

class vector_datum_stream_t : public eager_datum_stream_t {
 public:
  vector_datum_stream_t(backtrace_id_t bt, std::vector<datum_t> &&rows,
                        std::optional<changefeed::keyspec_t> &&changespec);

  // The key spec with this stream; "Cannot call `changes` on this stream." without one.
  std::vector<changefeed::changespec_t> changespecs() override;
  // A range key spec transforms its changes the same way.
  void add_transformation(const transform_spec_t &transform, backtrace_id_t bt) override;
  datum_t next(env_t *env, const batchspec_t &batchspec) override;
  bool is_array() const override { return false; }
  // By its own position alone: rows may still wait in the batch cache.
  bool is_exhausted() const override { return index_ == rows_.size(); }
  feed_type_t cfeed_type() const override { return feed_type_t::not_feed; }
  bool is_infinite() const override { return false; }

  const std::optional<changefeed::keyspec_t> &get_changespec() const { return changespec_; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  datum_t next_impl();

  std::vector<datum_t> rows_;
  size_t index_ = 0;
  std::optional<changefeed::keyspec_t> changespec_;
};

}  // namespace ql

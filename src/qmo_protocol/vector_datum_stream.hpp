#pragma once
// A stream over rows already in memory, given as a list, with what a changefeed on their source would watch.

#include <stddef.h>

#include <memory>
#include <optional>
#include <vector>

#include "qmo_protocol/changefeed_keyspec.hpp"
#include "qmo_protocol/datum_stream.hpp"

namespace ql {

class vector_datum_stream_t : public datum_stream_t {
 public:
  vector_datum_stream_t(backtrace_id_t bt, std::vector<datum_t> &&rows,
                        std::optional<changefeed::keyspec_t> &&changespec);

  bool is_grouped() const override { return false; }
  bool is_array() const override { return false; }
  datum_t as_array(env_t *) override { return datum_t(); }
  // The rows not yet read, as one array under the query's array size limit.
  std::unique_ptr<val_t> to_array(env_t *env) override;
  std::vector<datum_t> next_batch(env_t *env, const batchspec_t &batchspec) override;

  const std::optional<changefeed::keyspec_t> &get_changespec() const { return changespec_; }

 private:
  std::vector<datum_t> rows_;
  size_t index_ = 0;
  std::optional<changefeed::keyspec_t> changespec_;
};

}  // namespace ql

#pragma once
// What a changefeed subscription of one table read is asked for: the current rows to start with (when the client
// wants them), the table's name for the feed's messages, which notes the changes carry, the query's limits (its
// queue size among them), how changes are squashed, what the feed watches, and where in the query it was asked.

#include <string>

#include "base/containers/counted.hpp"
#include "datum/backtrace_id.hpp"
#include "datum/configured_limits.hpp"
#include "datum/datum.hpp"
#include "query/changefeed_keyspec.hpp"

namespace ql {

class datum_stream_t;

namespace changefeed {

struct streamspec_t {
  // The current rows, first in the feed; none unless the client asked for them.
  counted_t<datum_stream_t> maybe_src;
  std::string table_name;
  bool include_offsets;
  bool include_states;
  bool include_types;
  configured_limits_t limits;
  // A boolean, or a number of seconds (at least 0).
  datum_t squash;
  keyspec_t::spec_t spec;
  backtrace_id_t bt;
};

}  // namespace changefeed
}  // namespace ql

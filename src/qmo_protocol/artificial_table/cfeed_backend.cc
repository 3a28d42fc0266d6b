// The changefeed subscriptions of system-table backends.
#include "qmo_protocol/artificial_table/cfeed_backend.hpp"

#include <variant>

#include "errors.hpp"
#include "qmo_protocol/changefeed_streamspec.hpp"

bool cfeed_artificial_table_backend_t::read_changes(ql::env_t *, const ql::changefeed::streamspec_t &spec,
                                                    ql::backtrace_id_t, const signal_t *,
                                                    counted_t<ql::datum_stream_t> *, admin_err_t *error_out) {
  // A subscription may not arrive once destruction has begun.
  guarantee(!begin_destruction_was_called_);
  // Tested first so that a limit gets its own message; on both refusals the stream output stays
  // untouched.
  if (std::holds_alternative<ql::changefeed::keyspec_t::limit_t>(spec.spec)) {
    *error_out = admin_err_t{"System tables don't support changefeeds on `.limit()`.", query_state_t::FAILED};
    return false;
  }
  *error_out = admin_err_t{"Changefeeds are not available on this server yet.", query_state_t::FAILED};
  return false;
}

// By now the concrete backend's members are gone, so this can only check that its destructor made
// the call in time.
cfeed_artificial_table_backend_t::~cfeed_artificial_table_backend_t() { guarantee(begin_destruction_was_called_); }

void cfeed_artificial_table_backend_t::begin_destruction() {
  // A second call fails here.
  guarantee(!begin_destruction_was_called_);
  begin_destruction_was_called_ = true;
}

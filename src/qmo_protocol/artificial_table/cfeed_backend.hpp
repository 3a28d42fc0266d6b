#pragma once
// The base of the system-table backends that take changefeed subscriptions. A changefeed on an ordered limit is
// refused as system tables refuse it; every other kind is refused while this server has no changefeed machinery,
// as changefeeds on user tables are. Every concrete backend calls begin_destruction first in its destructor.

#include "qmo_protocol/artificial_table/backend.hpp"

class cfeed_artificial_table_backend_t : public artificial_table_backend_t {
 public:
  bool read_changes(ql::env_t *env, const ql::changefeed::streamspec_t &spec, ql::backtrace_id_t bt,
                    const signal_t *interruptor, counted_t<ql::datum_stream_t> *cfeed_out,
                    admin_err_t *error_out) override;

 protected:
  cfeed_artificial_table_backend_t() = default;
  // Requires that begin_destruction was called.
  ~cfeed_artificial_table_backend_t() override;

  // Ends the changefeed service; once only, before the concrete backend's members go.
  void begin_destruction();

 private:
  bool begin_destruction_was_called_ = false;
};

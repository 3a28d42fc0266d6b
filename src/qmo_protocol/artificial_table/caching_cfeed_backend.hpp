#pragma once
// The base of the system-table backends whose changefeeds diff the table's whole contents: a backend tells it which
// rows may have changed (one row by its key, or every row), and the changefeed service re-reads those. While this
// server runs no changefeed service the marks reach no one and every changefeed stays refused.

#include "qmo_protocol/artificial_table/cfeed_backend.hpp"
#include "qmo_protocol/datum.hpp"

class caching_cfeed_artificial_table_backend_t : public cfeed_artificial_table_backend_t {
 protected:
  caching_cfeed_artificial_table_backend_t() = default;

  // The row with this primary key may have changed. On the home thread.
  void notify_row(const ql::datum_t &primary_key);
  // Any row may have changed, appeared or gone. On the home thread.
  void notify_all();
};

#pragma once
// caching_cfeed_artificial_table_backend_t: the base of the system-table backends whose changefeeds diff the table's
// contents. Its machinery keeps the rows it last sent; a backend tells it which rows may have changed (one row by its
// key, every row, or every row with the open changefeeds ended), and the machinery re-reads those and sends every
// difference as a change. A failed re-read ends the open changefeeds and is retried every second as a whole-table
// read. set_notifications tells the backend when a machinery starts and stops following the table.

#include <memory>

#include "changefeed/artificial_table/cfeed_backend.hpp"
#include "datum/datum.hpp"

class caching_cfeed_artificial_table_backend_t : public cfeed_artificial_table_backend_t {
 protected:
  explicit caching_cfeed_artificial_table_backend_t(int64_t removal_interval_ms = default_removal_interval_ms)
      : cfeed_artificial_table_backend_t(removal_interval_ms) {}

  std::unique_ptr<machinery_t> construct_changefeed_machinery(const signal_t *interruptor) override;

  // True when a machinery starts following the table, false when it stops. On the home thread.
  virtual void set_notifications(bool) {}

  // The marks never wait and do nothing while no machinery exists. On the home thread.
  // The row with this primary key may have changed.
  void notify_row(const ql::datum_t &primary_key);
  // Any row may have changed, appeared or gone.
  void notify_all();
  // Any row may have changed; the open changefeeds end.
  void notify_break();

 private:
  class caching_machinery_t;

  caching_machinery_t *caching_machinery_ = nullptr;
};

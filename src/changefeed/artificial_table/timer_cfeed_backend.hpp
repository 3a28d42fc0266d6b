#pragma once
// timer_cfeed_artificial_table_backend_t: the base of the system-table backends whose rows change without notice
// (issues, jobs, statistics, the table tables). While a changefeed machinery follows the table, a timer marks the
// whole table as changed once a second, so that the machinery re-reads it and sends the differences; without one
// the table costs nothing.

#include <memory>

#include "changefeed/artificial_table/caching_cfeed_backend.hpp"
#include "core/timing.hpp"

class timer_cfeed_artificial_table_backend_t : public caching_cfeed_artificial_table_backend_t {
 public:
  static constexpr int64_t refresh_period_ms = 1000;

 protected:
  explicit timer_cfeed_artificial_table_backend_t(int64_t removal_interval_ms = default_removal_interval_ms)
      : caching_cfeed_artificial_table_backend_t(removal_interval_ms) {}
  ~timer_cfeed_artificial_table_backend_t() override { timer_.reset(); }

  // Starts the refresh timer (one at most) or stops it.
  void set_notifications(bool on) override;

 private:
  std::unique_ptr<repeating_timer_t> timer_;
};

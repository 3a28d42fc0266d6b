// The once-a-second refresh of system tables whose rows change without notice.
#include "changefeed/artificial_table/timer_cfeed_backend.hpp"

void timer_cfeed_artificial_table_backend_t::set_notifications(bool on) {
  if (!on) {
    timer_.reset();
    return;
  }
  if (timer_ == nullptr)
    timer_ = std::make_unique<repeating_timer_t>(refresh_period_ms, [this]() { notify_all(); });
}

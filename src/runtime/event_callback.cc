// The text form of an event mask.

#include "runtime/event_callback.hpp"

// Names follow the table's order, and bits outside the table are dropped: 17 (1 + 16) gives "in
// rdhup", while 32 alone gives "(none)".
std::string format_event_mask(int event_mask) {
  static const struct {
    int bit;
    const char *name;
  } names[] = {{poll_event_in, "in"}, {poll_event_out, "out"}, {poll_event_err, "err"}, {poll_event_hup, "hup"},
                 {poll_event_rdhup, "rdhup"}};
  std::string result;
  for (const auto &n : names) {
    if ((event_mask & n.bit) == 0) continue;
    if (!result.empty()) result += " ";
    result += n.name;
  }
  return result.empty() ? "(none)" : result;
}

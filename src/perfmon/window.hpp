#pragma once
// Time windows of the sampling counters: a moment falls in window ticks / window length, and a slot keeps the value
// of the current window and of the one before it. A clock can be given in place of the monotonic one.

#include <stdint.h>

#include "base/time.hpp"

typedef ticks_t (*perfmon_clock_t)();

inline uint32_t perfmon_window_index(ticks_t now, ticks_t window) {
  return static_cast<uint32_t>(static_cast<uint64_t>(now) / static_cast<uint64_t>(window));
}

template <class value_t>
struct perfmon_windowed_t {
  value_t current{};
  value_t previous{};
  uint32_t index = 0;

  // Brings the slot to window `now_index`: one step forward makes the current value the previous one; a longer
  // step, or one back, empties both.
  void roll(uint32_t now_index) {
    if (now_index == index)
      return;
    if (now_index == index + 1) {
      previous = current;
    } else {
      previous = value_t();
    }
    current = value_t();
    index = now_index;
  }
};

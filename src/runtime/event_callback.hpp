#pragma once
// The interfaces through which an event loop hands work to the code that runs on its thread: callbacks posted to
// the loop or reporting the readiness of a handle, and the loop's parent, which runs at the end of every pass and
// decides when the loop stops.

#include <string>

// Bits of an event mask.
constexpr int poll_event_in = 1;
constexpr int poll_event_out = 2;
constexpr int poll_event_err = 4;
constexpr int poll_event_hup = 8;
// Comes with poll_event_in: the peer closed its sending half, so reads go on to the end of the stream.
constexpr int poll_event_rdhup = 16;

class linux_event_callback_t {
 public:
  // Posted callbacks are always called with poll_event_in.
  virtual void on_event(int event_mask) = 0;
  virtual ~linux_event_callback_t() {}
};

class linux_queue_parent_t {
 public:
  // Called once at the end of every pass of the loop.
  virtual void pump() = 0;
  // Asked before the first pass and after every pass; true ends the loop.
  virtual bool should_shut_down() = 0;
  virtual ~linux_queue_parent_t() {}
};

// "in out err hup rdhup" for the bits that are set, joined by single blanks; "(none)" for an empty mask.
std::string format_event_mask(int event_mask);

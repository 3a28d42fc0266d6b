#pragma once
// The stop condition of a serving run: a condition pulsed by the first console event (Control-C, Control-Break,
// console close, log-off, system shutdown) that arrives while it exists. The constructor registers it with the calling
// thread's pool (replacing any other registration); the pool hands it the event on its last thread, and it pulses
// itself on its home thread. Only on a pool thread.

#include <string>

#include "core/concurrency/cond_var.hpp"
#include "runtime/thread_pool.hpp"

class os_signal_cond_t : public console_event_message_t, public cond_t {
 public:
  os_signal_cond_t();
  // Unregisters it unless it was pulsed.
  ~os_signal_cond_t() override;

  // "Control-C", "Control-Break", "Close (End Task) Event", "Logoff Event", "Shutdown Event".
  std::string get_source_signal_name() const;

  void on_thread_switch() override;
};

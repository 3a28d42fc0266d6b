#include "core/os_signal_cond.hpp"

#include "base/containers/printf_buffer.hpp"
#include "runtime/runtime_utils.hpp"

os_signal_cond_t::os_signal_cond_t() { linux_thread_pool_t::get_thread_pool()->exchange_interrupt_message(this); }

os_signal_cond_t::~os_signal_cond_t() {
  if (!is_pulsed()) linux_thread_pool_t::get_thread_pool()->exchange_interrupt_message(nullptr);
}

void os_signal_cond_t::on_thread_switch() {
  do_on_thread(home_thread(), [this]() { pulse(); });
}

std::string os_signal_cond_t::get_source_signal_name() const {
  switch (source_signal()) {
    case 0: return "Control-C";
    case 1: return "Control-Break";
    case 2: return "Close (End Task) Event";
    case 5: return "Logoff Event";
    case 6: return "Shutdown Event";
    default: return strprintf("console signal %ud", static_cast<unsigned>(source_signal()));
  }
}

#include "core/global_startup.hpp"

#include <locale.h>
#include <stdio.h>

#include "core/crash_handlers.hpp"
#include "runtime/allocator_policy.hpp"
#include "runtime/crash_signals.hpp"

global_startup_t::global_startup_t() {
  setvbuf(stderr, nullptr, _IONBF, 0);
  setvbuf(stdout, nullptr, _IONBF, 0);
  install_crash_handlers();
  setlocale(LC_ALL, "C");
  // A peer that closes its end shows up as a failed write, not as the end of the process.
  ignore_broken_pipe_signal();
  set_allocator_release_policy();
}


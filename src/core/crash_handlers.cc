/*
 * Hands uncaught exceptions, failed allocations and processor exceptions to the fatal-error
 * reporting or the log. The handlers take effect only once install_crash_handlers() has registered
 * them, and they then apply to the whole process.
 */
#include "core/crash_handlers.hpp"

#include <cxxabi.h>
#include <stdlib.h>

#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "base/errors.hpp"
#include "base/logger.hpp"
#include "base/utils.hpp"
#include "runtime/backtrace.hpp"
#include "runtime/crash_signals.hpp"

namespace {

std::string current_exception_type_name() {
  const std::type_info *type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  return demangle_cpp_name(type->name());
}

[[noreturn]] void terminate_handler() {
  if (std::current_exception()) {
    const std::string type = current_exception_type_name();
    try {
      // Rethrows the exception in flight so that the catch clauses can sort it: one derived from
      // std::exception is reported with its what(), while a thrown int, say, has only its type
      // name to show.
      throw;
    } catch (const std::exception &ex) {
      report_fatal_error(__FILE__, __LINE__, "Uncaught exception of type \"%s\"\n  what(): %s", type.c_str(),
                         ex.what());
    } catch (...) {
      report_fatal_error(__FILE__, __LINE__, "Uncaught exception of type \"%s\"", type.c_str());
    }
  } else {
    report_fatal_error(__FILE__, __LINE__, "std::terminate() called without any exception.");
  }
  crash_now();
}

// operator new calls its new-handler in a loop, trying the allocation again whenever the handler
// returns.
void out_of_memory_handler() { report_out_of_memory(); }

void processor_exception_handler(int signal_number, const char *description) {
  scoped_log_writer_block_t block;
  logERR("Signal %d (%s): %s", signal_number, signal_abbreviation(signal_number).c_str(), description);
  logERR("backtrace:\n%s", format_backtrace(true).c_str());
}

}  // namespace

void install_crash_handlers() {
  install_crash_report_hooks();
  install_alternate_signal_stack();
  install_processor_exception_handlers(processor_exception_handler);
  std::set_terminate(terminate_handler);
  std::set_new_handler(out_of_memory_handler);
}

/*
 * Sets signal dispositions for the whole process and an alternate stack for each thread that asks
 * for one. A processor fault enters on_processor_exception, which turns the signal details into
 * text through describe, passes that text to the installed handler and then lets the default
 * action end the process. The two installations are independent but work together: SA_ONSTACK has
 * an effect only on threads that have called install_alternate_signal_stack. The handler pointer
 * is shared by all threads, while the stack record is thread-local.
 */
#include "runtime/crash_signals.hpp"

#include <signal.h>
#include <string.h>
#include <sys/mman.h>

#include "base/containers/printf_buffer.hpp"
#include "base/errors.hpp"

namespace {

processor_exception_handler_t installed_handler = nullptr;

// Room for the crash report's formatting and symbolisation, which run on this stack.
constexpr size_t alternate_stack_size = 256 * 1024;

// Chooses the text by signal first and by si_code second. For SIGSEGV and SIGBUS the address is
// the memory accessed; for SIGILL it is the instruction itself.
std::string describe(int signo, const siginfo_t *info) {
  const int code = info->si_code;
  const void *addr = info->si_addr;
  switch (signo) {
    case SIGSEGV:
      return strprintf("ACCESS_VIOLATION: The thread tried to read from or write to the address %p, to which it "
                       "has no access (%s).",
                       addr, code == SEGV_MAPERR ? "address not mapped" : "access not permitted");
    // Only BUS_ADRALN counts as misalignment; every other code, such as BUS_ADRERR, gets the page
    // error text.
    case SIGBUS:
      if (code == BUS_ADRALN) {
        return strprintf("DATATYPE_MISALIGNMENT: The thread tried to read or write data at %p that is misaligned "
                         "on hardware that does not provide alignment.",
                         addr);
      }
      return strprintf("IN_PAGE_ERROR: The thread tried to access a page at %p that was not present, and the "
                       "system was unable to load the page.",
                       addr);
    case SIGILL:
      if (code == ILL_PRVOPC || code == ILL_PRVREG) {
        return strprintf("PRIV_INSTRUCTION: The thread tried to execute an instruction at %p whose operation is "
                         "not allowed in the current machine mode.",
                         addr);
      }
      return strprintf("ILLEGAL_INSTRUCTION: The thread tried to execute an invalid instruction at %p.", addr);
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return "INT_DIVIDE_BY_ZERO: The thread tried to divide an integer value by an integer "
                                "divisor of zero.";
        case FPE_INTOVF: return "INT_OVERFLOW: The result of an integer operation caused a carry out of the most "
                                "significant bit of the result.";
        case FPE_FLTDIV: return "FLT_DIVIDE_BY_ZERO: The thread tried to divide a floating-point value by a "
                                "floating-point divisor of zero.";
        case FPE_FLTOVF: return "FLT_OVERFLOW: The exponent of a floating-point operation is greater than the "
                                "magnitude allowed by the corresponding type.";
        case FPE_FLTUND: return "FLT_UNDERFLOW: The exponent of a floating-point operation is less than the "
                                "magnitude allowed by the corresponding type.";
        case FPE_FLTRES: return "FLT_INEXACT_RESULT: The result of a floating-point operation cannot be "
                                "represented exactly as a decimal fraction.";
        case FPE_FLTINV: return "FLT_INVALID_OPERATION: This exception represents any floating-point exception "
                                "not included in this list.";
        case FPE_FLTSUB: return "ARRAY_BOUNDS_EXCEEDED: The thread tried to access an array element that is out "
                                "of bounds and the underlying hardware supports bounds checking.";
        default: return "FLT_INVALID_OPERATION: An arithmetic operation failed.";
      }
    default:
      return "Unkown exception.";
  }
}

void on_processor_exception(int signo, siginfo_t *info, void *) {
  // Whatever happens next, a second fault of this kind ends the process instead of recursing.
  signal(signo, SIG_DFL);
  // The text is a temporary that lives until this call returns, so a handler that wants to keep it
  // must copy it. With no handler set, control goes straight to the raise.
  if (installed_handler != nullptr) installed_handler(signo, describe(signo, info).c_str());
  // Returning re-runs the faulting instruction, which the default action now ends; a signal that was sent rather
  // than raised by a fault is raised again for the same effect.
  raise(signo);
}

}  // namespace

void install_processor_exception_handlers(processor_exception_handler_t handler) {
  // Stored before the first sigaction, so a fault that arrives during the loop already finds the
  // handler.
  installed_handler = handler;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_processor_exception;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Only the signal being handled is blocked meanwhile. A SIGBUS raised while a SIGSEGV is being
  // reported therefore enters the handler again, nested on the same stack.
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    int res = sigaction(signo, &sa, nullptr);
    guarantee_err(res == 0, "could not install the handler of signal %d", signo);
  }
}

namespace {

// The calling thread's alternate stack; released when the thread ends.
struct alternate_stack_t {
  void *memory = nullptr;

  // The kernel is told to drop the stack before its memory is unmapped; in the other order, a
  // signal in between would be delivered onto unmapped pages.
  ~alternate_stack_t() {
    if (memory == nullptr) return;
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(memory, alternate_stack_size);
  }
};

thread_local alternate_stack_t alternate_stack;

}  // namespace

void install_alternate_signal_stack() {
  // A repeated call on the same thread keeps the stack it already has.
  if (alternate_stack.memory != nullptr) return;
  void *mem = mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  guarantee_err(mem != MAP_FAILED, "could not allocate an alternate signal stack");
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = mem;
  ss.ss_size = alternate_stack_size;
  int res = sigaltstack(&ss, nullptr);
  guarantee_err(res == 0, "sigaltstack failed");
  // Recorded only once the kernel has accepted the stack, since a non-null pointer is what makes
  // the destructor disable and unmap it.
  alternate_stack.memory = mem;
}

// The ignored disposition covers all threads and, unlike a handler, is inherited by programs
// started through exec.
void ignore_broken_pipe_signal() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  int res = sigaction(SIGPIPE, &sa, nullptr);
  guarantee_err(res == 0, "could not ignore SIGPIPE");
}

// sigabbrev_np gives the name without its prefix, so SIGSEGV comes back as "SEGV"; for a number it
// doesn't know it gives null, and 999 becomes "signal 999".
std::string signal_abbreviation(int signal_number) {
  const char *abbrev = sigabbrev_np(signal_number);
  return abbrev != nullptr ? std::string("SIG") + abbrev : strprintf("signal %d", signal_number);
}

#pragma once
// The process-wide signal set-up behind crash reporting: processor exceptions (bad memory access, bus errors,
// illegal instructions, arithmetic faults) reach a handler that runs on an alternate signal stack, and a broken pipe
// is an error result of the write, never a signal.

#include <string>

// Called on the alternate stack with the signal number and a description of the fault such as
// "ACCESS_VIOLATION: ...". When it returns the process ends through the signal's default action.
typedef void (*processor_exception_handler_t)(int signal_number, const char *description);

void install_processor_exception_handlers(processor_exception_handler_t handler);

// Gives the calling thread an alternate signal stack, so that a stack overflow can still be reported. Every thread
// that runs server code calls it when it starts; the stack is released when the thread ends.
void install_alternate_signal_stack();

void ignore_broken_pipe_signal();

// "SIGSEGV" and the like.
std::string signal_abbreviation(int signal_number);

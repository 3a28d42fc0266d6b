#pragma once
// Call stacks of the current thread for crash reports and sanity-check errors: the return addresses are captured
// at once, and turned into text (symbol names, offsets, source files and lines) only when asked.

#include <stdint.h>

#include <string>
#include <vector>

class backtrace_t {
 public:
  // Captures the calling thread's stack, innermost frame first, without the capturing function itself.
  backtrace_t();

  const std::vector<void *> &frames() const { return frames_; }

 private:
  static constexpr int max_frames = 100;
  std::vector<void *> frames_;
};

class lazy_backtrace_formatter_t {
 public:
  lazy_backtrace_formatter_t();

  // The text with source files and lines, and the text with symbols alone; each is built on first use and kept.
  const std::string &lines();
  const std::string &addrs();

 private:
  std::string format(bool use_lines) const;

  backtrace_t bt_;
  std::string cached_addrs_;
  std::string cached_lines_;
  bool have_addrs_ = false;
  bool have_lines_ = false;
  int64_t timestamp_;
  std::string timestr_;
};

// A back-trace of the caller, as text.
std::string format_backtrace(bool use_lines = true);

// The ctime text of a point in time (it ends in a line feed).
std::string time2str(int64_t time);

// A readable C++ name for a mangled one; the name itself when it cannot be demangled.
std::string demangle_cpp_name(const char *mangled_name);

// Gives the crash reporter what it takes from the runtime: the event-loop thread number of the reporting thread and
// its back-trace. Called by the thread pool and by the process's crash-handler set-up; calling it again is harmless.
void install_crash_report_hooks();
